// The IRL map in real windows against a real zelvora-server: a member proposes a real-life hop by
// searching a place, choosing it and moving the pin with a click on the map; and on the running
// hop's map a member who shares their position appears and moves as they move.

#include "core/theme.h"
#include "inspector/groupinspectorscreen.h"
#include "map/groupinspectorirlproposalpicker.h"
#include "preferencesstore.h"
#include "securekeystore.h"
#include "serverharness.h"
#include "uiharness.h"

#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

bool near(const QVariant &position, double latitude, double longitude, double tolerance = 1e-7) {
    const QVariantMap map = position.toMap();
    return std::abs(map.value("latitude").toDouble() - latitude) <= tolerance &&
           std::abs(map.value("longitude").toDouble() - longitude) <= tolerance;
}

} // namespace

class TestUiMap : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true); // the tile cache goes to a test folder
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
        Theme::loadFonts();
        QVERIFY(m_server.start());
    }

    void proposeAnIrlHopBySearchingAPlaceAndClickingTheMap() {
        UiApp a(m_server.origin());
        QVERIFY(a.waitForGroupsScreen());
        Member bob = signUp(m_server, QStringLiteral("Bob"));
        const Group group = sync(a.services()->client()->group.createGroup(QStringLiteral("Walkers")));
        sync(bob.client->group.joinGroup(group.code));
        QVERIFY(a.click(QStringLiteral("groupCell0"), 20000));
        QVERIFY(showsStage(a, QStringLiteral("Propose Hop")));
        GroupInspectorScreenState *page = inspectorOf(a);
        QVERIFY(page);

        // IRL: the picker shows, and proposing waits for a pin.
        QVERIFY(a.click(QStringLiteral("irlSwitch")));
        QTRY_COMPARE_WITH_TIMEOUT(propertyOf(a, "action_propose", "title").toString(),
                                  QStringLiteral("Drop Destination Pin"), kRefreshMs);
        QQuickItem *field = a.waitForItem(QStringLiteral("placeSearchField"));
        QVERIFY(field);
        a.scrollIntoView(field);
        QVERIFY(a.click(QStringLiteral("placeSearchField")));
        a.type(QStringLiteral("Charles Bri"));
        a.press(Qt::Key_Return);
        QQuickItem *first = a.waitForItem(QStringLiteral("placeResult_0"));
        QVERIFY(first);
        QVERIFY(a.showsText(QStringLiteral("Charles Bridge")));
        QVERIFY(a.showsText(QStringLiteral("Charles Bridge, Prague, Czechia")));

        // Choosing it drops the pin there and centres the map on it.
        QVERIFY(a.click(QStringLiteral("placeResult_0")));
        QTRY_VERIFY(near(page->irlDestination(), 50.0865, 14.4114));
        QVERIFY(near(page->mapCameraCenter(), 50.0865, 14.4114));
        QCOMPARE(textOf(field), QStringLiteral("Charles Bridge"));
        QVERIFY(a.waitUntilGone(QStringLiteral("placeResult_0")));
        QQuickItem *tiles = a.waitForItem(QStringLiteral("irlMapTiles"));
        QVERIFY(tiles);
        QTRY_COMPARE(tiles->property("zoom").toDouble(), 17.2);
        QVERIFY(a.waitForItem(QStringLiteral("irlMapDestinationPin")));
        QTRY_COMPARE_WITH_TIMEOUT(tiles->property("sourceState").toString(), QStringLiteral("ready"), 10000);

        // A click on the map moves the pin to the clicked spot.
        a.scrollIntoView(tiles);
        QTRY_VERIFY(a.waitForFrame());
        const QPointF spot(tiles->width() / 2 + 60, tiles->height() / 2 + 40);
        QVariantMap expected;
        QVERIFY(QMetaObject::invokeMethod(tiles, "coordinateAt", Q_RETURN_ARG(QVariantMap, expected),
                                          Q_ARG(double, spot.x()), Q_ARG(double, spot.y())));
        QTest::mouseClick(a.window(), Qt::LeftButton, Qt::NoModifier, tiles->mapToScene(spot).toPoint());
        const double latitude = expected.value("latitude").toDouble();
        const double longitude = expected.value("longitude").toDouble();
        QTRY_VERIFY(near(page->irlDestination(), latitude, longitude, 1e-4));
        QVERIFY(!near(page->irlDestination(), 50.0865, 14.4114, 1e-5)); // it did move
        const QVariantMap pin = page->irlDestination().toMap();
        QTRY_COMPARE(propertyOf(a, "action_propose", "title").toString(), QStringLiteral("Propose"));
        snapshot(a, QStringLiteral("map-proposal"), 1500); // tiles arrive

        // The proposal carries the pin.
        QQuickItem *propose = a.waitForItem(QStringLiteral("action_propose"));
        a.scrollIntoView(propose);
        QVERIFY(a.click(QStringLiteral("action_propose")));
        QVERIFY(showsStage(a, QStringLiteral("Confirm Hop")));
        const QList<Group> bobs = sync(bob.client->group.getGroups());
        const HopSession hop = bobs.constFirst().hopSessions->constLast();
        QCOMPARE(hop.isIrl, std::optional<bool>(true));
        QVERIFY(std::abs(*hop.destinationLatitude - pin.value("latitude").toDouble()) < 1e-9);
        QVERIFY(std::abs(*hop.destinationLongitude - pin.value("longitude").toDouble()) < 1e-9);
        // The confirmation card shows the pin on its map.
        QVERIFY(a.waitForItem(QStringLiteral("irlActionMap")));
    }

    void aMemberSharingTheirPositionMovesOnTheMap() {
        qputenv("ZELVORA_SIMULATED_ROUTE", "50.0878,14.4205;50.0878,14.4205");
        UiApp a(m_server.origin());
        qunsetenv("ZELVORA_SIMULATED_ROUTE");
        QVERIFY(a.waitForGroupsScreen());
        sync(a.services()->client()->user.changeUserFullName(QStringLiteral("Ann")));
        Member bob = signUp(m_server, QStringLiteral("Bob"));
        Member cleo = signUp(m_server, QStringLiteral("Cleo"));
        const Group group = sync(a.services()->client()->group.createGroup(QStringLiteral("Old Town")));
        sync(bob.client->group.joinGroup(group.code));
        sync(cleo.client->group.joinGroup(group.code));
        const Group planned = sync(a.services()->client()->group.createNewHopSession(
            *group.id, serverNow(m_server) + hours(1), QStringLiteral("Coffee"), true, std::nullopt, 50.0865,
            14.4114));
        sync(bob.client->group.confirmProposedTime(*planned.hopSessions->constLast().id));

        QVERIFY(a.click(QStringLiteral("groupCell0"), 20000));
        QVERIFY(showsStage(a, QStringLiteral("Zelvora\nApproaching")));
        QQuickItem *map = a.waitForItem(QStringLiteral("irlActionMap"));
        QVERIFY(map);
        a.scrollIntoView(map);

        // Bob shares his position: he appears on Ann's map.
        sync(bob.client->group.updateGroupUserLocation(*group.id, true, 50.0872, 14.4125));
        // Markers are drawn anew when someone moves: find Bob's each time.
        const auto bobAt = [&] {
            QQuickItem *marker = a.item(QStringLiteral("irlMapParticipant_Bob"));
            return marker ? marker->mapToScene(QPointF(0, 0)) : QPointF(-1e6, -1e6);
        };
        QVERIFY(a.waitForItem(QStringLiteral("irlMapParticipant_Bob"), kRefreshMs));
        QVERIFY(!a.item(QStringLiteral("irlMapParticipant_Cleo"))); // Cleo does not share
        QVERIFY(a.waitForItem(QStringLiteral("irlMapPerson_Cleo")));
        const QPointF before = bobAt();

        // He walks east: his marker follows on Ann's map.
        sync(bob.client->group.updateGroupUserLocation(*group.id, true, 50.0872, 14.4140));
        QTRY_VERIFY_WITH_TIMEOUT(bobAt().x() > before.x() + 20, kRefreshMs);
        QVERIFY(std::abs(bobAt().y() - before.y()) < 2);

        // "Include everyone" frames the pin, Bob and Ann.
        QVERIFY(a.click(QStringLiteral("irlMapMode_includeEveryone")));
        QQuickItem *tiles = nullptr;
        for (QQuickItem *item : map->findChildren<QQuickItem *>())
            if (item->objectName() == QLatin1String("irlMapTiles"))
                tiles = item;
        QVERIFY(tiles);
        QTRY_VERIFY(tiles->property("zoom").toDouble() < 15.6);
        snapshot(a, QStringLiteral("map-live"), 1500);
    }

private:
    ServerProcess m_server;
};

QTEST_MAIN(TestUiMap)
#include "tst_ui_map.moc"
