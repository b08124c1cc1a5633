#pragma once

#include "maptiles/worldatlas.h"

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <list>
#include <optional>

namespace zelvora::server::maptiles {

// The address of one tile: zoom, column, row and its edge in pixels.
struct TileAddress {
    int zoom = 0;
    int x = 0;
    int y = 0;
    int pixels = 512;
    friend bool operator==(const TileAddress &, const TileAddress &) = default;
};
size_t qHash(const TileAddress &address, size_t seed = 0);

// Draws Web Mercator tiles of the world atlas (sea, land, country borders, coastlines) and keeps
// the most recent PNGs in a cache bounded by bytes.
class TileRenderer {
public:
    static constexpr int minZoom = 0;
    static constexpr int maxZoom = 20;
    static constexpr qint64 defaultCacheBytes = 48ll << 20;

    explicit TileRenderer(const WorldAtlas &atlas, qint64 cacheBytes = defaultCacheBytes);

    // Whether the renderer draws that tile (zoom in range, column and row on the map, 256 to 1024
    // pixels). Callers check before asking for work.
    static bool isValid(const TileAddress &address);

    // The tile as a PNG; cached. The address must be valid.
    QByteArray png(const TileAddress &address);
    // The same in steps, so that the drawing may run on another thread: the cached PNG, if any
    // (marked as recently used); the drawing (reads only the atlas, so any thread may call it);
    // and keeping a drawn PNG in the cache.
    std::optional<QByteArray> cached(const TileAddress &address);
    QByteArray draw(const TileAddress &address) const;
    void keep(const TileAddress &address, const QByteArray &png);
    // The tile as an image (not cached).
    QImage render(const TileAddress &address) const;

    bool isCached(const TileAddress &address) const { return m_index.contains(address); }
    int renderedCount() const { return m_rendered; }
    qint64 cachedBytes() const { return m_cachedBytes; }

    // Clips a closed ring to an axis-aligned rectangle (Sutherland–Hodgman); the result is closed
    // and may run along the rectangle's edges.
    static QPolygonF clipRing(const QPolygonF &ring, const QRectF &rect);

private:
    void remember(const TileAddress &address, const QByteArray &png);

    const WorldAtlas &m_atlas;
    qint64 m_cacheLimit;
    qint64 m_cachedBytes = 0;
    int m_rendered = 0;
    std::list<std::pair<TileAddress, QByteArray>> m_recent; // most recent first
    QHash<TileAddress, std::list<std::pair<TileAddress, QByteArray>>::iterator> m_index;
};

} // namespace zelvora::server::maptiles
