// LocationProvider without a server: the same-point tolerance, the alerts of each refusal and
// where their Yes leads, one reading shared by concurrent callers, and a failed server update
// that ends sharing (every server call here fails: the client points at a closed port), and the
// tree's provider over the simulated route of the settings.

#include "appservicesfixture.h"
#include "core/apptree.h"
#include "locationtestsupport.h"
#include "providers/groupprovider.h"
#include "providers/locationprovider.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using platform::LocationPermission;

namespace zelvora {
/// The provider's point comparison.
class LocationProviderProbe {
public:
    // Forwards both arguments unchanged to LocationProvider::_isSamePoint, so the tolerance table
    // can call the comparison without a running provider.
    static bool isSamePoint(const std::optional<LatLng> &a, const LatLng &b) {
        return LocationProvider::_isSamePoint(a, b);
    }
};
} // namespace zelvora

namespace {

// Builds a group with only an id and a name set; every test here passes 7.
Group groupWithId(qint64 id) {
    Group group;
    group.id = id;
    group.name = QStringLiteral("Hikers");
    return group;
}

// Builds a member whose sharing flag is on; trackingFollowsTheMembersFlagAndTheHop clears it to
// get the member who does not share.
GroupUser sharingMember(qint64 id) {
    GroupUser member;
    member.id = id;
    member.isLocationSharingEnabled = true;
    return member;
}

/// A provider over scripted services and a GroupProvider whose calls all fail.
struct Fixture {
    // The initializers depend on the order the fields are declared in, not on their order here:
    // services, ui and phoenix are built before groups, and location and clock before provider.
    // Moving a field below its user would pass a member to a constructor before that member is
    // built.
    Fixture()
        : services(memoryAppServices())
        , groups(services.client(), &phoenix, ui.services())
        , provider(&location, ui.services(), &clock) {}
    AppServices services;
    AnsweringUi ui;
    PhoenixProvider phoenix;
    GroupProvider groups;
    GatedLocationService location;
    platform::ManualClock clock;
    LocationProvider provider;
    // A bare QObject passed as the screen argument of every sharing and tracking call.
    QObject screen;
};

} // namespace

class TestLocationProvider : public QObject {
    Q_OBJECT

private slots:
    // Each row is an offset from one base point in degrees. "just inside" at 0.0000099 on both
    // axes counts as the same point, and 0.00002 on a single axis does not. The tolerance
    // therefore lies between those values on each axis. The half-step row, with opposite signs,
    // shows that only the size of each difference counts.
    void samePointTolerance_data() {
        QTest::addColumn<double>("dLat");
        QTest::addColumn<double>("dLon");
        QTest::addColumn<bool>("same");
        QTest::newRow("identical") << 0.0 << 0.0 << true;
        QTest::newRow("half a step both ways") << 0.000005 << -0.000005 << true;
        QTest::newRow("just inside") << 0.0000099 << 0.0000099 << true;
        QTest::newRow("latitude beyond") << 0.00002 << 0.0 << false;
        QTest::newRow("longitude beyond") << 0.0 << -0.00002 << false;
        QTest::newRow("far") << 1.0 << 1.0 << false;
    }
    void samePointTolerance() {
        QFETCH(double, dLat);
        QFETCH(double, dLon);
        QFETCH(bool, same);
        const LatLng base{50.08, 14.42};
        QCOMPARE(
            LocationProviderProbe::isSamePoint(base, LatLng{base.latitude + dLat, base.longitude + dLon}),
            same);
        // An empty current point never matches, so the first reading always counts as a move.
        QVERIFY(!LocationProviderProbe::isSamePoint(std::nullopt, base));

        // Listeners hear of a move only beyond the tolerance.
        Fixture f;
        QSignalSpy changed(&f.provider, &LocationProvider::currentLocationChanged);
        f.provider.applyCurrentLocation(at(base.latitude, base.longitude));
        f.provider.applyCurrentLocation(at(base.latitude + dLat, base.longitude + dLon));
        // When the second point is the same, the second apply is dropped completely. Only the
        // first signal fires, and the stored point keeps the base values instead of taking the
        // nearby ones.
        QCOMPARE(changed.count(), same ? 1 : 2);
        QCOMPARE(f.provider.currentLocation()->latitude, same ? base.latitude : base.latitude + dLat);
        // currentPosition exposes the same stored point as a variant map, read here by its
        // "longitude" key.
        QCOMPARE(f.provider.currentPosition().toMap().value("longitude").toDouble(),
                 same ? base.longitude : base.longitude + dLon);
    }

    // Permissions are stored as ints and cast back in the test, so the table needs no metatype for
    // LocationPermission. permission is the state before asking and afterRequest is the state the
    // service reports after a request. The last three columns are the expected numbers of
    // permission requests, location-settings opens and app-settings opens. For example, "denied
    // again when asked" makes one request, stays denied, and Yes then opens the app settings.
    void refusalsAlertAndSendNothing_data() {
        QTest::addColumn<bool>("serviceOn");
        QTest::addColumn<int>("permission");
        QTest::addColumn<int>("afterRequest");
        QTest::addColumn<bool>("readingFails");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("locationSettings");
        QTest::addColumn<int>("appSettings");
        const int denied = int(LocationPermission::Denied);
        const int deniedForGood = int(LocationPermission::DeniedForever);
        const int granted = int(LocationPermission::WhileInUse);
        QTest::newRow("service off") << false << granted << granted << false << "Location Disabled" << 0 << 1
                                     << 0;
        QTest::newRow("denied for good")
            << true << deniedForGood << deniedForGood << false << "Location Permission Needed" << 0 << 0 << 1;
        QTest::newRow("denied again when asked")
            << true << denied << denied << false << "Location Permission Needed" << 1 << 0 << 1;
        QTest::newRow("reading fails")
            << true << granted << granted << true << "Location Error" << 0 << 0 << 0;
    }
    void refusalsAlertAndSendNothing() {
        QFETCH(bool, serviceOn);
        QFETCH(int, permission);
        QFETCH(int, afterRequest);
        QFETCH(bool, readingFails);
        QFETCH(QString, title);
        QFETCH(int, requests);
        QFETCH(int, locationSettings);
        QFETCH(int, appSettings);
        Fixture f;
        f.location.serviceEnabled = serviceOn;
        f.location.permission = LocationPermission(permission);
        f.location.permissionAfterRequest = LocationPermission(afterRequest);
        if (readingFails)
            f.location.nextReadingError =
                platform::LocationError(QStringLiteral("timeout"), QStringLiteral("late"));
        f.ui.chooseAnswer = 1; // Yes

        // The sharing task is run to its end in one call; each refusal must stop it before any
        // server call is made.
        QCOMPARE(finish(f.provider.setLocationSharing(&f.screen, true, groupWithId(7), &f.groups, 3)),
                 QString());
        // One alert: had anything reached the (unreachable) server, a connection error would follow.
        QCOMPARE(f.ui.alertTitles(), QStringList{title});
        // The No/Yes order is checked only when the alert offered choices.
        if (!f.ui.choiceButtons.isEmpty())
            QCOMPARE(f.ui.choiceButtons.first(), (QStringList{"No", "Yes"}));
        QCOMPARE(f.location.permissionRequests, requests);
        QCOMPARE(f.location.locationSettingsOpened, locationSettings);
        QCOMPARE(f.location.appSettingsOpened, appSettings);
        QVERIFY(!f.provider.isStreaming());
        QVERIFY(!f.provider.currentLocation());

        // An automatic read explains nothing.
        f.ui.alerts.clear();
        // With the same gate still in place, a read that is not asked to show errors returns
        // nothing and raises no alert.
        QVERIFY(!value(f.provider.resolveCurrentPosition(false)).has_value());
        QVERIFY(f.ui.alerts.isEmpty());
    }

    // holdReadings keeps every reading waiting until open() is called, so both callers are waiting
    // at the same time.
    void concurrentReadersShareOneReading() {
        Fixture f;
        f.location.holdReadings = true;
        f.location.nextPosition = at(50.1, 14.4);
        std::optional<platform::GeoPosition> first, second;
        // readInto lives until the end of the test, so the coroutines can keep using the reference
        // to f that it captured. The pointer `out` receives each caller's result.
        auto readInto = [&f](bool showErrors, std::optional<platform::GeoPosition> *out) -> QCoro::Task<> {
            *out = co_await f.provider.resolveCurrentPosition(showErrors);
        };
        QCoro::Task<> a = readInto(true, &first);
        QCoro::Task<> b = readInto(false, &second);
        // Both tasks have started and are waiting, yet no reading has gone through before open().
        QCOMPARE(f.location.readings, 0);
        f.location.open();
        QCoro::waitFor(std::move(a));
        QCoro::waitFor(std::move(b));
        // A single reading answers both callers, even though only the first of them asked for
        // errors to be shown.
        QCOMPARE(f.location.readings, 1);
        QVERIFY(first && second);
        QCOMPARE(second->latitude, 50.1);

        // Once it is over the next caller reads afresh.
        f.location.holdReadings = false;
        f.location.nextPosition = at(50.2, 14.4);
        // After the shared reading has finished, a new call starts its own reading: the count
        // rises to 2 and the new latitude comes back.
        QCOMPARE(value(f.provider.resolveCurrentPosition(true))->latitude, 50.2);
        QCOMPARE(f.location.readings, 2);
    }

    void secondSharingRequestWhileOneRunsIsDropped() {
        Fixture f;
        f.location.holdReadings = true;
        // This task stops at the held reading, so it is still running while the second request
        // arrives.
        QCoro::Task<> running = f.provider.setLocationSharing(&f.screen, true, groupWithId(7), &f.groups, 3);
        // The second request for the same group finishes at once, without waiting for the held
        // reading.
        QCOMPARE(finish(f.provider.setLocationSharing(&f.screen, true, groupWithId(7), &f.groups, 3)),
                 QString());
        f.location.open();
        QCOMPARE(finish(std::move(running)), QString());
        // One reading in total proves the dropped request never read a position.
        QCOMPARE(f.location.readings, 1);
        // The one update failed loudly: sharing is off again and nothing streams.
        QCOMPARE(f.ui.alertTitles(), QStringList{"Connection error"});
        QVERIFY(!f.provider.sharingWanted());
        QVERIFY(!f.provider.isStreaming());
    }

    void failedStreamUpdateEndsSharingSilently() {
        Fixture f;
        LogCapture log;
        f.location.nextPosition = at(50.1, 14.4);
        f.provider.syncLocationTracking(&f.screen, sharingMember(3), groupWithId(7), &f.groups, true);
        QVERIFY(f.provider.sharingWanted());
        // QTRY_VERIFY turns the event loop until the failed update has switched sharing off.
        QTRY_VERIFY(!f.provider.sharingWanted());
        QVERIFY(!f.provider.isStreaming());
        // After the failure nothing remains to resume: no resume target is kept and every location
        // subscription is released.
        QVERIFY(!f.provider.hasResumeTarget());
        QCOMPARE(f.location.activeSubscriptions(), 0);
        QVERIFY(f.ui.alerts.isEmpty());
        // The position read before the failed update is still kept.
        QCOMPARE(f.provider.currentLocation(), std::optional<LatLng>(LatLng{50.1, 14.4}));
    }

    void aSimulatedRouteSettingDrivesTheTreesPositions() {
        AppSettings settings;
        // Port 1 on the local host gives this tree's client a server it cannot reach.
        settings.serverUrl = QStringLiteral("http://127.0.0.1:1/");
        // The route is a list of "latitude,longitude" points separated by semicolons; the first
        // reading is expected at the first point.
        settings.simulatedRoute = QStringLiteral("48.2,16.37;48.21,16.38");
        AppServices services(settings, std::make_unique<platform::MemorySecureKeyStore>(),
                             std::make_unique<platform::MemoryPreferencesStore>(), nullptr);
        AppTree tree(&services, 1);
        // Two calls return the same pointer, so the tree hands out one provider rather than
        // creating one per call.
        QVERIFY(tree.locationProvider() == tree.locationProvider());
        // Even without a server or a platform service, the read returns 48.2, 16.37, the first
        // point of the route.
        const auto position = value(tree.locationProvider()->resolveCurrentPosition(false));
        QVERIFY(position.has_value());
        QCOMPARE(position->latitude, 48.2);
        QCOMPARE(position->longitude, 16.37);
    }

    // Neither call starts sharing. The first has the member's flag off. The second has the flag on
    // but passes false as the last argument. No position is even read.
    void trackingFollowsTheMembersFlagAndTheHop() {
        Fixture f;
        GroupUser notSharing = sharingMember(3);
        notSharing.isLocationSharingEnabled = false;
        f.provider.syncLocationTracking(&f.screen, notSharing, groupWithId(7), &f.groups, true);
        f.provider.syncLocationTracking(&f.screen, sharingMember(3), groupWithId(7), &f.groups, false);
        QVERIFY(!f.provider.sharingWanted());
        QCOMPARE(f.location.readings, 0);
    }
};

QTEST_MAIN(TestLocationProvider)
#include "tst_location_provider.moc"
