#pragma once

#include <QByteArray>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <optional>

namespace zelvora::server::maptiles {

// One closed ring in Web Mercator world units: x from 0 (180° W) to 1 (180° E), y from 0 (the
// northern clamp) to 1 (the southern clamp), with its bounding box for quick rejection.
struct WorldRing {
    QPolygonF points;
    QRectF bounds;
};

// The world's land and country outlines, read from a TopoJSON topology with the objects "land"
// and "countries" (the world-atlas files of Natural Earth data).
class WorldAtlas {
public:
    // The highest latitude Web Mercator shows; positions beyond it are drawn at it.
    static constexpr double maxLatitude = 85.0511287798066;

    // Parses a topology; none with `error` set when it is not one this class can read.
    static std::optional<WorldAtlas> parse(const QByteArray &topoJson, QString *error);
    // Reads `path`, or when empty the first of: beside the program
    // (../share/zelvora-server/world-atlas/, then its own folder) and the source tree.
    static std::optional<WorldAtlas> load(const QString &path, QString *error);
    // Where load() looks when given no path.
    static QStringList defaultLocations();

    // Longitude/latitude in degrees to world units (latitude clamped to ±maxLatitude).
    static QPointF project(double longitude, double latitude);

    const QList<WorldRing> &land() const { return m_land; }
    const QList<WorldRing> &countries() const { return m_countries; }

private:
    QList<WorldRing> m_land;
    QList<WorldRing> m_countries;
};

} // namespace zelvora::server::maptiles
