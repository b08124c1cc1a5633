#pragma once
// A raster map in Web Mercator drawn from map tiles: the camera (centre and zoom) moves by
// wheel, drag and pinch, a tap reports its position, and the view tells where a position lies on
// screen so that pins and people can be placed over it.

#include "map/maptileloader.h"
#include "map/tilemath.h"

#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class TiledMap : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serviceUrl READ serviceUrl WRITE setServiceUrl NOTIFY sourceChanged)
    Q_PROPERTY(QString styleUrl READ styleUrl WRITE setStyleUrl NOTIFY sourceChanged)
    Q_PROPERTY(QString accessToken READ accessToken WRITE setAccessToken NOTIFY sourceChanged)
    Q_PROPERTY(QString cacheDirectory READ cacheDirectory WRITE setCacheDirectory NOTIFY sourceChanged)
    Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY viewChanged)
    Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY viewChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
    /// Bumped on every camera change: bindings that place items over the map depend on it.
    Q_PROPERTY(int viewRevision READ viewRevision NOTIFY viewChanged)
    /// "loading", "ready" or "unavailable" (no tile source answers).
    Q_PROPERTY(QString sourceState READ sourceState NOTIFY sourceStateChanged)
    Q_PROPERTY(int networkRequestCount READ networkRequestCount NOTIFY tilesChanged)
public:
    static constexpr int tileSize = 512;
    static constexpr double minimumZoom = 0.5;
    static constexpr double maximumZoom = 20;

    explicit TiledMap(QQuickItem *parent = nullptr);

    QString serviceUrl() const { return m_serviceUrl; }
    void setServiceUrl(const QString &url);
    QString styleUrl() const { return m_styleUrl; }
    void setStyleUrl(const QString &url);
    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString &token);
    QString cacheDirectory() const { return m_loader.cacheDirectory(); }
    void setCacheDirectory(const QString &directory);
    double centerLatitude() const { return m_center.latitude; }
    double centerLongitude() const { return m_center.longitude; }
    double zoom() const { return m_zoom; }
    int viewRevision() const { return m_viewRevision; }
    QString sourceState() const;
    int networkRequestCount() const { return m_loader.networkRequestCount(); }

    /// Moves the camera (zoom clamped to the map's range).
    Q_INVOKABLE void setCamera(double latitude, double longitude, double zoom);
    /// Frames the points ({latitude, longitude} maps) with `padding` pixels around them, at most
    /// at `maxZoom`; one point is centred at `maxZoom`.
    Q_INVOKABLE void fitPoints(const QVariantList &points, double padding, double maxZoom);
    /// Zooms by `delta` levels keeping the point under (x, y) in place.
    Q_INVOKABLE void zoomAround(double delta, double x, double y);
    /// Where the position lies in the item (the copy of the world nearest the centre).
    Q_INVOKABLE QPointF project(double latitude, double longitude) const;
    /// The position under (x, y) in the item, as {latitude, longitude}.
    Q_INVOKABLE QVariantMap coordinateAt(double x, double y) const;

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void viewChanged();
    void sourceStateChanged();
    void tilesChanged();
    /// A tap (press and release without a drag) at that position.
    void tapped(double latitude, double longitude);
    /// The user moved the camera (drag, wheel or pinch).
    void cameraMovedByUser();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void applySource();
    void viewMoved();
    QPointF centerPixel() const;
    QList<MapTileKey> visibleTiles(int zoomLevel) const;

    MapTileLoader m_loader;
    QString m_serviceUrl;
    QString m_styleUrl;
    QString m_accessToken;
    LatLng m_center{40.7128, -74.006};
    double m_zoom = 14;
    int m_viewRevision = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPosition;
    QPointF m_lastPosition;
};

} // namespace zelvora
