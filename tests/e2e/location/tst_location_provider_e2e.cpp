// LocationProvider against a real zelvora-server: switching sharing on stores the member's
// position, stream positions reach the server at most once every 8 seconds, a stream cut while
// sharing is still wanted restarts when the app comes back to the foreground, and a refused
// update stops the stream for good.

#include "locationtestsupport.h"
#include "providers/groupprovider.h"
#include "providers/locationprovider.h"
#include "serverharness.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace zelvora {
/// Stops the stream as the inspector does when its page closes.
class LocationProviderProbe {
public:
    static void stopLocationStream(LocationProvider &p) { p._stopLocationStreamInternal(); }
};
} // namespace zelvora

namespace {

/// A member of an in-person hop that another member planned and the first confirmed (the
/// server takes positions only then), with a provider of their own.
struct Sharing {
    Sharing(Member &planner, Member &m)
        : member(m)
        , groups(m.client.get(), &phoenix, ui.services())
        , provider(&location, ui.services(), &clock) {
        const Group created = QCoro::waitFor(planner.client->group.createGroup(QStringLiteral("Trail")));
        QCoro::waitFor(m.client->group.joinGroup(created.code));
        const Instant soon =
            Instant(duration_cast<microseconds>(system_clock::now().time_since_epoch())) + hours(1);
        const Group planned = QCoro::waitFor(planner.client->group.createNewHopSession(
            *created.id, soon, QStringLiteral("Walk"), true, std::nullopt, 50.0, 14.0));
        hopId = *planned.hopSessions->last().id;
        QCoro::waitFor(m.client->group.confirmProposedTime(hopId));
        if (value(groups.getGroups(&screen, true)))
            group = groups.groups()->constFirst();
    }
    /// The member's row as the server stores it now.
    GroupUser stored() const {
        const QList<Group> all = QCoro::waitFor(member.client->group.getGroups());
        for (const Group &g : all)
            for (const GroupUser &u : g.groupUsers.value_or(QList<GroupUser>()))
                if (g.id == group.id && u.userId == member.id())
                    return u;
        return {};
    }
    qint64 groupUserId() const { return *stored().id; }
    bool switchOn(double latitude, double longitude) {
        location.nextPosition = at(latitude, longitude);
        return finish(provider.setLocationSharing(&screen, true, group, &groups, groupUserId())).isEmpty();
    }

    Member &member;
    AnsweringUi ui;
    PhoenixProvider phoenix;
    GroupProvider groups;
    GatedLocationService location;
    platform::ManualClock clock{platform::Clock::TimePoint(hours(24 * 365 * 50))};
    LocationProvider provider;
    QObject screen;
    Group group;
    qint64 hopId = 0;
};

} // namespace

class LocationProviderEndToEnd : public QObject {
    Q_OBJECT

    ServerProcess m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void sharingOnStoresTheMembersLocation() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        Sharing s(alice, bob);
        QVERIFY(!s.stored().isLocationSharingEnabled.value_or(false));
        QVERIFY(s.switchOn(50.0875, 14.4213));

        const GroupUser stored = s.stored();
        QCOMPARE(stored.isLocationSharingEnabled, std::optional<bool>(true));
        QCOMPARE(stored.locationLatitude, std::optional<double>(50.0875));
        QCOMPARE(stored.locationLongitude, std::optional<double>(14.4213));
        QVERIFY(s.provider.isStreaming());
        QCOMPARE(s.location.lastAccuracy, platform::LocationAccuracy::High);
        QCOMPARE(s.location.lastDistanceFilter, 20.0);
        QVERIFY(s.ui.alerts.isEmpty());
    }

    void streamUpdatesAreThrottledToOneEveryEightSeconds() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        Sharing s(alice, bob);
        QVERIFY(s.switchOn(50.0, 14.0));
        QSignalSpy updates(&s.groups, &GroupProvider::groupsChanged);

        s.clock.advance(seconds(5));
        s.location.pushPosition(at(50.001, 14.0));
        QCOMPARE(s.provider.currentLocation()->latitude, 50.001); // shown at once, not sent
        QTest::qWait(200);
        QCOMPARE(updates.count(), 0);
        QCOMPARE(s.stored().locationLatitude, std::optional<double>(50.0));

        s.clock.advance(seconds(4));
        s.location.pushPosition(at(50.002, 14.0));
        QTRY_COMPARE(updates.count(), 1);
        QCOMPARE(s.stored().locationLatitude, std::optional<double>(50.002));

        // The window restarts at the accepted update.
        s.clock.advance(seconds(7));
        s.location.pushPosition(at(50.003, 14.0));
        QTest::qWait(200);
        QCOMPARE(updates.count(), 1);
        s.clock.advance(seconds(1));
        s.location.pushPosition(at(50.004, 14.0));
        QTRY_COMPARE(updates.count(), 2);
        QCOMPARE(s.stored().locationLatitude, std::optional<double>(50.004));
        QVERIFY(s.ui.alerts.isEmpty());
    }

    void aCutStreamRestartsInTheForeground() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        Sharing s(alice, bob);
        QVERIFY(s.switchOn(50.0, 14.0));
        LocationProviderProbe::stopLocationStream(s.provider); // the page went away while the hop runs
        QTRY_COMPARE(s.location.activeSubscriptions(), 0);
        QVERIFY(s.provider.hasResumeTarget());

        s.clock.advance(seconds(9));
        s.location.nextPosition = at(50.01, 14.0);
        s.location.permission = platform::LocationPermission::DeniedForever; // no dialog may appear...
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QTest::qWait(100);
        QCOMPARE(s.location.readings, 1); // ...and nothing but the return to the foreground reads
        s.location.permission = platform::LocationPermission::WhileInUse;
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(s.provider.isStreaming());
        QCOMPARE(s.location.activeSubscriptions(), 1);
        QCOMPARE(s.stored().locationLatitude, std::optional<double>(50.01));
        QVERIFY(s.ui.alerts.isEmpty());
    }

    void aRefusedUpdateStopsTheStreamAndForgetsTheTarget() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        Sharing s(alice, bob);
        QVERIFY(s.switchOn(50.0, 14.0));
        // The hop ends behind the provider's back; the next update is refused.
        QCoro::waitFor(alice.client->group.endHopSession(s.hopId));
        LogCapture log;
        s.clock.advance(seconds(9));
        s.location.pushPosition(at(50.01, 14.0));
        QTRY_VERIFY(!s.provider.isStreaming());
        QVERIFY(!s.provider.sharingWanted());
        QVERIFY(!s.provider.hasResumeTarget());
        QTRY_COMPARE(s.location.activeSubscriptions(), 0);
        QVERIFY(s.ui.alerts.isEmpty());

        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(100);
        QVERIFY(!s.provider.isStreaming());
    }
};

QTEST_MAIN(LocationProviderEndToEnd)
#include "tst_location_provider_e2e.moc"
