#pragma once
// The full-screen background of a group's pages: its media, blurred and scaled, moving with the
// page's scroll under a darkening overlay.

#include "media/backgroundmediastate.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// State of the ParallaxGradient view. The media is the group's picture (image or looping
/// video); while a video loads the base colour shows, or the fallback clip with
/// allowFallbackWhileLoading. The overlay darkens and the background drifts up as the page
/// scrolls.
// (The base is named in full so the QML type registration can resolve it.)
class ParallaxGradientState : public zelvora::BackgroundMediaState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString backgroundMedia READ media WRITE setMedia NOTIFY mediaChanged)
    Q_PROPERTY(bool allowFallbackWhileLoading READ allowFallbackWhileLoading WRITE
                   setAllowFallbackWhileLoading NOTIFY allowFallbackWhileLoadingChanged)
    /// Pixels the followed page has scrolled; 0 when there is none.
    Q_PROPERTY(qreal scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollChanged)
    /// Gaussian blur sigma of the background; 0 for none.
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY blurChanged)
    /// Scale of the background about its centre.
    Q_PROPERTY(qreal scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(qreal overlayOpacity READ overlayOpacity NOTIFY scrollChanged)
    Q_PROPERTY(qreal parallax READ parallax NOTIFY scrollChanged)
    /// How far the background moves up: half the parallax.
    Q_PROPERTY(qreal backgroundShift READ backgroundShift NOTIFY scrollChanged)
    Q_PROPERTY(bool blurred READ blurred NOTIFY blurChanged)
    Q_PROPERTY(QColor baseColor READ baseColor CONSTANT)
public:
    struct ScrollState {
        qreal overlayOpacity = 0;
        qreal parallax = 0;
        bool operator==(const ScrollState &) const = default;
    };

    explicit ParallaxGradientState(QObject *parent = nullptr)
        : BackgroundMediaState(false, parent) {}

    /// Overlay opacity x / 500 kept between 0.25 and 0.85; parallax 0.3 × x.
    static ScrollState scrollStateFor(qreal offset);

    bool allowFallbackWhileLoading() const { return allowsFallbackWhileLoading(); }
    void setAllowFallbackWhileLoading(bool allow);
    qreal scrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(qreal offset);
    qreal blur() const { return m_blur; }
    void setBlur(qreal blur);
    qreal scale() const { return m_scale; }
    void setScale(qreal scale);

    qreal overlayOpacity() const { return m_scroll.overlayOpacity; }
    qreal parallax() const { return m_scroll.parallax; }
    qreal backgroundShift() const { return 0.5 * m_scroll.parallax; }
    bool blurred() const { return m_blur > 0; }
    static QColor baseColor() { return QColor::fromRgba(0xFF090B10); }

signals:
    void allowFallbackWhileLoadingChanged();
    void scrollChanged();
    void blurChanged();
    void scaleChanged();

private:
    qreal m_scrollOffset = 0;
    ScrollState m_scroll = scrollStateFor(0);
    qreal m_blur = 0;
    qreal m_scale = 1;
};

} // namespace zelvora
