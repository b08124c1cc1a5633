// The place search of the IRL proposal picker: the request it sends (query keys in order, the
// proximity's shortest numbers) and how it reads answers — recorded ones, including empty and
// malformed answers — and the answer of zelvora-server's own place search.

#include "map/groupinspectorirlproposalpicker.h"
#include "serverharness.h"

#include <QTest>
#include <QUrlQuery>

using namespace zelvora;
using namespace zelvora::test;

using Results = QList<AddressSearchResult>;

namespace zelvora {
/// The picker's search address and answer parsing.
class GroupInspectorIrlProposalPickerProbe {
public:
    // Forwards the arguments unchanged to the picker's URL builder.
    static QUrl searchUrl(const QString &host, const QString &text, const QString &accessToken,
                          const std::optional<LatLng> &currentLocation, const LatLng &mapCenter) {
        return GroupInspectorIrlProposalPickerState::_searchUrl(host, text, accessToken, currentLocation,
                                                                mapCenter);
    }
    static Results parseResults(const QByteArray &body) {
        return GroupInspectorIrlProposalPickerState::_parseResults(body);
    }
};
} // namespace zelvora
// Results must be registered as a metatype before it can be a QTest column.
Q_DECLARE_METATYPE(Results)

namespace {

AddressSearchResult result(const QString &name, std::optional<QString> subtitle, double lat, double lon) {
    return {name, std::move(subtitle), {lat, lon}};
}

} // namespace

class TestPlaceSearch : public QObject {
    Q_OBJECT
private slots:
    // The first host has no trailing slash and the second has one; both must produce a single
    // slash before "search". The text is trimmed, and it is percent-encoded as UTF-8: é becomes
    // %C3%A9 and & becomes %26. The proximity is written longitude first, and the current location
    // wins over the map centre.
    void theRequestCarriesItsKeysInOrder_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("text");
        // A QPointF carries the current location, with x as latitude and y as longitude. An
        // invalid QVariant means there is no location.
        QTest::addColumn<QVariant>("current");
        QTest::addColumn<QString>("expected");
        QTest::newRow("current location")
            << "https://api.mapbox.com"
            << "  Charles Bridge " << QVariant::fromValue(QPointF(50.0865, 14.4114))
            << "https://api.mapbox.com/search/searchbox/v1/forward?q=Charles%20Bridge"
               "&access_token=pk.a.b&limit=8&auto_complete=true&types=poi,address"
               "&proximity=14.4114,50.0865";
        // Without a current location the map centre, longitude first, shortest numbers.
        QTest::newRow("map centre")
            << "http://127.0.0.1:8080/"
            << "café & co" << QVariant()
            << "http://127.0.0.1:8080/search/searchbox/v1/forward?q=caf%C3%A9%20%26%20co"
               "&access_token=pk.a.b&limit=8&auto_complete=true&types=poi,address"
               "&proximity=-74.006,40.7128";
    }
    void theRequestCarriesItsKeysInOrder() {
        QFETCH(QString, host);
        QFETCH(QString, text);
        QFETCH(QVariant, current);
        QFETCH(QString, expected);
        std::optional<LatLng> location;
        if (current.isValid())
            location = LatLng{current.toPointF().x(), current.toPointF().y()};
        // The map centre is always New York, so it appears in the URL only in the row without a
        // current location.
        const QUrl url = GroupInspectorIrlProposalPickerProbe::searchUrl(host, text, QStringLiteral("pk.a.b"),
                                                                         location, LatLng{40.7128, -74.006});
        // Commas are put back so the expected strings can use plain commas, whether or not QUrl
        // encoded them.
        QCOMPARE(url.toString(QUrl::FullyEncoded).replace(QLatin1String("%2C"), QLatin1String(",")),
                 expected);
    }

    // The first row shows the choices the parser makes. name_preferred is chosen over name.
    // full_address becomes the subtitle rather than place_formatted. The coordinates under
    // properties win over the geometry. A feature without a name takes its full_address as the
    // name and has no subtitle. Geometry coordinates are read in [longitude, latitude] order.
    void recordedAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<Results>("results");

        QTest::newRow("a poi and an address")
            << QByteArray(R"({"type":"FeatureCollection","features":[
            {"type":"Feature","geometry":{"type":"Point","coordinates":[14.4114,50.0865]},
             "properties":{"name":"Charles Bridge","name_preferred":"Karlův most","full_address":"Karlův most, Prague",
               "place_formatted":"Prague, Czechia","coordinates":{"longitude":14.41141,"latitude":50.08651}}},
            {"type":"Feature","geometry":{"type":"Point","coordinates":[-0.1276,51.5072]},
             "properties":{"full_address":"10 Downing St, London"}}]})")
            << false
            << Results{result("Karlův most", "Karlův most, Prague", 50.08651, 14.41141),
                       result("10 Downing St, London", std::nullopt, 51.5072, -0.1276)};
        // The name is trimmed. Without a full_address, the subtitle falls back to place_formatted.
        // lat/lng given as text are read as numbers.
        QTest::newRow("properties win over geometry; lat/lng spellings")
            << QByteArray(R"({"features":[{"geometry":{"coordinates":[1,2]},
                 "properties":{"name":" Spot ","place_formatted":"Town","coordinates":{"lat":"48.1","lng":"11.5"}}}]})")
            << false << Results{result("Spot", "Town", 48.1, 11.5)};
        QTest::newRow("lon spelling") << QByteArray(R"({"features":[{"properties":{"name":"A",
                 "coordinates":{"lat":1.5,"lon":2.5}}}]})")
                                      << false << Results{result("A", std::nullopt, 1.5, 2.5)};
        // A feature is skipped when it has no coordinates at all, only a latitude, a one-number
        // geometry, or is not an object at all. Only "Kept" survives, read from its geometry as
        // latitude 4, longitude 3.
        QTest::newRow("no coordinates anywhere is skipped")
            << QByteArray(R"({"features":[{"properties":{"name":"Nowhere"}},
                 {"properties":{"name":"Half","coordinates":{"latitude":1}},"geometry":{"coordinates":[5]}},
                 "not a feature", 7, null,
                 {"properties":{"name":"Kept"},"geometry":{"coordinates":[3,4]}}]})")
            << false << Results{result("Kept", std::nullopt, 4, 3)};
        // When every name field is blank after trimming, the fixed name "Address result" is used.
        QTest::newRow("blank names") << QByteArray(
                                            R"({"features":[{"properties":{"name":"  ","name_preferred":"",
                 "full_address":"   "},"geometry":{"coordinates":[3,4]}}]})")
                                     << false << Results{result("Address result", std::nullopt, 4, 3)};
        // Properties that are an array are ignored. A three-number geometry uses its first two
        // numbers.
        QTest::newRow("properties not an object")
            << QByteArray(R"({"features":[{"properties":[1,2],
                 "geometry":{"coordinates":[3,4,100]}}]})")
            << false << Results{result("Address result", std::nullopt, 4, 3)};
        // Missing, empty or non-list features give no results, not a failure.
        QTest::newRow("empty features")
            << QByteArray(R"({"type":"FeatureCollection","features":[]})") << false << Results{};
        QTest::newRow("features not a list") << QByteArray(R"({"features":{"a":1}})") << false << Results{};
        QTest::newRow("no features") << QByteArray(R"({"message":"ok"})") << false << Results{};
        // A top-level value that is not a JSON object, text that is not JSON, a cut-off body and
        // an empty body all fail the search.
        QTest::newRow("not an object") << QByteArray(R"([{"features":[]}])") << true << Results{};
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>") << true << Results{};
        QTest::newRow("truncated") << QByteArray(R"({"features":[{"properties":)") << true << Results{};
        QTest::newRow("empty body") << QByteArray() << true << Results{};
        // One coordinate text that is not a number fails the whole answer, even though the first
        // feature could be read.
        QTest::newRow("a coordinate text that is no number fails all")
            << QByteArray(R"({"features":[{"geometry":{"coordinates":[3,4]}},
                 {"properties":{"coordinates":{"latitude":"north","longitude":"1"}}}]})")
            << true << Results{};
    }
    void recordedAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(Results, results);
        // Catching PlaceSearchFormatError tells an answer that failed apart from one that was read
        // with no results.
        try {
            const Results parsed = GroupInspectorIrlProposalPickerProbe::parseResults(body);
            QVERIFY2(!fails, "the answer should have failed the search");
            QCOMPARE(parsed, results);
        } catch (const PlaceSearchFormatError &) {
            QVERIFY2(fails, "the answer should have been read");
        }
    }

    void theServersOwnAnswerIsRead() {
        ServerProcess server;
        QVERIFY(server.start());
        // With no current location, the proximity is taken from the map centre 50.08, 14.42.
        // "local" is used as the access token.
        const QUrl url = GroupInspectorIrlProposalPickerProbe::searchUrl(
            server.origin().toString(), QStringLiteral("Charles Bri"), QStringLiteral("local"), std::nullopt,
            LatLng{50.08, 14.42});
        // server.get expects the path and query only, so the origin is removed from the front of
        // the URL by its length.
        const HttpReply reply =
            server.get(url.toString(QUrl::FullyEncoded).mid(server.origin().toString().size()));
        QCOMPARE(reply.status, 200);
        const Results parsed = GroupInspectorIrlProposalPickerProbe::parseResults(reply.body);
        QVERIFY(!parsed.isEmpty());
        QCOMPARE(parsed.first().name, QStringLiteral("Charles Bridge"));
        QCOMPARE(parsed.first().subtitle,
                 std::optional<QString>(QStringLiteral("Charles Bridge, Prague, Czechia")));
        // The server's point is read exactly as the parser returns it, with no rounding.
        QCOMPARE(parsed.first().location, (LatLng{50.0865, 14.4114}));
    }
};

QTEST_MAIN(TestPlaceSearch)
#include "tst_place_search.moc"
