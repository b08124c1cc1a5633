/*
 * Setters of the parallax background state store a value and emit only on a real change. The
 * scroll offset also recomputes opacity and parallax together, so their properties share one
 * signal.
 */
#include "controls/parallaxgradient.h"

#include <algorithm>

namespace zelvora {

ParallaxGradientState::ScrollState ParallaxGradientState::scrollStateFor(qreal offset) {
    // Offset 200 gives opacity 0.4 and parallax 60; offset 0 clamps to 0.25, offset 1000 to 0.85.
    return {std::clamp(offset / 500.0, 0.25, 0.85), 0.3 * offset};
}

void ParallaxGradientState::setAllowFallbackWhileLoading(bool allow) {
    if (allow == allowsFallbackWhileLoading())
        return;
    // The flag itself is kept by the base class.
    setAllowsFallbackWhileLoading(allow);
    emit allowFallbackWhileLoadingChanged();
}

void ParallaxGradientState::setScrollOffset(qreal offset) {
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    m_scroll = scrollStateFor(offset);
    emit scrollChanged();
}

void ParallaxGradientState::setBlur(qreal blur) {
    if (blur == m_blur)
        return;
    m_blur = blur;
    emit blurChanged();
}

void ParallaxGradientState::setScale(qreal scale) {
    if (scale == m_scale)
        return;
    m_scale = scale;
    emit scaleChanged();
}

} // namespace zelvora
