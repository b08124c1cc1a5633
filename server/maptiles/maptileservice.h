#pragma once

#include "http/ratelimiter.h"
#include "http/router.h"
#include "http/workerpool.h"
#include "maptiles/tilerenderer.h"
#include "maptiles/worldatlas.h"

#include <memory>

namespace zelvora::server::maptiles {

// Raster tiles of the map styles, in the map service's style-tile shape:
//   GET /styles/v1/{owner}/{style}/tiles[/{256|512}]/{z}/{x}/{y}[@2x]?access_token=TOKEN
// drawn from the world atlas. Every address part is checked (known style, zoom 0–20, column and
// row on the map, tile size) before any drawing; the drawn PNGs are cached up to a byte limit.
class MapTileService {
public:
    // The styles served; the map service's style addresses are "mapbox://styles/{owner}/{style}".
    static const QStringList &styles();

    // Tiles one client address may have drawn (not served from the cache) in a minute, and the
    // drawing time (milliseconds of a thread) they may cost in a minute.
    static constexpr int defaultRendersPerMinute = 600;
    static constexpr int defaultDrawingMsPerMinute = 20'000;
    // Tiles drawn or waiting at once (more are refused with 503). They are drawn on one thread fewer
    // than the machine has cores (at least one), so that the event loop keeps a core.
    static constexpr int maxDrawingJobs = 32;

    // `token`: the access token clients must send; empty accepts any non-empty one.
    MapTileService(WorldAtlas atlas, QString token, qint64 cacheBytes = TileRenderer::defaultCacheBytes,
                   int rendersPerMinute = defaultRendersPerMinute,
                   int drawingMsPerMinute = defaultDrawingMsPerMinute);

    void registerRoutes(http::Router &router);
    // Tiles are drawn on worker threads; the answer comes back on the event loop.
    QCoro::Task<http::Response> tile(http::Request request);

    TileRenderer &renderer() { return *m_renderer; }

    // "Made with Natural Earth": the credit the data asks for, also sent with every tile.
    static const QString attribution;

private:
    static http::Response tileResponse(QByteArray png);

    WorldAtlas m_atlas;
    QString m_token;
    std::unique_ptr<TileRenderer> m_renderer;
    http::RateLimiter m_renders;
    http::RateLimiter m_drawingMs;
    http::WorkerPool m_drawing;
};

} // namespace zelvora::server::maptiles
