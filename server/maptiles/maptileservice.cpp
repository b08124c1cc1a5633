/*
 * Serves map tiles over HTTP: tile() checks the access token, parses the request path into a
 * TileAddress and validates it, then answers from the renderer's cache when it can. On a miss it
 * applies two per-client limits before handing the drawing to a worker pool. The drawn PNG comes
 * back through co_await, its cost is charged to the client, and it is stored in the cache. The
 * cache lookup, the limiters and keep run in tile(); only draw(), which reads the atlas, runs on a
 * worker.
 */
#include "maptiles/maptileservice.h"

#include "http/httpconnection.h"
#include "http/metrics.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

namespace zelvora::server::maptiles {

namespace {

const QString kPrefix = QStringLiteral("/styles/v1/");

http::Response error(int status, const QString &message) {
    return http::Response::json(QJsonObject{{"message", message}}, status);
}

// Compares byte by byte without stopping at the first difference, ORing every XOR into one byte; a
// different length returns false at once.
bool sameToken(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

const QString MapTileService::attribution = QStringLiteral("Made with Natural Earth");

const QStringList &MapTileService::styles() {
    static const QStringList list{QStringLiteral("mapbox/standard"), QStringLiteral("mapbox/dark-v11"),
                                  QStringLiteral("mapbox/streets-v12")};
    return list;
}

// m_atlas is declared before m_renderer, so it is built first; the renderer keeps a reference to
// it, so the atlas is owned here and the members must keep that order. Both limiters use a 60,000
// ms window; the pool gets one thread fewer than the ideal count, at least one, and takes up to
// maxDrawingJobs.
MapTileService::MapTileService(WorldAtlas atlas, QString token, qint64 cacheBytes, int rendersPerMinute,
                               int drawingMsPerMinute)
    : m_atlas(std::move(atlas))
    , m_token(std::move(token))
    , m_renderer(std::make_unique<TileRenderer>(m_atlas, cacheBytes))
    , m_renders(rendersPerMinute, 60'000)
    , m_drawingMs(drawingMsPerMinute, 60'000)
    , m_drawing(std::max(1, QThread::idealThreadCount() - 1), maxDrawingJobs) {}

void MapTileService::registerRoutes(http::Router &router) {
    router.routePrefix(http::Method::Get, kPrefix, [this](http::Request r) { return tile(std::move(r)); });
}

QCoro::Task<http::Response> MapTileService::tile(http::Request request) {
    const QString token = request.queryValue(QStringLiteral("access_token"));
    // An empty configured token accepts any non-empty access_token; otherwise the UTF-8 bytes must
    // match exactly.
    const bool tokenOk = m_token.isEmpty() ? !token.isEmpty() : sameToken(token.toUtf8(), m_token.toUtf8());
    if (!tokenOk)
        co_return error(401, QStringLiteral("Not Authorized - Invalid Token"));

    // {owner}/{style}/tiles[/{size}]/{z}/{x}/{y}[@2x]; only plain digits, so no number parsing
    // surprises (signs, blanks, overflow) reach the renderer.
    static const QRegularExpression shape(
        QStringLiteral("^([a-z0-9_-]{1,32})/([a-z0-9_.-]{1,64})/tiles(?:/(256|512))?/(\\d{1,2})/(\\d{1,7})/"
                       "(\\d{1,7})(@2x)?$"));
    const QRegularExpressionMatch match = shape.match(request.pathRemainder);
    if (!match.hasMatch())
        co_return error(404, QStringLiteral("Not Found"));
    // Example: "mapbox/dark-v11/tiles/256/3/5/2@2x" gives style "mapbox/dark-v11", 256 pixels
    // doubled to 512, zoom 3, column 5 and row 2; zoom 3 has 8 columns and rows, so the tile is
    // valid.
    const QString style = match.captured(1) + u'/' + match.captured(2);
    if (!styles().contains(style))
        co_return error(404, QStringLiteral("Style not found"));
    TileAddress address;
    // Without a size segment tiles are 512 pixels; @2x doubles them, so the sizes reached are 256,
    // 512 and 1024.
    address.pixels = match.captured(3).isEmpty() ? 512 : match.captured(3).toInt();
    if (!match.captured(7).isEmpty())
        address.pixels *= 2;
    address.zoom = match.captured(4).toInt();
    address.x = match.captured(5).toInt();
    address.y = match.captured(6).toInt();
    // The pattern admits zooms up to 99, so a zoom above maxZoom gets 422 with the range; a column
    // or row off the map falls through to isValid and gets 404.
    if (address.zoom > TileRenderer::maxZoom)
        co_return error(422, QStringLiteral("Zoom level must be between %1-%2.")
                                 .arg(TileRenderer::minZoom)
                                 .arg(TileRenderer::maxZoom));
    if (!TileRenderer::isValid(address))
        co_return error(404, QStringLiteral("Tile not found"));

    if (std::optional<QByteArray> png = m_renderer->cached(address))
        co_return tileResponse(*std::move(png));
    // Drawing costs a worker up to hundreds of milliseconds: each address gets a share of the
    // drawings and of the time they take.
    const QString client = http::HttpEndpointState::addressKey(request.remoteAddress);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The || stops at the first refusal, so a client over its drawing-time budget does not also
    // use up one of its renders for the minute.
    if (!m_drawingMs.allows(client, now) || !m_renders.tryRecord(client, now)) {
        http::Metrics::process().countRefusal(QStringLiteral("map_tiles"));
        co_return error(429, QStringLiteral("Too Many Requests"));
    }
    auto drawing =
        m_drawing.tryRun([renderer = m_renderer.get(), address] { return renderer->draw(address); });
    // An empty result means the pool already has maxDrawingJobs tiles drawn or waiting;
    // Retry-After asks the client to come back after one second.
    if (!drawing) {
        http::Response busy =
            error(503, QStringLiteral("Too many tiles are being drawn; try again shortly."));
        co_return std::move(busy.withHeader("Retry-After", "1"));
    }
    auto [png, costMs] = co_await *drawing;
    // The cost is charged after the drawing finishes and is at least 1 ms, so even a very fast
    // drawing counts against the client's time budget.
    m_drawingMs.record(client, QDateTime::currentMSecsSinceEpoch(), std::max<qint64>(1, costMs));
    m_renderer->keep(address, png);
    co_return tileResponse(std::move(png));
}

http::Response MapTileService::tileResponse(QByteArray png) {
    http::Response response;
    response.contentType = "image/png";
    response.body = std::move(png);
    // Clients and shared caches may keep a tile for 86,400 seconds, one day.
    return std::move(response.withHeader("Cache-Control", "public, max-age=86400")
                         .withHeader("X-Attribution", attribution.toUtf8()));
}

} // namespace zelvora::server::maptiles
