/*
 * Implements the painted map item, whose camera is a centre position plus a fractional zoom. Every
 * camera change goes through viewMoved, which bumps the view revision, emits viewChanged and
 * repaints. Painting picks the whole tile level below the zoom and scales its tiles by the
 * fractional remainder. It draws tiles the loader already holds, puts enlarged parts of held
 * coarser tiles where tiles are missing, and asks the loader for the missing set. Source
 * properties reach the loader together through applySource, while press, move and release tell a
 * tap from a drag by a small pixel slop and the wheel zooms around the pointer.
 */
#include "map/tiledmap.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zelvora {

namespace {

// Pointer travel in item pixels beyond which a press becomes a drag rather than a tap.
constexpr double kTapSlop = 6;
// Fill colour of the item, seen wherever no tile image has been drawn.
const QColor kBackground(0x0d, 0x1b, 0x2a);

} // namespace

TiledMap::TiledMap(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    // Without an accepted button the item gets no press, so the tap and drag handling below
    // depends on this.
    setAcceptedMouseButtons(Qt::LeftButton);
    setFillColor(kBackground);
    // Each arrived tile repaints the whole item and emits tilesChanged, which is also the notify
    // signal of networkRequestCount.
    connect(&m_loader, &MapTileLoader::tileLoaded, this, [this] {
        update();
        emit tilesChanged();
    });
    connect(&m_loader, &MapTileLoader::sourceStateChanged, this, &TiledMap::sourceStateChanged);
}

// An unchanged value returns early, so re-assigning the same string does not call applySource
// again.
void TiledMap::setServiceUrl(const QString &url) {
    if (url == m_serviceUrl)
        return;
    m_serviceUrl = url;
    applySource();
}

void TiledMap::setStyleUrl(const QString &url) {
    if (url == m_styleUrl)
        return;
    m_styleUrl = url;
    applySource();
}

void TiledMap::setAccessToken(const QString &token) {
    if (token == m_accessToken)
        return;
    m_accessToken = token;
    applySource();
}

// An empty directory is ignored and the loader keeps its current one; a new directory is followed
// by applySource like the other source properties.
void TiledMap::setCacheDirectory(const QString &directory) {
    if (directory.isEmpty() || directory == m_loader.cacheDirectory())
        return;
    m_loader.setCacheDirectory(directory);
    applySource();
}

// Passes all three source strings and the fixed tile size at once, so setting the properties one
// by one calls setSource once per change, each time with the others as they stand.
void TiledMap::applySource() {
    m_loader.setSource(QUrl(m_serviceUrl), m_styleUrl, m_accessToken, tileSize);
    emit sourceChanged();
    update();
}

// The loading case breaks out to the shared final return, which yields "loading".
QString TiledMap::sourceState() const {
    switch (m_loader.sourceState()) {
    case MapTileLoader::SourceState::ready:
        return QStringLiteral("ready");
    case MapTileLoader::SourceState::unavailable:
        return QStringLiteral("unavailable");
    case MapTileLoader::SourceState::loading:
        break;
    }
    return QStringLiteral("loading");
}

// Latitude is clamped to the Mercator range and longitude folded into [-180, 180), e.g. 190
// becomes -170; zoom is held to [0.5, 20]. Unlike zoomAround and dragging, this emits no
// cameraMovedByUser.
void TiledMap::setCamera(double latitude, double longitude, double zoom) {
    m_center = {TileMath::clampLatitude(latitude), TileMath::wrapLongitude(longitude)};
    m_zoom = std::clamp(zoom, minimumZoom, maximumZoom);
    viewMoved();
}

// Works at zoom 0, where the world is tileSize (512) pixels wide, so a box d pixels wide fits a
// free width W at zoom log2(W / d); e.g. a box 2 px wide in 512 free pixels fits at log2(256) = 8.
// An empty list leaves the camera as it is.
void TiledMap::fitPoints(const QVariantList &points, double padding, double maxZoom) {
    if (points.isEmpty())
        return;
    // The box in world pixels at zoom 0, then the zoom at which it fits the item.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    // Reference for unwrapping longitudes; only its x is used.
    const LatLng first{points.first().toMap().value(QStringLiteral("latitude")).toDouble(),
                       points.first().toMap().value(QStringLiteral("longitude")).toDouble()};
    const double firstX = TileMath::worldPixel(first, 0, tileSize).x();
    for (const QVariant &value : points) {
        const QVariantMap map = value.toMap();
        const LatLng p{map.value(QStringLiteral("latitude")).toDouble(),
                       map.value(QStringLiteral("longitude")).toDouble()};
        QPointF w = TileMath::worldPixel(p, 0, tileSize);
        // Take each point's copy nearest the first, so that a group across the antimeridian
        // is framed the short way round.
        if (w.x() - firstX > tileSize / 2.0)
            w.rx() -= tileSize;
        else if (firstX - w.x() > tileSize / 2.0)
            w.rx() += tileSize;
        minX = std::min(minX, w.x());
        maxX = std::max(maxX, w.x());
        minY = std::min(minY, w.y());
        maxY = std::max(maxY, w.y());
    }
    // Padding of half the item or more is floored to a 1-pixel area, so the log2 below never sees
    // zero or a negative width.
    const double availableW = std::max(1.0, width() - 2 * padding);
    const double availableH = std::max(1.0, height() - 2 * padding);
    double zoom = maxZoom;
    // A box with no extent at all (one point or identical points) skips fitting and uses maxZoom,
    // which setCamera still clamps. If only one axis is flat, e.g. all points share a latitude,
    // that axis contributes maxZoom and the other decides.
    if (maxX - minX > 0 || maxY - minY > 0) {
        const double fitW = maxX > minX ? std::log2(availableW / (maxX - minX)) : maxZoom;
        const double fitH = maxY > minY ? std::log2(availableH / (maxY - minY)) : maxZoom;
        zoom = std::min({fitW, fitH, maxZoom});
    }
    // After unwrapping, the box centre can lie west of world x 0; latLngAt folds its longitude
    // back into range.
    const LatLng centre = TileMath::latLngAt(QPointF((minX + maxX) / 2, (minY + maxY) / 2), 0, tileSize);
    setCamera(centre.latitude, centre.longitude, zoom);
}

// The anchor is read at the old zoom, then the new centre is its world pixel at the new zoom minus
// the pointer's offset from the item middle, which puts the anchor back under (x, y). A delta
// cancelled by the clamp, e.g. zooming in while already at 20, changes and emits nothing.
void TiledMap::zoomAround(double delta, double x, double y) {
    const QVariantMap anchor = coordinateAt(x, y);
    const double newZoom = std::clamp(m_zoom + delta, minimumZoom, maximumZoom);
    if (newZoom == m_zoom)
        return;
    // Keep the anchor's position under the pointer.
    const LatLng a{anchor.value(QStringLiteral("latitude")).toDouble(),
                   anchor.value(QStringLiteral("longitude")).toDouble()};
    const QPointF anchorPixel = TileMath::worldPixel(a, newZoom, tileSize);
    const QPointF centre = anchorPixel - QPointF(x - width() / 2, y - height() / 2);
    m_zoom = newZoom;
    m_center = TileMath::latLngAt(centre, newZoom, tileSize);
    viewMoved();
    emit cameraMovedByUser();
}

QPointF TiledMap::centerPixel() const {
    return TileMath::worldPixel(m_center, m_zoom, tileSize);
}

// Rounding the x offset by whole world widths picks the nearest copy: at zoom 0 (world 512 px) a
// point 400 px east of the centre rounds to one width and moves to 112 px west. The result is in
// item coordinates and may lie outside the item.
QPointF TiledMap::project(double latitude, double longitude) const {
    const double world = TileMath::worldSize(m_zoom, tileSize);
    const QPointF c = centerPixel();
    QPointF p = TileMath::worldPixel({latitude, longitude}, m_zoom, tileSize);
    // The copy of the world nearest the centre.
    p.rx() -= std::round((p.x() - c.x()) / world) * world;
    return {p.x() - c.x() + width() / 2, p.y() - c.y() + height() / 2};
}

// Offsets from the item middle are added to the centre's world pixel; latLngAt wraps longitude and
// clamps latitude, so points above or below the world read as its top or bottom edge.
QVariantMap TiledMap::coordinateAt(double x, double y) const {
    const QPointF c = centerPixel();
    const LatLng p =
        TileMath::latLngAt(QPointF(c.x() + x - width() / 2, c.y() + y - height() / 2), m_zoom, tileSize);
    return {{QStringLiteral("latitude"), p.latitude}, {QStringLiteral("longitude"), p.longitude}};
}

// Tiles of `level` covering the item at the current zoom: a level tile spans tileSize × 2^(zoom −
// level) item pixels, so the item covers width / scale level pixels. Columns are left unwrapped
// and may be negative or past the last one; rows are clipped to [0, 2^level − 1].
QList<MapTileKey> TiledMap::visibleTiles(int level) const {
    const double scale = std::exp2(m_zoom - level);
    const double shown = tileSize * scale;
    const QPointF c = TileMath::worldPixel(m_center, level, tileSize);
    const int count = 1 << level;
    const double left = c.x() - width() / 2 / scale;
    const double top = c.y() - height() / 2 / scale;
    const int x0 = int(std::floor(left / tileSize));
    const int x1 = int(std::floor((left + width() / scale) / tileSize));
    const int y0 = std::max(0, int(std::floor(top / tileSize)));
    const int y1 = std::min(count - 1, int(std::floor((top + height() / scale) / tileSize)));
    QList<MapTileKey> keys;
    // The column cap stops a zoomed-out view from listing more than count + 1 columns, one more
    // than the world holds.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1 && x - x0 < count + 1; ++x)
            keys.append({level, x, y});
    // Nearest the centre first.
    const QPointF centreTile(c.x() / tileSize, c.y() / tileSize);
    // Distance is measured in tile units from the centre's tile position, so paint requests
    // missing tiles nearest-first.
    std::sort(keys.begin(), keys.end(), [&](const MapTileKey &a, const MapTileKey &b) {
        const double da = std::hypot(a.x + 0.5 - centreTile.x(), a.y + 0.5 - centreTile.y());
        const double db = std::hypot(b.x + 0.5 - centreTile.x(), b.y + 0.5 - centreTile.y());
        return da < db;
    });
    Q_UNUSED(shown);
    return keys;
}

void TiledMap::paint(QPainter *painter) {
    if (width() <= 0 || height() <= 0)
        return;
    // The epsilon lets a zoom a hair below a whole number, e.g. 13.9999999999, use level 14; zoom
    // 0.5 floors to level 0.
    const int level = std::clamp(int(std::floor(m_zoom + 1e-9)), 0, int(maximumZoom));
    const double scale = std::exp2(m_zoom - level);
    const double shown = tileSize * scale;
    const QPointF c = TileMath::worldPixel(m_center, level, tileSize);
    // Where level world pixel (0, 0) lands in the item, so tile (x, y) is drawn at origin + (x, y)
    // × shown; e.g. zoom 14.5 gives level 14, scale √2 and tiles about 724 px wide.
    const QPointF origin(width() / 2 - c.x() * scale, height() / 2 - c.y() * scale);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    const QList<MapTileKey> keys = visibleTiles(level);
    QList<MapTileKey> wanted;
    for (const MapTileKey &key : keys) {
        // The unwrapped column decides where the tile is drawn and the wrapped one which image is
        // fetched, so the world repeats east and west.
        const MapTileKey source{level, TileMath::wrapTileX(key.x, level), key.y};
        const QRectF target(origin.x() + key.x * shown, origin.y() + key.y * shown, shown, shown);
        QImage image = m_loader.tile(source);
        if (!image.isNull()) {
            painter->drawImage(target, image);
            continue;
        }
        wanted.append(source);
        // Meanwhile the enlarged part of a coarser tile at hand, if any.
        for (int up = 1; up <= 4 && level - up >= 0; ++up) {
            const int parentLevel = level - up;
            const MapTileKey parent{parentLevel, source.x >> up, source.y >> up};
            const QImage coarse = m_loader.tile(parent);
            if (coarse.isNull())
                continue;
            const int part = 1 << up;
            // The cell edge comes from the image width rather than tileSize, so the crop follows
            // the loader's actual image size.
            const double edge = double(coarse.width()) / part;
            const QRectF from((source.x % part) * edge, (source.y % part) * edge, edge, edge);
            painter->drawImage(target, coarse, from);
            break;
        }
    }
    // Called on every paint, with an empty list when every visible tile was at hand.
    m_loader.request(wanted);
}

// Every camera change ends here; viewRevision is the notify hook for bindings that call project,
// which has no signal of its own.
void TiledMap::viewMoved() {
    ++m_viewRevision;
    emit viewChanged();
    update();
}

// A resize changes what is shown and where project places points, so it counts as a camera change;
// a move that keeps the size does not.
void TiledMap::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        viewMoved();
}

// A press only arms tap or drag detection; the camera stays put until the pointer passes the slop.
void TiledMap::mousePressEvent(QMouseEvent *event) {
    m_pressed = true;
    m_dragging = false;
    m_pressPosition = m_lastPosition = event->position();
    event->accept();
}

void TiledMap::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed)
        return;
    const QPointF position = event->position();
    // Once past the slop the press stays a drag until release, and keeping the grab stops a parent
    // item from taking the pointer over.
    if (!m_dragging && QLineF(position, m_pressPosition).length() > kTapSlop) {
        m_dragging = true;
        setKeepMouseGrab(true);
    }
    if (m_dragging) {
        // The centre moves against the pointer delta in world pixels so the map follows the
        // pointer; m_lastPosition is still the press position at the first drag step, so that step
        // covers the whole travel since the press.
        const QPointF c = centerPixel() - (position - m_lastPosition);
        m_center = TileMath::latLngAt(c, m_zoom, tileSize);
        m_lastPosition = position;
        viewMoved();
        emit cameraMovedByUser();
    }
    event->accept();
}

void TiledMap::mouseReleaseEvent(QMouseEvent *event) {
    // A release without a drag is a tap reported at the release position; a drag, or a release
    // with no recorded press, emits nothing.
    if (m_pressed && !m_dragging) {
        const QVariantMap at = coordinateAt(event->position().x(), event->position().y());
        emit tapped(at.value(QStringLiteral("latitude")).toDouble(),
                    at.value(QStringLiteral("longitude")).toDouble());
    }
    m_pressed = m_dragging = false;
    setKeepMouseGrab(false);
    event->accept();
}

// angleDelta is in eighths of a degree and a standard notch is 120, so one notch zooms half a
// level around the pointer. A purely horizontal scroll has y 0 and is ignored so other items can
// take it.
void TiledMap::wheelEvent(QWheelEvent *event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomAround(steps * 0.5, event->position().x(), event->position().y());
    event->accept();
}

} // namespace zelvora
