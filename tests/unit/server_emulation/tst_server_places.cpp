// The emulated place search: the bundled gazetteer, ranking, the response shape the client reads
// and the refusals.

#include "testserver.h"

#include "emulation/placesearch.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

using namespace zelvora::server::emulation;

namespace {

// Builds a request path for the forward search endpoint. The test token always comes first, and
// the caller's query text is appended unchanged, so the caller must percent-encode it. For
// example, search("q=sao%20paulo") yields
// "/search/searchbox/v1/forward?access_token=<token>&q=sao%20paulo".
QString search(const QString &query) {
    return QStringLiteral("/search/searchbox/v1/forward?access_token=%1&%2")
        .arg(QLatin1String(TestServer::placeSearchToken), query);
}

} // namespace

// Most slots talk over HTTP to one server started in initTestCase. gazetteerIsSound reads the
// parsed data straight from the emulation object. anyTokenWhenNoneIsConfigured starts its own
// server with altered settings.
class TestPlaces : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and shared by every slot that uses it, so state from one slot
    // is visible to later ones.
    std::unique_ptr<TestServer> m_server;

private slots:
    // QtTest runs this before the first test function. If the server is not running, the failed
    // QVERIFY aborts initialisation and no test function runs.
    void initTestCase() {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
    }

    // Checks the bundled place list in memory, not through a request. It needs at least 300
    // entries with no duplicate ids, and each country code must be two lowercase characters.
    void gazetteerIsSound() {
        const QList<Place> &places = m_server->emulation().placeSearch().gazetteer().places();
        QVERIFY(places.size() >= 300);
        QSet<QString> ids;
        for (const Place &p : places) {
            QVERIFY2(!ids.contains(p.id), qPrintable(p.name));
            ids.insert(p.id);
            QVERIFY2(p.countryCode.size() == 2 && p.countryCode == p.countryCode.toLower(),
                     qPrintable(p.name));
            // Entries of feature type "place" must have a positive population. Every other feature
            // type needs a non-empty category instead.
            QVERIFY2(p.featureType == "place" ? p.population > 0 : !p.category.isEmpty(), qPrintable(p.name));
        }
        // Latitude and longitude in the right columns, with the right signs.
        struct Known {
            const char *name;
            double latitude, longitude;
        };
        // Two cities lie south of the equator and two west of Greenwich. If the latitude and
        // longitude columns were swapped or a sign were dropped, at least one check would miss by
        // far more than the 0.1-degree tolerance. Swapped columns would put Sydney's latitude at
        // 151.21, for instance.
        const Known known[] = {{"Prague", 50.08, 14.44},
                               {"Sydney", -33.87, 151.21},
                               {"New York", 40.71, -74.01},
                               {"Buenos Aires", -34.60, -58.38}};
        for (const Known &k : known) {
            // The first entry with exactly this name is the one checked.
            const auto it =
                std::find_if(places.begin(), places.end(), [&](const Place &p) { return p.name == k.name; });
            QVERIFY(it != places.end());
            QVERIFY2(std::abs(it->latitude - k.latitude) < 0.1 && std::abs(it->longitude - k.longitude) < 0.1,
                     k.name);
        }
    }

    // parse reports problems as a list, and an empty list means the text was accepted. The first
    // row has ten comma-separated fields, the last of them empty.
    void malformedGazetteerIsRefused() {
        Gazetteer gazetteer;
        // A well-formed row must produce no problems, so the two refusals below are caused only by
        // what differs in them.
        QVERIFY(gazetteer.parse("Prague,place,,Prague,Czechia,cz,50.0755,14.4378,1300000,\n").isEmpty());
        // Puts 150 in the latitude column, outside the range of -90 to 90.
        QVERIFY(!gazetteer.parse("Prague,place,,Prague,Czechia,cz,150.0,14.4,1,\n").isEmpty());
        // The row stops after the latitude, so it has seven fields instead of ten.
        QVERIFY(!gazetteer.parse("Prague,place,,Prague,Czechia,cz,50.0755\n").isEmpty());
    }

    // The "first" column is the full_address of the top-ranked feature. Auto-completion is on
    // unless the request turns it off, which is why the partial word "prag" still finds Prague
    // here.
    void ranking_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("first"); // name, then ", " and the place's formatted rest
        QTest::newRow("exact") << "q=Prague"
                               << "Prague, Czechia";
        QTest::newRow("while typing") << "q=prag"
                                      << "Prague, Czechia";
        // The query has no accents but must match "São Paulo", so accented letters are compared in
        // their unaccented form.
        QTest::newRow("accents folded") << "q=sao%20paulo"
                                        << "São Paulo, Brazil";
        QTest::newRow("the big one by default") << "q=Paris"
                                                << "Paris, Île-de-France, France";
        // Proximity is given as longitude, then latitude, just as in responseShape. A point in
        // Texas makes the Texas Paris outrank the French one that wins without proximity.
        QTest::newRow("the near one with proximity") << "q=Paris&proximity=-96.797,32.7767"
                                                     << "Paris, Texas, United States";
        QTest::newRow("near among equals") << "q=springfield&proximity=-71.0589,42.3601"
                                           << "Springfield, Massachusetts, United States";
        QTest::newRow("landmark") << "q=eiffel"
                                  << "Eiffel Tower, Paris, Île-de-France, France";
        QTest::newRow("words in any order") << "q=castle%20prague"
                                            << "Prague Castle, Prague, Czechia";
        // "prague" does not occur in the landmark's name, so the words may also match the
        // formatted rest of the place.
        QTest::newRow("by its city") << "q=charles%20bridge%20prague"
                                     << "Charles Bridge, Prague, Czechia";
    }
    // Only the top feature is compared. Ties or order further down the list are not checked.
    void ranking() {
        QFETCH(QString, query);
        QFETCH(QString, first);
        const Reply reply = m_server->get(search(query));
        QCOMPARE(reply.status, 200);
        const QJsonObject feature = reply.json().value("features").toArray().first().toObject();
        QCOMPARE(feature.value("properties").toObject().value("full_address").toString(), first);
    }

    // "san" matches more than ten places, so the result is capped at 10 when no limit is sent, and
    // limit=3 trims it further. An unmatched query returns an empty features array rather than an
    // error.
    void limitAndNoMatch() {
        QCOMPARE(m_server->get(search("q=san&limit=3")).json().value("features").toArray().size(), 3);
        QCOMPARE(m_server->get(search("q=san")).json().value("features").toArray().size(), 10);
        QCOMPARE(m_server->get(search("q=zzqxv")).json().value("features").toArray().size(), 0);
        // Without auto-completion a partial word finds nothing.
        QCOMPARE(
            m_server->get(search("q=prag&auto_complete=false")).json().value("features").toArray().size(), 0);
    }

    // Sends the parameters the client sends, including the types filter and a proximity point near
    // Prague. It then checks every field the client reads from the top feature.
    void responseShape() {
        // The request exactly as the client sends it.
        const Reply reply = m_server->get(search(
            "q=Wenceslas%20Square&limit=8&auto_complete=true&types=poi,address&proximity=14.4378,50.0755"));
        const QJsonObject body = reply.json();
        QCOMPARE(body.value("type").toString(), QStringLiteral("FeatureCollection"));
        QVERIFY(!body.value("attribution").toString().isEmpty());
        const QJsonObject feature = body.value("features").toArray().first().toObject();
        QCOMPARE(feature.value("type").toString(), QStringLiteral("Feature"));
        const QJsonObject geometry = feature.value("geometry").toObject();
        QCOMPARE(geometry.value("type").toString(), QStringLiteral("Point"));
        const QJsonObject properties = feature.value("properties").toObject();
        const QJsonObject coordinates = properties.value("coordinates").toObject();
        // The geometry uses GeoJSON order, longitude then latitude, and must repeat the
        // properties' coordinates exactly. QCOMPARE on doubles compares them fuzzily.
        QCOMPARE(geometry.value("coordinates").toArray().at(0).toDouble(),
                 coordinates.value("longitude").toDouble());
        QCOMPARE(geometry.value("coordinates").toArray().at(1).toDouble(),
                 coordinates.value("latitude").toDouble());
        // 50.0813 is the square's own latitude, which is different from the 50.0755 proximity
        // point, so the value comes from the stored place and not from the request.
        QCOMPARE(coordinates.value("latitude").toDouble(), 50.0813);
        QCOMPARE(properties.value("name").toString(), QStringLiteral("Wenceslas Square"));
        QCOMPARE(properties.value("name_preferred").toString(), QStringLiteral("Wenceslas Square"));
        QCOMPARE(properties.value("place_formatted").toString(), QStringLiteral("Prague, Czechia"));
        QCOMPARE(properties.value("feature_type").toString(), QStringLiteral("poi"));
        QCOMPARE(properties.value("context")
                     .toObject()
                     .value("country")
                     .toObject()
                     .value("country_code")
                     .toString(),
                 QStringLiteral("cz"));
        QVERIFY(!properties.value("mapbox_id").toString().isEmpty());
    }

    // Rows hold complete paths. The two token rows build them by hand so that a foreign token or
    // no token is sent; the others use search() and so carry the valid token.
    void refusals_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong token") << "/search/searchbox/v1/forward?q=Prague&access_token=pk.other" << 401;
        QTest::newRow("no token") << "/search/searchbox/v1/forward?q=Prague" << 401;
        QTest::newRow("no q") << search("limit=2") << 400;
        QTest::newRow("blank q") << search("q=%20%20") << 400;
        // 257 characters is over the accepted length for q.
        QTest::newRow("q too long") << search("q=" + QString(257, u'a')) << 400;
        QTest::newRow("limit 0") << search("q=a&limit=0") << 400;
        QTest::newRow("limit 11") << search("q=a&limit=11") << 400;
        QTest::newRow("limit not a number") << search("q=a&limit=ten") << 400;
        QTest::newRow("proximity not numbers") << search("q=a&proximity=x,y") << 400;
        // A longitude of 200 is outside -180 to 180.
        QTest::newRow("proximity out of range") << search("q=a&proximity=200,10") << 400;
        // The literal "ip" is accepted as a proximity value and does not count as malformed
        // coordinates.
        QTest::newRow("proximity ip") << search("q=a&proximity=ip") << 200;
    }
    // A 401 must carry exactly the fixed message object. A 400 only needs some non-empty message.
    void refusals() {
        QFETCH(QString, query);
        QFETCH(int, status);
        const Reply reply = m_server->get(query);
        QCOMPARE(reply.status, status);
        if (status == 401)
            QCOMPARE(reply.json(), (QJsonObject{{"message", "Not Authorized - Invalid Token"}}));
        if (status == 400)
            QVERIFY(!reply.json().value("message").toString().isEmpty());
    }

    // Clearing placeSearchToken before the server starts makes any non-empty token acceptable. An
    // empty access_token is still refused, as the second request shows.
    void anyTokenWhenNoneIsConfigured() {
        TestServer open([](zelvora::server::ServerSettings &s) { s.placeSearchToken.clear(); });
        QCOMPARE(open.get("/search/searchbox/v1/forward?q=Prague&access_token=anything").status, 200);
        QCOMPARE(open.get("/search/searchbox/v1/forward?q=Prague&access_token=").status, 401);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPlaces)
#include "tst_server_places.moc"
