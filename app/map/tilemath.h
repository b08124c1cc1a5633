#pragma once
// Web Mercator arithmetic for the tiled map: positions to world pixels at a zoom, back again,
// and the tile that holds a position. A zoom of z shows the world as tileSize × 2^z pixels.

#include "core/latlng.h"

#include <QPoint>
#include <QPointF>

namespace zelvora {

class TileMath {
public:
    /// The latitude where the square Web Mercator world ends; positions beyond it are drawn on it.
    static constexpr double maxLatitude = 85.0511287798066;

    static double clampLatitude(double latitude);
    /// Longitude folded into [-180, 180).
    static double wrapLongitude(double longitude);
    /// The world's width in pixels at `zoom`.
    static double worldSize(double zoom, int tileSize);
    /// The position as world pixels (x east from 180° W, y south from the northern clamp).
    static QPointF worldPixel(const LatLng &position, double zoom, int tileSize);
    /// The position at world pixel `p` (x wraps around the world, y is clamped to it).
    static LatLng latLngAt(QPointF p, double zoom, int tileSize);
    /// The tile column and row holding the position at integer `zoom`.
    static QPoint tileAt(const LatLng &position, int zoom);
    /// A tile column folded onto the map (columns repeat east and west of the antimeridian).
    static int wrapTileX(int x, int zoom);
};

} // namespace zelvora
