#include "maptiles/maptileservice.h"

#include "http/metrics.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>

namespace zelvora::server::maptiles {

namespace {

const QString kPrefix = QStringLiteral("/styles/v1/");

http::Response error(int status, const QString &message) {
    return http::Response::json(QJsonObject{{"message", message}}, status);
}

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

MapTileService::MapTileService(WorldAtlas atlas, QString token, qint64 cacheBytes, int rendersPerMinute)
    : m_atlas(std::move(atlas))
    , m_token(std::move(token))
    , m_renderer(std::make_unique<TileRenderer>(m_atlas, cacheBytes))
    , m_renders(rendersPerMinute, 60'000) {}

void MapTileService::registerRoutes(http::Router &router) {
    router.routePrefix(http::Method::Get, kPrefix, [this](const http::Request &r) { return tile(r); });
}

http::Response MapTileService::tile(const http::Request &request) {
    const QString token = request.queryValue(QStringLiteral("access_token"));
    const bool tokenOk = m_token.isEmpty() ? !token.isEmpty() : sameToken(token.toUtf8(), m_token.toUtf8());
    if (!tokenOk)
        return error(401, QStringLiteral("Not Authorized - Invalid Token"));

    // {owner}/{style}/tiles[/{size}]/{z}/{x}/{y}[@2x]; only plain digits, so no number parsing
    // surprises (signs, blanks, overflow) reach the renderer.
    static const QRegularExpression shape(
        QStringLiteral("^([a-z0-9_-]{1,32})/([a-z0-9_.-]{1,64})/tiles(?:/(256|512))?/(\\d{1,2})/(\\d{1,7})/"
                       "(\\d{1,7})(@2x)?$"));
    const QRegularExpressionMatch match = shape.match(request.pathRemainder);
    if (!match.hasMatch())
        return error(404, QStringLiteral("Not Found"));
    const QString style = match.captured(1) + u'/' + match.captured(2);
    if (!styles().contains(style))
        return error(404, QStringLiteral("Style not found"));
    TileAddress address;
    address.pixels = match.captured(3).isEmpty() ? 512 : match.captured(3).toInt();
    if (!match.captured(7).isEmpty())
        address.pixels *= 2;
    address.zoom = match.captured(4).toInt();
    address.x = match.captured(5).toInt();
    address.y = match.captured(6).toInt();
    if (address.zoom > TileRenderer::maxZoom)
        return error(422, QStringLiteral("Zoom level must be between %1-%2.")
                              .arg(TileRenderer::minZoom)
                              .arg(TileRenderer::maxZoom));
    if (!TileRenderer::isValid(address))
        return error(404, QStringLiteral("Tile not found"));

    // Drawing costs the event loop milliseconds: each address gets a share of it.
    if (!m_renderer->isCached(address) &&
        !m_renders.tryRecord(request.remoteAddress.toString(), QDateTime::currentMSecsSinceEpoch())) {
        http::Metrics::process().countRefusal(QStringLiteral("map_tiles"));
        return error(429, QStringLiteral("Too Many Requests"));
    }

    http::Response response;
    response.contentType = "image/png";
    response.body = m_renderer->png(address);
    return response.withHeader("Cache-Control", "public, max-age=86400")
        .withHeader("X-Attribution", attribution.toUtf8());
}

} // namespace zelvora::server::maptiles
