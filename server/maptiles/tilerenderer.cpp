/*
 * Draws one map tile from the world atlas and caches the encoded PNGs. Each atlas ring whose
 * bounds touch the tile is clipped by clipRing to a slightly larger rectangle and mapped to
 * pixels; land is filled, then country borders and coastlines are stroked over it. The cache is a
 * most-recently-used list plus a hash from address to list node: cached moves a hit to the front,
 * and remember evicts from the back until the byte total fits.
 */
#include "maptiles/tilerenderer.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

namespace zelvora::server::maptiles {

namespace {

const QColor kSea(0x0d, 0x1b, 0x2a);
const QColor kLand(0x23, 0x2f, 0x3a);
const QColor kBorder(0x4a, 0x5a, 0x6c);
const QColor kCoast(0x5f, 0x86, 0xa8);

enum class Edge { Left, Right, Top, Bottom };

// Edges count as inside, so a point lying exactly on the rectangle is kept.
bool inside(const QPointF &p, Edge edge, const QRectF &r) {
    switch (edge) {
    case Edge::Left:
        return p.x() >= r.left();
    case Edge::Right:
        return p.x() <= r.right();
    case Edge::Top:
        return p.y() >= r.top();
    case Edge::Bottom:
        return p.y() <= r.bottom();
    }
    return true;
}

// Intersects segment ab with the edge's line by linear interpolation; clipRing calls it only when
// a and b lie on different sides, so the divisor is not zero. Example: a (0,0), b (2,2) and a left
// edge at x 1 give (1,1).
QPointF crossing(const QPointF &a, const QPointF &b, Edge edge, const QRectF &r) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    if (edge == Edge::Left || edge == Edge::Right) {
        const double x = edge == Edge::Left ? r.left() : r.right();
        return {x, a.y() + dy * (x - a.x()) / dx};
    }
    const double y = edge == Edge::Top ? r.top() : r.bottom();
    return {a.x() + dx * (y - a.y()) / dy, y};
}

} // namespace

// Packs zoom, column, row and size into one 64-bit value by shifts and XOR before hashing it with
// the seed.
size_t qHash(const TileAddress &a, size_t seed) {
    return ::qHash(qint64(a.zoom) << 56 ^ qint64(a.x) << 28 ^ qint64(a.y) ^ qint64(a.pixels) << 50, seed);
}

TileRenderer::TileRenderer(const WorldAtlas &atlas, qint64 cacheBytes)
    : m_atlas(atlas)
    , m_cacheLimit(cacheBytes) {}

bool TileRenderer::isValid(const TileAddress &a) {
    if (a.zoom < minZoom || a.zoom > maxZoom || a.pixels < 256 || a.pixels > 1024)
        return false;
    // There are 2^zoom columns and rows; at zoom 3 that is 8, so x and y run from 0 to 7.
    const qint64 count = qint64(1) << a.zoom;
    return a.x >= 0 && a.y >= 0 && a.x < count && a.y < count;
}

QPolygonF TileRenderer::clipRing(const QPolygonF &ring, const QRectF &rect) {
    QPolygonF output = ring;
    // The closing duplicate is dropped so that point is not clipped twice; the ring is closed
    // again at the end.
    if (!output.isEmpty() && output.first() == output.last())
        output.removeLast();
    for (Edge edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
        if (output.isEmpty())
            break;
        const QPolygonF input = output;
        output.clear();
        // Starting from the last point makes each pass also handle the segment from the last point
        // back to the first.
        QPointF previous = input.last();
        for (const QPointF &current : input) {
            const bool currentIn = inside(current, edge, rect);
            const bool previousIn = inside(previous, edge, rect);
            // Entering adds the crossing and the point, staying inside adds the point, leaving
            // adds only the crossing, and staying outside adds nothing.
            if (currentIn) {
                if (!previousIn)
                    output.append(crossing(previous, current, edge, rect));
                output.append(current);
            } else if (previousIn) {
                output.append(crossing(previous, current, edge, rect));
            }
            previous = current;
        }
    }
    // A ring wholly outside the rectangle comes back empty, and callers skip it with their size
    // check.
    if (!output.isEmpty())
        output.append(output.first());
    return output;
}

QImage TileRenderer::render(const TileAddress &a) const {
    QImage image(a.pixels, a.pixels, QImage::Format_RGB32);
    image.fill(kSea);
    // Example: zoom 1, column 1, row 0 at 512 pixels gives the tile (0.5, 0, 0.5, 0.5) in world
    // units, a margin of 0.125 and a scale of 1024, so world x 0.75 lands on pixel 256.
    const double tiles = double(qint64(1) << a.zoom);
    // The tile in world units, and a margin of a quarter tile so that strokes and clip edges stay
    // outside the picture.
    const QRectF tile(a.x / tiles, a.y / tiles, 1 / tiles, 1 / tiles);
    const double margin = 0.25 / tiles;
    const QRectF clip = tile.adjusted(-margin, -margin, margin, margin);
    const double scale = a.pixels * tiles;
    const auto toPixels = [&](const QPolygonF &world) {
        QPolygonF out;
        out.reserve(world.size());
        for (const QPointF &p : world)
            out.append(QPointF((p.x() - tile.left()) * scale, (p.y() - tile.top()) * scale));
        return out;
    };

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath land;
    // Winding fill keeps areas where land rings overlap filled, where odd-even fill would leave
    // them alternating.
    land.setFillRule(Qt::WindingFill);
    QList<QPolygonF> coasts;
    for (const WorldRing &ring : m_atlas.land()) {
        // The bounds test skips rings that cannot touch the tile before the costlier clip.
        if (!ring.bounds.intersects(clip))
            continue;
        const QPolygonF clipped = clipRing(ring.points, clip);
        if (clipped.size() < 3)
            continue;
        const QPolygonF pixels = toPixels(clipped);
        land.addPolygon(pixels);
        coasts.append(pixels);
    }
    painter.fillPath(land, kLand);
    // Borders thin out at low zoom, where whole continents share a tile.
    const double borderWidth = a.zoom < 3 ? 0.6 : 1.0;
    // Pen widths scale with the tile size: at 512 pixels and zoom 5 a border is 1.5 pixels wide,
    // and at 1024 pixels and zoom 1 it is 1.8.
    painter.setPen(QPen(kBorder, borderWidth * a.pixels / 512.0 * 1.5));
    painter.setBrush(Qt::NoBrush);
    for (const WorldRing &ring : m_atlas.countries()) {
        if (!ring.bounds.intersects(clip))
            continue;
        const QPolygonF clipped = clipRing(ring.points, clip);
        if (clipped.size() >= 3)
            painter.drawPolyline(toPixels(clipped));
    }
    // Coastlines come from the same clipped land rings and are drawn last, so they sit over the
    // country borders.
    painter.setPen(QPen(kCoast, a.pixels / 512.0 * 1.5));
    for (const QPolygonF &coast : coasts)
        painter.drawPolyline(coast);
    painter.end();
    return image;
}

// Runs the lookup, the drawing and the storing on the calling thread.
QByteArray TileRenderer::png(const TileAddress &address) {
    if (std::optional<QByteArray> found = cached(address))
        return *std::move(found);
    const QByteArray bytes = draw(address);
    keep(address, bytes);
    return bytes;
}

std::optional<QByteArray> TileRenderer::cached(const TileAddress &address) {
    const auto found = m_index.constFind(address);
    if (found == m_index.constEnd())
        return std::nullopt;
    // splice moves the node to the front without invalidating list iterators, so the index entries
    // stay valid.
    m_recent.splice(m_recent.begin(), m_recent, *found);
    return (*found)->second;
}

QByteArray TileRenderer::draw(const TileAddress &address) const {
    const QImage image = render(address);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void TileRenderer::keep(const TileAddress &address, const QByteArray &png) {
    // Counts every drawing handed in, including duplicates that are not stored again.
    ++m_rendered;
    if (!m_index.contains(address)) // two requests for one tile may have drawn it twice
        remember(address, png);
}

void TileRenderer::remember(const TileAddress &address, const QByteArray &png) {
    // A PNG larger than the whole limit is never stored, so the loop below never evicts the entry
    // just added.
    if (png.size() > m_cacheLimit)
        return;
    m_recent.emplace_front(address, png);
    m_index.insert(address, m_recent.begin());
    m_cachedBytes += png.size();
    // Evicts least recently used entries from the back. Example: limit 100, 90 bytes cached and a
    // 30-byte PNG make 120, so the oldest entries go until the total is 100 or less.
    while (m_cachedBytes > m_cacheLimit && !m_recent.empty()) {
        m_cachedBytes -= m_recent.back().second.size();
        m_index.remove(m_recent.back().first);
        m_recent.pop_back();
    }
}

} // namespace zelvora::server::maptiles
