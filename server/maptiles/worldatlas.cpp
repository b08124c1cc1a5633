/*
 * Reads a TopoJSON world dataset into projected rings for land and for countries. load picks a
 * file, either the given path or the first default location that exists, checks its size and
 * passes the bytes to parse. parse decodes the shared arcs once and then assembles each polygon
 * ring from arc indexes. Helpers throw ParseError on malformed data, and parse turns that into an
 * error message and an empty result. Coordinates are projected to Web Mercator in the unit square
 * as they are decoded, so rings are stored ready for drawing.
 */
#include "maptiles/worldatlas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace zelvora::server::maptiles {

namespace {

struct ParseError {
    QString message;
};

// A thrown error unwinds from any helper depth to the single catch in parse.
[[noreturn]] void fail(const QString &message) {
    throw ParseError{message};
}

// The topology's arcs, decoded (delta and quantisation undone) and projected.
QList<QPolygonF> decodeArcs(const QJsonObject &topology) {
    // Without a transform, positions are absolute longitude and latitude; with one, they are
    // quantised and delta-encoded.
    double scaleX = 1, scaleY = 1, translateX = 0, translateY = 0;
    bool quantized = false;
    if (topology.value(QLatin1String("transform")).isObject()) {
        const QJsonObject transform = topology.value(QLatin1String("transform")).toObject();
        const QJsonArray scale = transform.value(QLatin1String("scale")).toArray();
        const QJsonArray translate = transform.value(QLatin1String("translate")).toArray();
        if (scale.size() != 2 || translate.size() != 2)
            fail(QStringLiteral("the topology's transform is malformed"));
        scaleX = scale[0].toDouble();
        scaleY = scale[1].toDouble();
        translateX = translate[0].toDouble();
        translateY = translate[1].toDouble();
        quantized = true;
    }
    const QJsonValue arcsValue = topology.value(QLatin1String("arcs"));
    if (!arcsValue.isArray())
        fail(QStringLiteral("the topology has no arcs"));
    QList<QPolygonF> arcs;
    for (const QJsonValue &arcValue : arcsValue.toArray()) {
        QPolygonF arc;
        double x = 0, y = 0;
        for (const QJsonValue &positionValue : arcValue.toArray()) {
            const QJsonArray position = positionValue.toArray();
            if (position.size() < 2 || !position[0].isDouble() || !position[1].isDouble())
                fail(QStringLiteral("an arc position is malformed"));
            // Quantised positions are offsets from the previous one, so x and y are running sums.
            // Example: scale 0.1 on both axes, translate -180 and -90, and positions (1800, 900)
            // then (10, -5) give longitude 0, latitude 0, then longitude 1, latitude -0.5.
            if (quantized) {
                x += position[0].toDouble();
                y += position[1].toDouble();
                arc.append(WorldAtlas::project(x * scaleX + translateX, y * scaleY + translateY));
            } else {
                arc.append(WorldAtlas::project(position[0].toDouble(), position[1].toDouble()));
            }
        }
        arcs.append(arc);
    }
    return arcs;
}

WorldRing ring(const QJsonArray &arcIndexes, const QList<QPolygonF> &arcs) {
    WorldRing result;
    for (const QJsonValue &indexValue : arcIndexes) {
        if (!indexValue.isDouble())
            fail(QStringLiteral("an arc index is malformed"));
        const int index = indexValue.toInt();
        // A negative index ~i is arc i walked backwards.
        const int arcIndex = index < 0 ? ~index : index;
        // arcIndex cannot be negative here, so only the upper bound needs checking.
        if (arcIndex >= arcs.size())
            fail(QStringLiteral("an arc index is out of range"));
        QPolygonF arc = arcs[arcIndex];
        if (index < 0)
            std::reverse(arc.begin(), arc.end());
        // Consecutive arcs share their joining point.
        if (!result.points.isEmpty() && !arc.isEmpty())
            arc.removeFirst();
        result.points += arc;
    }
    // The renderer uses these bounds to skip rings that miss a tile.
    result.bounds = result.points.boundingRect();
    return result;
}

void appendPolygon(const QJsonArray &rings, const QList<QPolygonF> &arcs, QList<WorldRing> &out) {
    // Each ring of a polygon, outer or hole, becomes its own WorldRing; rings of fewer than three
    // points are dropped.
    for (const QJsonValue &r : rings) {
        WorldRing decoded = ring(r.toArray(), arcs);
        if (decoded.points.size() >= 3)
            out.append(std::move(decoded));
    }
}

QList<WorldRing> rings(const QJsonObject &object, const QList<QPolygonF> &arcs) {
    QList<WorldRing> out;
    QJsonArray geometries;
    // A GeometryCollection is read member by member, and any other object is treated as a single
    // geometry; types other than Polygon and MultiPolygon add nothing.
    if (object.value(QLatin1String("type")).toString() == QLatin1String("GeometryCollection"))
        geometries = object.value(QLatin1String("geometries")).toArray();
    else
        geometries.append(object);
    for (const QJsonValue &g : geometries) {
        const QJsonObject geometry = g.toObject();
        const QString type = geometry.value(QLatin1String("type")).toString();
        const QJsonArray geometryArcs = geometry.value(QLatin1String("arcs")).toArray();
        if (type == QLatin1String("Polygon")) {
            appendPolygon(geometryArcs, arcs, out);
        } else if (type == QLatin1String("MultiPolygon")) {
            for (const QJsonValue &polygon : geometryArcs)
                appendPolygon(polygon.toArray(), arcs, out);
        }
    }
    return out;
}

} // namespace

QPointF WorldAtlas::project(double longitude, double latitude) {
    // Maps longitude -180..180 to x 0..1; y is 0.5 at the equator and decreases northward.
    // Example: longitude 0, latitude 0 gives (0.5, 0.5), since tan 0 + 1/cos 0 is 1 and its log is
    // 0.
    const double lat = std::clamp(latitude, -maxLatitude, maxLatitude) * M_PI / 180.0;
    const double x = (longitude + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0;
    return {x, y};
}

// Every failure path writes *error, so callers must pass a non-null pointer.
std::optional<WorldAtlas> WorldAtlas::parse(const QByteArray &topoJson, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(topoJson, &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("the world dataset is not a JSON object: %1").arg(parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject topology = document.object();
    try {
        // "countries" may be absent: an empty object yields no rings, so only the borders go
        // missing, while an empty land fails.
        if (topology.value(QLatin1String("type")).toString() != QLatin1String("Topology"))
            fail(QStringLiteral("it is not a TopoJSON topology"));
        const QJsonObject objects = topology.value(QLatin1String("objects")).toObject();
        if (!objects.value(QLatin1String("land")).isObject())
            fail(QStringLiteral("it has no \"land\" object"));
        // Arcs are decoded once and shared by land and countries, which refer to them by index.
        const QList<QPolygonF> arcs = decodeArcs(topology);
        WorldAtlas atlas;
        atlas.m_land = rings(objects.value(QLatin1String("land")).toObject(), arcs);
        atlas.m_countries = rings(objects.value(QLatin1String("countries")).toObject(), arcs);
        if (atlas.m_land.isEmpty())
            fail(QStringLiteral("its land has no outline"));
        return atlas;
    } catch (const ParseError &e) {
        *error = QStringLiteral("the world dataset cannot be read: %1").arg(e.message);
        return std::nullopt;
    }
}

// Candidates in order: the share directory beside the program's directory, the program's own
// directory, then a path set by a compile-time macro.
QStringList WorldAtlas::defaultLocations() {
    const QString file = QStringLiteral("countries-50m.json");
    const QDir programDir(QCoreApplication::applicationDirPath());
    return {programDir.filePath(QStringLiteral("../share/zelvora-server/world-atlas/") + file),
            programDir.filePath(file), QStringLiteral(ZELVORA_WORLD_ATLAS_SOURCE)};
}

std::optional<WorldAtlas> WorldAtlas::load(const QString &path, QString *error) {
    QString chosen = path;
    if (chosen.isEmpty()) {
        const QStringList candidates = defaultLocations();
        // The first existing candidate wins; if none exists, the error lists every place tried.
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [](const QString &c) { return QFile::exists(c); });
        if (found == candidates.end()) {
            *error = QStringLiteral("no world dataset found (looked in %1; see --world-atlas)")
                         .arg(candidates.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        chosen = *found;
    }
    QFile file(chosen);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the world dataset %1: %2").arg(chosen, file.errorString());
        return std::nullopt;
    }
    // The 50m countries file is under a megabyte; refuse anything far larger.
    constexpr qint64 maxBytes = 64 << 20;
    // 64 << 20 is 67,108,864 bytes; the check runs before readAll, so an oversized file is never
    // read into memory.
    if (file.size() > maxBytes) {
        *error = QStringLiteral("the world dataset %1 is larger than 64 MiB").arg(chosen);
        return std::nullopt;
    }
    return parse(file.readAll(), error);
}

} // namespace zelvora::server::maptiles
