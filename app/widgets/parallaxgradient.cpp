/*
 * Keeps the parallax gradient's scroll, blur and scale inputs, derives the scroll state from the
 * offset and the sample count from a blur, and emits each setter's signal only when the value
 * really changes.
 */
#include "parallaxgradient.h"

#include <algorithm>
#include <cmath>

namespace zelvora {

ParallaxGradientState::ScrollState ParallaxGradientState::scrollStateFor(qreal offset) {
    // The first value is offset/500 clamped to 0.25..0.85, the second is 0.3 of the offset: offset
    // 100 gives 0.25 (0.2 raised to the floor) and 30, offset 300 gives 0.6 and 90.
    return {std::clamp(offset / 500.0, 0.25, 0.85), 0.3 * offset};
}

int ParallaxGradientState::blurSamplesFor(qreal blur) {
    // Written as !(blur > 0) so that NaN, zero and negative blurs all give no samples.
    if (!(blur > 0))
        return 0;
    // Radius is twice the blur rounded up and capped at 32. Blur 2.3 gives radius 5 and 11
    // samples, and blur 20 gives 65.
    const int radius = std::min(32, int(std::ceil(2 * blur)));
    return 2 * radius + 1;
}

void ParallaxGradientState::setAllowFallbackWhileLoading(bool allow) {
    if (allow == allowsFallbackWhileLoading())
        return;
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
