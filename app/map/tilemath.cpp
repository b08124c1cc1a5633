/*
 * Implements the Web Mercator conversions: worldPixel and latLngAt undo each other within the
 * clamped latitude range, both scaled by worldSize, and tileAt is worldPixel at a 1-pixel tile
 * floored to a column and row.
 */
#include "map/tilemath.h"

#include <algorithm>
#include <cmath>

namespace zelvora {

double TileMath::clampLatitude(double latitude) {
    return std::clamp(latitude, -maxLatitude, maxLatitude);
}

// fmod keeps its argument's sign, so negative results are lifted by 360; e.g. -190 gives fmod(-10,
// 360) = -10, then 350 − 180 = 170.
double TileMath::wrapLongitude(double longitude) {
    const double wrapped = std::fmod(longitude + 180.0, 360.0);
    return (wrapped < 0 ? wrapped + 360.0 : wrapped) - 180.0;
}

double TileMath::worldSize(double zoom, int tileSize) {
    return tileSize * std::exp2(zoom);
}

QPointF TileMath::worldPixel(const LatLng &position, double zoom, int tileSize) {
    const double size = worldSize(zoom, tileSize);
    const double lat = clampLatitude(position.latitude) * M_PI / 180.0;
    const double x = (position.longitude + 180.0) / 360.0;
    // At latitude 0 the logarithm is 0, giving y = 0.5, the middle of the world.
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0;
    return {x * size, y * size};
}

LatLng TileMath::latLngAt(QPointF p, double zoom, int tileSize) {
    const double size = worldSize(zoom, tileSize);
    const double x = p.x() / size;
    const double y = std::clamp(p.y() / size, 0.0, 1.0);
    const double latitude = std::atan(std::sinh(M_PI * (1.0 - 2.0 * y))) * 180.0 / M_PI;
    return {clampLatitude(latitude), wrapLongitude(x * 360.0 - 180.0)};
}

QPoint TileMath::tileAt(const LatLng &position, int zoom) {
    const QPointF p = worldPixel({position.latitude, wrapLongitude(position.longitude)}, zoom, 1);
    const int count = 1 << zoom;
    return {wrapTileX(int(std::floor(p.x())), zoom), std::clamp(int(std::floor(p.y())), 0, count - 1)};
}

// C++ % keeps the dividend's sign, so -1 at zoom 2 gives -1 and is moved to 3.
int TileMath::wrapTileX(int x, int zoom) {
    const int count = 1 << zoom;
    const int wrapped = x % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

} // namespace zelvora
