// The tiled map from both ends: Web Mercator maths (positions, tiles and pixels at several
// zooms, the antimeridian, the poles' clamp), the server's tiles drawn from the world dataset
// (land and sea where they belong, every address part checked before any drawing), and the
// client's tile loader against a real zelvora-server (a second open of the map asks for no tile).

#include "map/maptileloader.h"
#include "map/tilemath.h"
#include "maptiles/maptileservice.h"
#include "maptiles/tilerenderer.h"
#include "maptiles/worldatlas.h"
#include "serverharness.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
namespace tiles = zelvora::server::maptiles;

namespace {

// The atlas is loaded once per process into a function-local static and shared by every rendering
// test. A load failure ends the whole run through qFatal, because none of the drawing checks could
// run without it.
const tiles::WorldAtlas &atlas() {
    static const tiles::WorldAtlas loaded = [] {
        QString error;
        auto a = tiles::WorldAtlas::load({}, &error);
        if (!a)
            qFatal("%s", qPrintable(error));
        return *a;
    }();
    return loaded;
}

/// The service's answer to a GET of `pathAndQuery`.
zelvora::server::http::Response tileRequest(tiles::MapTileService &service, const QString &pathAndQuery) {
    // The request is built by hand. The host prefix is added only so QUrl can split the path from
    // the query.
    zelvora::server::http::Request request;
    const QUrl url(QStringLiteral("http://127.0.0.1") + pathAndQuery);
    request.url = url;
    // The path is kept percent-encoded, so the service checks each address part as it was sent.
    request.encodedPath = url.path(QUrl::FullyEncoded);
    // The prefix is removed by its length of 11 characters. For example,
    // "/styles/v1/mapbox/standard/tiles/512/3/4/2" leaves "mapbox/standard/tiles/512/3/4/2".
    request.pathRemainder = request.encodedPath.mid(QStringLiteral("/styles/v1/").size());
    request.query = QUrlQuery(url);
    // sync waits for the service's asynchronous answer and returns it.
    return sync(service.tile(request));
}

} // namespace

class TestMapTiles : public QObject {
    Q_OBJECT
private slots:
    // Worked numbers: at zoom z the world is 256·2^z pixels wide. Longitude 0 falls at the centre
    // of that width, so at zoom 3 it lies at x 1024 of 2048, and longitude -180 lies at x 0. For
    // 179.9° at zoom 4, x = 359.9/360·4096 ≈ 4094.86, which is in column 15. For Prague at zoom
    // 10, x = 194.4378/360·262144 ≈ 141585.3, and dividing by 256 gives column 553.
    void positionsToTilesAndPixels_data() {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QPoint>("tile");
        QTest::addColumn<QPointF>("pixel"); // world pixels, 256-pixel tiles

        QTest::newRow("origin, zoom 0") << 0.0 << 0.0 << 0 << QPoint(0, 0) << QPointF(128, 128);
        QTest::newRow("origin, zoom 1") << 0.0 << 0.0 << 1 << QPoint(1, 1) << QPointF(256, 256);
        QTest::newRow("180 W, 0") << 0.0 << -180.0 << 3 << QPoint(0, 4) << QPointF(0, 1024);
        // 180° E is the same meridian as 180° W: the column folds back to 0.
        QTest::newRow("180 E folds west") << 0.0 << 180.0 << 3 << QPoint(0, 4) << QPointF(2048, 1024);
        QTest::newRow("just west of the antimeridian")
            << 10.0 << 179.9 << 4 << QPoint(15, 7) << QPointF(4094.8622, 1933.6401);
        QTest::newRow("Prague, zoom 10")
            << 50.0755 << 14.4378 << 10 << QPoint(553, 346) << QPointF(141585.2851, 88819.1709);
        QTest::newRow("New York, zoom 14")
            << 40.7128 << -74.006 << 14 << QPoint(4823, 6160) << QPointF(1234919.6060, 1576977.7661);
        // Beyond the clamp the poles are drawn on the map's top and bottom edges.
        QTest::newRow("north pole clamps") << 90.0 << 0.0 << 2 << QPoint(2, 0) << QPointF(512, 0);
        QTest::newRow("south pole clamps") << -90.0 << 0.0 << 2 << QPoint(2, 3) << QPointF(512, 1024);
    }
    void positionsToTilesAndPixels() {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(int, zoom);
        QFETCH(QPoint, tile);
        QFETCH(QPointF, pixel);
        QCOMPARE(TileMath::tileAt({latitude, longitude}, zoom), tile);
        const QPointF p = TileMath::worldPixel({latitude, longitude}, zoom, 256);
        // On failure the message prints the computed pixel to four decimals.
        QVERIFY2(std::abs(p.x() - pixel.x()) < 0.05 && std::abs(p.y() - pixel.y()) < 0.05,
                 qPrintable(QStringLiteral("%1,%2").arg(p.x(), 0, 'f', 4).arg(p.y(), 0, 'f', 4)));
        // And back, within a hundredth of a pixel (the clamped poles come back at the clamp).
        const LatLng back = TileMath::latLngAt(p, zoom, 256);
        // Latitudes are compared after clamping, because a pole converts back to the clamp, not to
        // ±90.
        QVERIFY(std::abs(back.latitude - TileMath::clampLatitude(latitude)) < 1e-6);
        // Longitudes are compared after wrapping, so the 180° E row, which comes back as 180° W,
        // still matches.
        QVERIFY(std::abs(TileMath::wrapLongitude(back.longitude) - TileMath::wrapLongitude(longitude)) <
                1e-6);
    }

    void pixelsEastOfTheWorldWrap() {
        // A pixel one world east of Prague is Prague again; columns fold both ways.
        const QPointF prague = TileMath::worldPixel({50.0755, 14.4378}, 5, 512);
        // Adding one world width (worldSize at zoom 5 for 512-pixel tiles) moves the pixel by a
        // full turn around the globe.
        const LatLng east = TileMath::latLngAt(prague + QPointF(TileMath::worldSize(5, 512), 0), 5, 512);
        QVERIFY(std::abs(east.longitude - 14.4378) < 1e-9);
        // Zoom 3 has 8 columns, so -1 becomes 7, 8 becomes 0 and -9 becomes 7. The results stay in
        // 0–7 however far the input lies outside.
        QCOMPARE(TileMath::wrapTileX(-1, 3), 7);
        QCOMPARE(TileMath::wrapTileX(8, 3), 0);
        QCOMPARE(TileMath::wrapTileX(-9, 3), 7);
        QCOMPARE(TileMath::wrapLongitude(190.0), -170.0);
        // The wrapped range includes -180 and excludes 180: -540 + 360 = -180.
        QCOMPARE(TileMath::wrapLongitude(-540.0), -180.0);
    }

    void theServerDrawsLandAndSeaWhereTheyAre() {
        tiles::TileRenderer renderer(atlas());
        // Zoom 0: one 512-pixel tile of the whole world.
        const QImage world = renderer.render({0, 0, 0, 512});
        const auto pixelOf = [&](double lat, double lon) {
            const QPointF p = TileMath::worldPixel({lat, lon}, 0, 512);
            // Pixel coordinates are truncated toward zero to pick the pixel that holds the point.
            return world.pixelColor(int(p.x()), int(p.y()));
        };
        const QColor sea = pixelOf(0, -140);    // the Pacific
        const QColor land = pixelOf(15, 20);    // the Sahel
        const QColor land2 = pixelOf(-25, 135); // inner Australia
        const QColor sea2 = pixelOf(-30, 80);   // the Indian Ocean
        QVERIFY(sea != land);
        // Land and sea are expected to come out in one flat colour each, so two distant points of
        // the same kind must match exactly.
        QCOMPARE(land2, land);
        QCOMPARE(sea2, sea);
        // A street-level tile in a city is drawn whole as land, one in open sea as sea.
        const QPoint prague = TileMath::tileAt({50.0755, 14.4378}, 17);
        const QImage city = renderer.render({17, prague.x(), prague.y(), 256});
        QCOMPARE(city.pixelColor(128, 128), land);
        // The pixel (3, 250) near the tile's lower-left corner checks that the whole tile is
        // filled, not just its centre.
        QCOMPARE(city.pixelColor(3, 250), land);
        const QPoint ocean = TileMath::tileAt({-30, 80}, 17);
        QCOMPARE(renderer.render({17, ocean.x(), ocean.y(), 256}).pixelColor(128, 128), sea);
    }

    void clippingKeepsTheRingInsideTheRectangle() {
        // The ring is closed, repeating its first point, and reaches past the clip box by 1 on
        // every side.
        const QPolygonF square({{-1, -1}, {3, -1}, {3, 3}, {-1, 3}, {-1, -1}});
        const QPolygonF clipped = tiles::TileRenderer::clipRing(square, QRectF(0, 0, 2, 2));
        // Clipping the overhanging square must give exactly the box, not a shape that is merely
        // inside it.
        QCOMPARE(clipped.boundingRect(), QRectF(0, 0, 2, 2));
        QVERIFY(tiles::TileRenderer::clipRing(square, QRectF(10, 10, 1, 1)).isEmpty());
    }

    // In these rows, 401 means a missing or wrong token, 422 a zoom above the accepted range, and
    // 404 any address part that does not match or does not fit the zoom. At zoom 3 there are
    // columns and rows 0–7, so 8 and -1 are both off the map. The oversized column is refused
    // rather than wrapped. The ".." part is refused like any other part that is not a number.
    void tileAddressesAreCheckedBeforeDrawing_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        const QString base = QStringLiteral("/styles/v1/mapbox/standard/tiles/");
        const QString token = QStringLiteral("?access_token=pk.map");
        QTest::newRow("512 tile") << base + QStringLiteral("512/3/4/2") + token << 200;
        QTest::newRow("256 tile") << base + QStringLiteral("256/3/4/2") + token << 200;
        QTest::newRow("no size means 512") << base + QStringLiteral("3/4/2") + token << 200;
        QTest::newRow("@2x") << base + QStringLiteral("256/0/0/0@2x") + token << 200;
        QTest::newRow("no token") << base + QStringLiteral("512/3/4/2") << 401;
        QTest::newRow("wrong token") << base + QStringLiteral("512/3/4/2?access_token=pk.other") << 401;
        QTest::newRow("unknown style")
            << QStringLiteral("/styles/v1/mapbox/satellite/tiles/512/1/0/0") + token << 404;
        QTest::newRow("zoom above range") << base + QStringLiteral("512/21/0/0") + token << 422;
        QTest::newRow("column off the map") << base + QStringLiteral("512/3/8/0") + token << 404;
        QTest::newRow("row off the map") << base + QStringLiteral("512/3/0/8") + token << 404;
        QTest::newRow("negative column") << base + QStringLiteral("512/3/-1/0") + token << 404;
        QTest::newRow("odd size") << base + QStringLiteral("300/3/0/0") + token << 404;
        QTest::newRow("huge number") << base + QStringLiteral("512/3/99999999999/0") + token << 404;
        QTest::newRow("path escape") << base + QStringLiteral("512/3/../0") + token << 404;
    }
    void tileAddressesAreCheckedBeforeDrawing() {
        QFETCH(QString, path);
        QFETCH(int, status);
        tiles::MapTileService service(atlas(), QStringLiteral("pk.map"));
        const auto response = tileRequest(service, path);
        QCOMPARE(response.status, status);
        if (status == 200) {
            QCOMPARE(response.contentType, QByteArray("image/png"));
            const QImage image = QImage::fromData(response.body, "PNG");
            // Only a 256 tile without "@2x" is 256 pixels wide. A 256 tile with "@2x" comes out at
            // 512, and so does an address with no size part.
            const int expected = path.contains(QLatin1String("/256/")) && !path.contains(u'@') ? 256
                                 : path.contains(u'@')                                         ? 512
                                                                                               : 512;
            QCOMPARE(image.width(), expected);
            QCOMPARE(response.headerValue("X-Attribution"), QByteArray("Made with Natural Earth"));
        } else {
            // A refused address must not reach the renderer, which shows the checks run before any
            // drawing.
            QCOMPARE(service.renderer().renderedCount(), 0);
        }
    }

    void drawnTilesAreCachedWithinTheirByteLimit() {
        // Built with no token, the service accepts the token "any" used below. The cache is
        // limited to 200 KiB.
        tiles::MapTileService service(atlas(), {}, 200 * 1024);
        const QString path = QStringLiteral("/styles/v1/mapbox/standard/tiles/256/%1/%2/%3?access_token=any");
        QCOMPARE(tileRequest(service, path.arg(2).arg(1).arg(1)).status, 200);
        QCOMPARE(tileRequest(service, path.arg(2).arg(1).arg(1)).status, 200);
        // Asking for the same tile twice draws it only once; the second answer comes from the
        // cache.
        QCOMPARE(service.renderer().renderedCount(), 1);
        // These requests cover all 64 tiles of zoom 3, more than the limit can hold, and the
        // cached size must still stay under it.
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                QCOMPARE(tileRequest(service, path.arg(3).arg(x).arg(y)).status, 200);
        QVERIFY(service.renderer().cachedBytes() <= 200 * 1024);
    }

    void eachAddressGetsAShareOfTheDrawing() {
        // With 2 as the last argument, these requests may have at most two distinct tiles drawn.
        tiles::MapTileService service(atlas(), {}, tiles::TileRenderer::defaultCacheBytes, 2);
        const QString path = QStringLiteral("/styles/v1/mapbox/standard/tiles/256/4/%1/3?access_token=any");
        QCOMPARE(tileRequest(service, path.arg(1)).status, 200);
        QCOMPARE(tileRequest(service, path.arg(2)).status, 200);
        // A third distinct tile is refused with 429 and is not drawn.
        QCOMPARE(tileRequest(service, path.arg(3)).status, 429);
        QCOMPARE(service.renderer().renderedCount(), 2);
        // A tile that is already drawn is still served after the refusal.
        QCOMPARE(tileRequest(service, path.arg(1)).status, 200); // drawn already: served from the cache
    }

    void aSecondOpenOfTheMapAsksForNoTile() {
        ServerProcess server;
        QVERIFY(server.start());
        QTemporaryDir cache;
        // All six tiles are at zoom 3, in columns 3–5 and rows 2–3.
        const QList<MapTileKey> view{{3, 4, 2}, {3, 4, 3}, {3, 5, 2}, {3, 5, 3}, {3, 3, 2}, {3, 3, 3}};
        {
            MapTileLoader first;
            first.setCacheDirectory(cache.path());
            first.setSource(server.origin(), QStringLiteral("mapbox://styles/mapbox/standard"),
                            QStringLiteral("local"), 512);
            QSignalSpy loaded(&first, &MapTileLoader::tileLoaded);
            first.request(view);
            QTRY_COMPARE(loaded.count(), view.size());
            // Each tile of the first open takes exactly one network request.
            QCOMPARE(first.networkRequestCount(), view.size());
            QCOMPARE(first.sourceState(), MapTileLoader::SourceState::ready);
            QCOMPARE(first.tile(view.first()).width(), 512);
            // Asking again for tiles already in memory adds no network request.
            first.request(view); // in memory now
            QCOMPARE(first.networkRequestCount(), view.size());
        }
        // The first loader is destroyed at the end of the block, so this loader can find the tiles
        // only in the shared cache directory.
        MapTileLoader second;
        second.setCacheDirectory(cache.path());
        second.setSource(server.origin(), QStringLiteral("mapbox://styles/mapbox/standard"),
                         QStringLiteral("local"), 512);
        second.request(view);
        // The wait gives any network request time to start, so a count of 0 afterwards means none
        // was made.
        QTest::qWait(200);
        QCOMPARE(second.networkRequestCount(), 0);
        for (const MapTileKey &key : view)
            QVERIFY(!second.tile(key).isNull());
        // Another style is another cache.
        second.setSource(server.origin(), QStringLiteral("mapbox://styles/mapbox/dark-v11"),
                         QStringLiteral("local"), 512);
        QSignalSpy loaded(&second, &MapTileLoader::tileLoaded);
        second.request({view.first()});
        QTRY_COMPARE(loaded.count(), 1);
        // A tile in a different style is not found in the cache and takes one request, so the
        // count goes from 0 to 1.
        QCOMPARE(second.networkRequestCount(), 1);
    }

    void aSourceThatDoesNotAnswerIsUnavailable() {
        ServerProcess server;
        QVERIFY(server.start());
        QTemporaryDir cache;
        MapTileLoader loader;
        loader.setCacheDirectory(cache.path());
        // A refused token: every tile fails, none is kept, and the map says so.
        loader.setSource(server.origin(), QStringLiteral("mapbox://styles/mapbox/standard"), QString(), 512);
        QList<MapTileKey> view;
        // These are all 16 tiles of zoom 2, more than may run at once.
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                view.append({2, x, y});
        loader.request(view);
        // Only a few run at once; the rest wait.
        QCOMPARE(loader.networkRequestCount(), MapTileLoader::maxConcurrentRequests);
        QTRY_COMPARE(loader.sourceState(), MapTileLoader::SourceState::unavailable);
        // A failed tile leaves nothing in the cache directory.
        QVERIFY(QDir(cache.path()).isEmpty());
    }
};

QTEST_MAIN(TestMapTiles)
#include "tst_map_tiles.moc"
