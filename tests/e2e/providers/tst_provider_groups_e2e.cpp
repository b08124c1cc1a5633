// GroupProvider against a real zelvora-server: loading and name order, add versus replace, the
// one-operation-at-a-time guard, refusals versus connection errors, leave and delete restarts,
// silent refreshes, a connection error whose OK really rebuilds the UI tree, and the routing into
// a group's page with the reopening of the last group at start.

#include "appservicesfixture.h"
#include "core/apphost.h"
#include "core/navigator.h"
#include "preferencesstore.h"
#include "providers/groupprovider.h"
#include "providers/grouproutingprovider.h"
#include "providers/notificationprovider.h"
#include "providertestsupport.h"
#include "securekeystore.h"
#include "serverharness.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

// Names in the provider's current order. A list that was never loaded gives an empty result
// instead of failing.
QStringList namesOf(const GroupProvider &provider) {
    QStringList names;
    for (const Group &g : provider.groups().value_or(QList<Group>()))
        names << g.name;
    return names;
}

// Wall-clock now, in microseconds since the epoch, plus one hour: a start time ahead of the
// present for the hop proposals below.
Instant inOneHour() {
    return Instant(duration_cast<microseconds>(system_clock::now().time_since_epoch())) + hours(1);
}

/// One member's provider with its own scripted UI and restart flag.
struct Session {
    // ui and phoenix are declared before provider, so both already exist when the provider is
    // given the phoenix address and the UI services. screen is the context object passed to each
    // call.
    explicit Session(Member &member)
        : provider(member.client.get(), &phoenix, ui.services()) {}
    FakeUi ui;
    PhoenixProvider phoenix;
    GroupProvider provider;
    QObject screen;
};

} // namespace

// Most tests share one server but sign up fresh members, so one test's groups never appear in
// another's lists.
class GroupProviderEndToEnd : public QObject {
    Q_OBJECT

    ServerProcess m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void loadsInNameOrderThenAddsAtTheEndAndReplacesInPlace() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        for (const char *name : {"beta", "Alpha", "alpha2"})
            QCoro::waitFor(alice.client->group.createGroup(QString::fromLatin1(name)));
        const Group bobs = QCoro::waitFor(bob.client->group.createGroup(QStringLiteral("Bobs")));

        // Created before the session, so the load line is the first entry checked below.
        LogCapture log;
        Session s(alice);
        // Counts list changes: one for the load, then one each for create, join and rename, four
        // in all.
        QSignalSpy changed(&s.provider, &GroupProvider::groupsChanged);
        QVERIFY(!s.provider.groupsLoaded());
        QVERIFY(value(s.provider.getGroups(&s.screen, true)));
        // The load orders by name, giving Alpha, alpha2, beta rather than the creation order beta,
        // Alpha, alpha2.
        QCOMPARE(namesOf(s.provider), (QStringList{"Alpha", "alpha2", "beta"}));
        QCOMPARE(changed.count(), 1);

        // Create and join append at the end instead of re-sorting, so aardvark follows beta.
        QVERIFY(value(s.provider.createGroup(&s.screen, QStringLiteral("aardvark"))));
        QVERIFY(value(s.provider.joinGroup(&s.screen, bobs.code)));
        QCOMPARE(namesOf(s.provider), (QStringList{"Alpha", "alpha2", "beta", "aardvark", "Bobs"}));

        // Renaming the first group to zulu keeps it first, because the entry is replaced where it
        // stood.
        const qint64 alphaId = *s.provider.groups()->at(0).id;
        QVERIFY(value(s.provider.changeGroupName(&s.screen, alphaId, QStringLiteral("zulu"))));
        QCOMPARE(namesOf(s.provider), (QStringList{"zulu", "alpha2", "beta", "aardvark", "Bobs"}));
        QCOMPARE(s.provider.groupCount(), 5);
        QCOMPARE(changed.count(), 4);

        // One line for the load, then a start line and a success line for each of the three
        // operations.
        QCOMPARE(log.lines, (QStringList{"(5) Getting user groups...", "creating group...",
                                         "Successfully creating group...", "joining group...",
                                         "Successfully joining group...", "changing group name...",
                                         "Successfully changing group name..."}));
        // Three haptic ticks and three overlays, one per user operation. The load adds neither,
        // and every overlay is closed by the end.
        QCOMPARE(s.ui.hapticTicks, 3);
        QCOMPARE(s.ui.overlaysShown, 3);
        QVERIFY(s.ui.openOverlays.isEmpty());
        QVERIFY(s.ui.alerts.isEmpty());
        QVERIFY(!s.phoenix.rebirthRequested());
    }

    void routingKeepsOneInspectorAndStartReopensTheLastGroup() {
        Member alice = signUp(m_server);
        for (const char *name : {"Alpha", "Beta"})
            QCoro::waitFor(alice.client->group.createGroup(QString::fromLatin1(name)));
        Session s(alice);
        QVERIFY(value(s.provider.getGroups(&s.screen, true)));
        const qint64 alpha = *s.provider.groups()->at(0).id;
        const qint64 beta = *s.provider.groups()->at(1).id;
        platform::MemoryPreferencesStore preferences;
        const auto routeNames = [](const Navigator &n) {
            QStringList names;
            for (const Route &r : n.routes())
                names << r.name;
            return names;
        };

        {
            Navigator navigator;
            // Reads groups from the session's provider, pushes onto this navigator and stores the
            // last opened group in the preferences.
            GroupRoutingProvider routing(&s.provider, &navigator, &preferences);
            LogCapture log;
            // Opening alpha, then beta twice, leaves a single beta inspector route. A new
            // inspector takes the old one's place, and a repeat adds nothing.
            QVERIFY(routing.goToGroupInspector(&s.screen, alpha));
            QVERIFY(routing.goToGroupInspector(&s.screen, beta));
            QVERIFY(routing.goToGroupInspector(&s.screen, beta));
            QCOMPARE(routeNames(navigator), QStringList{GroupRoutingProvider::groupInspectorRouteName(beta)});
            QCOMPARE(value(routing.getLastInGroupId()), std::optional<qint64>(beta));

            // An id missing from the loaded list is refused and logged. The route stack and the
            // stored last id stay as they were.
            QVERIFY(!routing.goToGroupInspector(&s.screen, beta + 1000));
            QCOMPARE(log.lines.last(), QStringLiteral("Group with id %1 does not exist").arg(beta + 1000));
            QCOMPARE(routeNames(navigator).size(), 1);
            QCOMPARE(value(routing.getLastInGroupId()), std::optional<qint64>(beta)); // kept

            // Leaving by the system back forgets the group.
            QVERIFY(navigator.pop());
            QVERIFY(navigator.routes().isEmpty());
            QCOMPARE(value(routing.getLastInGroupId()), std::nullopt);
            QVERIFY(routing.goToGroupInspector(&s.screen, alpha));
        }

        // skip is passed to startListening, stored says whether a last group id is saved first,
        // and routes is the stack expected afterwards.
        struct Case {
            const char *name;
            bool skip;
            bool stored;
            QStringList routes;
        };
        const QList<Case> cases{
            {"reopens the last group", false, true, {GroupRoutingProvider::groupInspectorRouteName(alpha)}},
            {"opened through a link", true, true, {}},
            {"no last group", false, false, {}},
        };
        for (const Case &c : cases) {
            // Fresh preferences per case, so an id stored for one case never reaches the next.
            platform::MemoryPreferencesStore prefs;
            Navigator navigator;
            GroupRoutingProvider routing(&s.provider, &navigator, &prefs);
            if (c.stored)
                QCoro::waitFor(routing.setLastInGroupId(alpha));
            NotificationProvider notifications(&routing);
            LogCapture log;
            // Starting twice must still open at most one route and log the unsupported-platform
            // line once, so the second start adds nothing.
            QVERIFY(finish(notifications.startListening(&s.screen, c.skip)).isEmpty());
            QVERIFY(finish(notifications.startListening(&s.screen, c.skip)).isEmpty());
            QVERIFY2(routeNames(navigator) == c.routes, c.name);
            QVERIFY(notifications.listening());
            QCOMPARE(
                log.count(QStringLiteral("(6e) Push notifications are not supported on windows; skipping "
                                         "notification listeners.")),
                1);
            QVERIFY(finish(notifications.stopListening()).isEmpty());
            QVERIFY(!notifications.listening());
        }

        // The screen is gone before the stored id is read: nothing opens.
        Navigator navigator;
        GroupRoutingProvider routing(&s.provider, &navigator, &preferences);
        NotificationProvider notifications(&routing);
        QVERIFY(finish(notifications.startListening(Context(), false)).isEmpty());
        QVERIFY(navigator.routes().isEmpty());
    }

    void twoQuickProposalsReachTheServerOnce() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        const Group group = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Raiders")));
        QCoro::waitFor(bob.client->group.joinGroup(group.code));

        LogCapture log;
        Session s(alice);
        QVERIFY(value(s.provider.getGroups(&s.screen, true)));
        // Not awaited yet, so while it is pending the provider reports an operation in progress.
        auto first =
            s.provider.createNewHopSession(&s.screen, QStringLiteral("raid"), std::nullopt, std::nullopt,
                                           std::nullopt, *group.id, false, inOneHour());
        QVERIFY(s.provider.operationInProgress());
        // Started while the first is pending, so the guard refuses it. It still logs its start
        // line, which is why that line is counted twice below.
        auto second =
            s.provider.createNewHopSession(&s.screen, QStringLiteral("raid again"), std::nullopt,
                                           std::nullopt, std::nullopt, *group.id, false, inOneHour());
        QVERIFY(!value(std::move(second)));
        // The refused call resolves false before the first is awaited, and finishing the first
        // releases the guard.
        QVERIFY(value(std::move(first)));
        QVERIFY(!s.provider.operationInProgress());

        QCOMPARE(log.count(QStringLiteral("creating new hop session...")), 2);
        QCOMPARE(log.count(QStringLiteral("Operation currently in progress, please wait...")), 1);
        QCOMPARE(log.count(QStringLiteral("Successfully creating new hop session...")), 1);
        // The server holds exactly one hop, the first proposal's.
        const Group onServer = QCoro::waitFor(alice.client->group.getGroup(*group.id));
        QCOMPARE(onServer.hopSessions.value_or(QList<HopSession>()).size(), 1);
        QCOMPARE(onServer.hopSessions->first().agenda, QStringLiteral("raid"));
        QCOMPARE(s.provider.groupById(*group.id)->hopSessions->size(), 1); // replaced with the answer
        // One haptic tick, for the one call that succeeded.
        QCOMPARE(s.ui.hapticTicks, 1);
    }

    void refusalsAlertWithoutRestartOwnHandlingOperationsToo() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        const Group group = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Crew")));
        QCoro::waitFor(bob.client->group.joinGroup(group.code));
        const Group proposed = QCoro::waitFor(
            alice.client->group.createNewHopSession(*group.id, inOneHour(), QStringLiteral("games"), false,
                                                    std::nullopt, std::nullopt, std::nullopt));
        // The new hop's id is taken from the last entry in the group the server returned.
        const qint64 hopId = *proposed.hopSessions->last().id;

        Session s(bob);
        QVERIFY(value(s.provider.getGroups(&s.screen, true)));
        // Snapshot compared after the refusals to show the local list is untouched.
        const QList<Group> before = *s.provider.groups();

        // Attending an unconfirmed hop is refused by the server.
        QVERIFY(!value(s.provider.attendHopSession(&s.screen, hopId, -(minutes(7) + seconds(30)))));
        QCOMPARE(s.ui.alertTitles(), QStringList{"Operation not allowed"});
        QVERIFY(!s.ui.alerts[0].message.isEmpty());
        QVERIFY(!s.ui.alerts[0].message.contains(QStringLiteral("Exception")));
        QCOMPARE(*s.provider.groups(), before);
        QVERIFY(!s.provider.operationInProgress());

        // Location updates alert unless silent.
        QVERIFY(!value(s.provider.updateGroupUserLocation(&s.screen, *group.id, true, true, 50.0, 14.0)));
        QCOMPARE(s.ui.alerts.size(), 1);
        QVERIFY(!value(s.provider.updateGroupUserLocation(&s.screen, *group.id, true, false, 50.0, 14.0)));
        QCOMPARE(s.ui.alertTitles(), (QStringList{"Operation not allowed", "Operation not allowed"}));

        // These alert and pass the failure on.
        const auto muted = outcome(s.provider.getCurrentHopMutedGroupUserIds(&s.screen, 987654321));
        QVERIFY(muted.error.startsWith(QStringLiteral("OperationNotAllowedException")));
        QCOMPARE(s.ui.alerts.size(), 3);
        // For the real hop the answer is an empty set, and no new alert appears.
        QCOMPARE(value(s.provider.getCurrentHopMutedGroupUserIds(&s.screen, hopId)), QSet<qint64>());
        QCOMPARE(s.ui.alerts.size(), 3);

        // None of these refusals requested a restart or changed the loaded list.
        QVERIFY(!s.phoenix.rebirthRequested());
        QCOMPARE(*s.provider.groups(), before);
    }

    void leaveRemovesAndDeleteKeepsTheListBothRestart() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        const Group group = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Leavers")));
        QCoro::waitFor(bob.client->group.joinGroup(group.code));

        LogCapture log;
        Session b(bob);
        QVERIFY(value(b.provider.getGroups(&b.screen, true)));
        QCOMPARE(b.provider.groupCount(), 1);
        // Bob did not create the group, so deletion is refused with an alert and no restart.
        QVERIFY(finish(b.provider.deleteGroup(&b.screen, *group.id)).isEmpty()); // not the creator
        QCOMPARE(b.ui.alertTitles(), QStringList{"Operation not allowed"});
        QVERIFY(!b.phoenix.rebirthRequested());

        // Leaving empties the list but keeps it marked loaded, requests a restart and logs it with
        // the group id.
        QVERIFY(finish(b.provider.leaveGroup(&b.screen, *group.id)).isEmpty());
        QCOMPARE(b.provider.groupCount(), 0); // the server answered null
        QVERIFY(b.provider.groupsLoaded());
        QVERIFY(b.phoenix.rebirthRequested());
        QVERIFY(log.lines.contains(
            QStringLiteral("Phoenix rebirth requested: group leave completed for groupId=%1")
                .arg(*group.id)));

        Session a(alice);
        QVERIFY(value(a.provider.getGroups(&a.screen, true)));
        // Alice, the creator, deletes without alerts. The local list keeps the group until the
        // restart, while the server already reports none for her.
        QVERIFY(finish(a.provider.deleteGroup(&a.screen, *group.id)).isEmpty());
        QVERIFY(a.provider.containsGroup(*group.id)); // the restart reloads the list
        QVERIFY(log.lines.contains(
            QStringLiteral("Phoenix rebirth requested: group delete completed for groupId=%1")
                .arg(*group.id)));
        QVERIFY(a.ui.alerts.isEmpty());
        QCOMPARE(QCoro::waitFor(alice.client->group.getGroups()).size(), 0);
    }

    void silentRefreshCreatesAppendsOrLeavesTheList() {
        Member alice = signUp(m_server);
        const Group first = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Zeta")));
        Session s(alice);
        // On a provider that never loaded, refreshing one group creates the list with just that
        // group.
        QVERIFY(value(s.provider.refreshGroupSilently(*first.id)));
        QCOMPARE(namesOf(s.provider), QStringList{"Zeta"});

        const Group second = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Alpha")));
        // A second refresh appends without sorting, so Zeta stays before Alpha.
        QVERIFY(value(s.provider.refreshGroupSilently(*second.id)));
        QCOMPARE(namesOf(s.provider), (QStringList{"Zeta", "Alpha"}));
        QCoro::waitFor(alice.client->group.changeGroupName(*first.id, QStringLiteral("Eta")));
        // After a rename on the server, the entry is replaced in place and Eta stays first.
        QVERIFY(value(s.provider.refreshGroupSilently(*first.id)));
        QCOMPARE(namesOf(s.provider), (QStringList{"Eta", "Alpha"}));

        // An id the server does not know fails without touching the list or showing an alert.
        QVERIFY(!value(s.provider.refreshGroupSilently(987654321)));
        QCOMPARE(s.provider.groupCount(), 2);
        // A full silent refresh reloads and sorts, giving Alpha before Eta.
        QVERIFY(value(s.provider.refreshGroupsSilently()));
        QCOMPARE(namesOf(s.provider), (QStringList{"Alpha", "Eta"}));
        QVERIFY(s.ui.alerts.isEmpty());
    }

    void stoppedServerIsAConnectionErrorAndOkRestartsTheTree() {
        // Its own server, so stopping it cannot disturb the shared one.
        ServerProcess server;
        QVERIFY(server.start());
        Member alice = signUp(server);
        const Group group = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Offline")));

        // In-memory app services aimed at this server. Saving the member's auth key lets the
        // host's tree act as alice.
        AppServices services = memoryAppServices(server.origin().toString());
        QCoro::waitFor(services.serverAuthKeyProvider()->saveAuthKey(alice.authKey));
        AppHost host(&services);
        // The QPointer turns null once the tree is rebuilt and this provider destroyed.
        QPointer<GroupProvider> provider = host.tree()->groupProvider();
        QCOMPARE(host.tree()->groupProvider(), provider.data()); // one per tree
        QObject screen;
        QVERIFY(value(provider->getGroups(&screen, true)));
        server.stop();

        LogCapture log;
        QVERIFY(!value(provider->getGroups(&screen, true))); // silent: nothing shown
        // The silent refresh also fails without showing anything, and the list keeps its one
        // group.
        QVERIFY(!value(provider->refreshGroupSilently(*group.id)));
        QmlUiServices *ui = host.tree()->ui();
        QVERIFY(!ui->currentDialog().valid());
        QCOMPARE(provider->groupCount(), 1);

        // Unlike the load and the silent refresh, a user operation shows a dialog titled
        // Connection error.
        QVERIFY(!value(provider->changeGroupName(&screen, *group.id, QStringLiteral("Renamed"))));
        QCOMPARE(ui->currentDialog().title, QStringLiteral("Connection error"));
        const QString message = ui->currentDialog().message;
        QVERIFY2(message.startsWith(QStringLiteral("ServerCallException: ")) &&
                     message.endsWith(QStringLiteral(", statusCode = -1")),
                 qPrintable(message));
        // No overlay is left open, the tree is still the first generation, and the local list
        // keeps the old name.
        QVERIFY(!ui->overlayVisible());
        QCOMPARE(host.tree()->generation(), 1);
        QCOMPARE(provider->groups()->first().name, QStringLiteral("Offline"));

        // Answering the dialog with button 0 starts the rebuild. The result is generation 2, the
        // old provider destroyed, and a new provider that has not loaded. A log line ends with the
        // dialog message.
        ui->answer(ui->currentDialog().id, 0);
        QTRY_COMPARE(host.tree()->generation(), 2);
        QTRY_VERIFY(provider.isNull());
        QVERIFY(!host.tree()->groupProvider()->groupsLoaded());
        QCOMPARE(log.lines.last(),
                 QStringLiteral("Phoenix rebirth requested: group provider connection error acknowledged: ") +
                     message);
    }
};

QTEST_GUILESS_MAIN(GroupProviderEndToEnd)
#include "tst_provider_groups_e2e.moc"
