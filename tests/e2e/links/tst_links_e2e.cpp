// GroupsRouteCoordinator against a real zelvora-server: an invite joins and opens its group once
// although it arrives twice, the recent and process guards, a failed join, Discord results
// across process restarts, e-mail outcomes with the restart and the deferred notice, and link
// secrets kept out of the console.

#include "applinks.h"
#include "clock.h"
#include "core/deeplinkguards.h"
#include "preferencesstore.h"
#include "providertreefixture.h"
#include "serverharness.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

const QString kDomain = QStringLiteral("zelvora.test");

class RecordingNotifications : public LaunchNotificationListener {
public:
    QList<bool> started;
    int stopped = 0;
    QCoro::Task<> startListening(Context, bool startupLinkHandled) override {
        started << startupLinkHandled;
        co_return;
    }
    QCoro::Task<> stopListening() override {
        ++stopped;
        co_return;
    }
};

/// E-mail outcomes by link text; every other link is no e-mail link.
class ScriptedEmailLinks : public EmailLinkCompleter {
public:
    QHash<QString, EmailLinkCompletionOutcome> outcomes;
    QCoro::Task<EmailLinkCompletionOutcome> completeEmailLink(QUrl link) override {
        co_return outcomes.value(link.toString(QUrl::FullyEncoded));
    }
};

/// What outlives a UI tree: preferences, clock, app links, and the guards of one process.
struct Device {
    platform::MemoryPreferencesStore preferences;
    platform::ManualClock clock{platform::Clock::TimePoint(milliseconds(1'750'000'000'000))};
    platform::MemoryAppLinks links;
    std::unique_ptr<DeepLinkGuards> guards = std::make_unique<DeepLinkGuards>(&preferences, &clock);
    /// The app process ends and starts again: only the preferences remain.
    void restartProcess() { guards = std::make_unique<DeepLinkGuards>(&preferences, &clock); }
};

/// The scripted parts of a tree; a base of Tree so that they outlive its providers.
struct ScriptedParts {
    RecordingNotifications notifications;
    ScriptedEmailLinks email;
};

/// One UI tree of one member, with scripted e-mail outcomes and notification listener.
struct Tree : ScriptedParts, ProviderTree {
    Tree(Member &member, Device &device)
        : ProviderTree({.client = member.client.get(),
                        .preferences = &device.preferences,
                        .links = &device.links,
                        .guards = device.guards.get(),
                        .inviteLinks = InviteLinks(kDomain),
                        .emailCompleter = &email,
                        .notifications = &notifications}) {}
    bool handle(const QString &link, const QString &source = QStringLiteral("stream")) {
        return ProviderTree::handle(QUrl(link), source);
    }
    QString top() const { return navigator.topRouteName(); }
};

QString inspectorOf(const Group &group) {
    return GroupRoutingProvider::groupInspectorRouteName(*group.id);
}

} // namespace

class LinksEndToEnd : public QObject {
    Q_OBJECT

    ServerProcess m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    // The start-up link arrives through the stream too while it is being handled: one join, one
    // open. Afterwards: a re-delivery (in another form) within 8 s is skipped, after 9 s it only
    // opens, and the foreground re-check does not act on the link this process handled already.
    void inviteJoinsAndOpensOnceThenDeduplicates() {
        Member alice = signUp(m_server);
        Member bob = signUp(m_server);
        const Group group = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Crew")));
        const QString webLink = InviteLinks(kDomain).build(group.code);
        const QString pathLink = QStringLiteral("zelvora:///join/%1").arg(group.code);

        Device device;
        device.links.setInitialLink(QUrl(webLink));
        Tree tree(bob, device);
        QVERIFY(value(tree.groups.getGroups(&tree.screen, true)));
        LogCapture log;

        auto starting = tree.coordinator.initialize(&tree.screen);
        QVERIFY(device.guards->isInFlight(QStringLiteral("invite:%1").arg(group.code))); // joining now
        device.links.deliver(QUrl(webLink));
        QVERIFY(finish(std::move(starting)).isEmpty());

        QCOMPARE(log.lines,
                 (QStringList{"joining group...", "Skipping duplicate in-flight stream deep link: " + webLink,
                              "Successfully joining group..."}));
        QCOMPARE(tree.notifications.started, QList<bool>{true});
        QCOMPARE(tree.top(), inspectorOf(group));
        QCOMPARE(tree.groups.groupById(*group.id)->groupUsers->size(), 2);
        QVERIFY(tree.ui.alerts.isEmpty());
        QVERIFY(!device.guards->isInFlight(QStringLiteral("invite:%1").arg(group.code)));

        tree.routing.leaveGroupInspector(&tree.screen);
        log.lines.clear();
        device.clock.advance(seconds(5));
        QVERIFY(!tree.handle(pathLink));
        QCOMPARE(tree.top(), Navigator::homeRouteName());

        device.clock.advance(seconds(4));
        QVERIFY(tree.handle(webLink));
        QCOMPARE(tree.top(), inspectorOf(group)); // found in the list: opened, not joined again
        QCOMPARE(log.lines, QStringList{"Skipping duplicate stream deep link: " + pathLink});

        tree.routing.leaveGroupInspector(&tree.screen);
        device.clock.advance(minutes(1));
        QVERIFY(!value(tree.coordinator.checkForPendingDeepLink(&tree.screen)));
        QCOMPARE(tree.top(), Navigator::homeRouteName());
        QCOMPARE(log.lines.last(), "Skipping handled latest deep link: " + webLink);

        tree.coordinator.dispose();
        QVERIFY(!tree.coordinator.isListening());
        QCOMPARE(tree.notifications.stopped, 1);
    }

    // A join the server refuses opens nothing, yet the link counts as handled.
    void failedJoinOpensNothing() {
        Member bob = signUp(m_server);
        Device device;
        Tree tree(bob, device);
        QVERIFY(value(tree.groups.getGroups(&tree.screen, true)));
        const QString link = QStringLiteral("zelvora://invite?code=987654321");

        QVERIFY(tree.handle(link));
        QCOMPARE(tree.ui.alerts.size(), 1);
        QCOMPARE(tree.top(), Navigator::homeRouteName());
        QCOMPARE(tree.groups.groupCount(), 0);
        LogCapture log;
        QVERIFY(!tree.handle(link));
        QCOMPARE(log.lines, QStringList{"Skipping duplicate stream deep link: " + link});
    }

    // A Discord result refreshes the user and reports; the same result re-read by a new process
    // within 15 minutes is not reported again but still refreshes the user (a re-link brings
    // the very same link), after 15 minutes it is reported again.
    void discordResultsAcrossProcessRestarts() {
        Member bob = signUp(m_server);
        const QUrl result = linkDiscord(m_server, bob, QStringLiteral("bobby"));
        QCOMPARE(result.toString(), QStringLiteral("zelvora://discord?status=success"));
        const QString linked = QStringLiteral("Your Discord account has been updated successfully.");

        Device device;
        device.links.setInitialLink(result);
        {
            Tree tree(bob, device);
            QSignalSpy redraws(&tree.coordinator, &GroupsRouteCoordinator::redrawRequested);
            QVERIFY(finish(tree.coordinator.initialize(&tree.screen)).isEmpty());
            QCOMPARE(tree.ui.alertTitles(), QStringList{"Discord Linked"});
            QCOMPARE(tree.ui.alerts[0].message, linked);
            QCOMPARE(tree.users.user()->discordUsername, QStringLiteral("bobby"));
            QVERIFY(tree.groups.groupsLoaded());
            QCOMPARE(redraws.count(), 1);
            QCOMPARE(tree.notifications.started, QList<bool>{true});
        }
        device.restartProcess();
        device.clock.advance(minutes(10));
        QCOMPARE(linkDiscord(m_server, bob, QStringLiteral("bobby2")), result); // re-linked
        {
            LogCapture log;
            Tree tree(bob, device);
            QSignalSpy redraws(&tree.coordinator, &GroupsRouteCoordinator::redrawRequested);
            QVERIFY(finish(tree.coordinator.initialize(&tree.screen)).isEmpty());
            QVERIFY(tree.ui.alerts.isEmpty());
            QCOMPARE(log.lines.value(0),
                     QStringLiteral("Skipping consumed initial deep link: zelvora://discord?status=success"));
            QCOMPARE(tree.users.user()->discordUsername, QStringLiteral("bobby2"));
            QCOMPARE(redraws.count(), 1);
            QCOMPARE(tree.notifications.started, QList<bool>{false});
        }
        device.restartProcess();
        device.clock.advance(minutes(5) + seconds(1));
        Tree tree(bob, device);
        QVERIFY(finish(tree.coordinator.initialize(&tree.screen)).isEmpty());
        QCOMPARE(tree.ui.alertTitles(), QStringList{"Discord Linked"});

        // Error results and their reasons; an unknown status reports nothing but is handled.
        const QList<std::pair<QString, QString>> cases{
            {"zelvora://discord?status=error&code=access_denied",
             "Discord linking failed (access_denied). Please try again."},
            {"zelvora://discord?status=ERROR&code=",
             "Discord linking could not be completed. Please try again."},
            {"zelvora://discord?status=pending", QString()}};
        for (const auto &[link, message] : cases) {
            tree.ui.alerts.clear();
            QVERIFY2(tree.handle(link), qPrintable(link));
            QCOMPARE(tree.ui.alerts.size(), message.isEmpty() ? 0 : 1);
            if (!message.isEmpty()) {
                QCOMPARE(tree.ui.alerts[0].title, QStringLiteral("Discord Link Error"));
                QCOMPARE(tree.ui.alerts[0].message, message);
            }
        }
    }

    // A switch-account sign-in restarts the tree and the notice shows on the new groups screen;
    // other outcomes are shown at once. The hand-back token never reaches the console.
    void emailOutcomesAndTheDeferredNotice() {
        Member bob = signUp(m_server);
        Device device;
        const QString handBack =
            QStringLiteral("zelvora://email-link-complete?flow=switch&token=SECRET-TOKEN&email=b%40x.test");
        const QString attach = QStringLiteral("zelvora://email-link?mode=signIn&oobCode=SECRET-CODE");
        const QString failed = QStringLiteral("zelvora://email-link?mode=signIn&oobCode=OTHER");
        LogCapture log;
        {
            Tree tree(bob, device);
            tree.email.outcomes.insert(handBack, {EmailLinkCompletionState::success,
                                                  QStringLiteral("Signed in as b@x.test."),
                                                  EmailLinkAction::switchAccount, true});
            tree.email.outcomes.insert(attach, {EmailLinkCompletionState::success,
                                                QStringLiteral("Attached b@x.test."),
                                                EmailLinkAction::attachEmail, false});
            tree.email.outcomes.insert(failed, {EmailLinkCompletionState::failure, std::nullopt,
                                                EmailLinkAction::attachEmail, false});
            QSignalSpy redraws(&tree.coordinator, &GroupsRouteCoordinator::redrawRequested);

            QVERIFY(tree.handle(attach));
            QVERIFY(tree.handle(failed));
            QCOMPARE(tree.ui.alertTitles(), (QStringList{"Email Attached", "Email Link Error"}));
            QCOMPARE(tree.ui.alerts[0].message, QStringLiteral("Attached b@x.test."));
            QCOMPARE(tree.ui.alerts[1].message, QStringLiteral("Email link processing completed."));
            QCOMPARE(redraws.count(), 1); // after the success only
            QVERIFY(!tree.phoenix.rebirthRequested());

            QVERIFY(tree.handle(handBack));
            QCOMPARE(tree.ui.alerts.size(), 2); // deferred, not shown now
            QVERIFY(tree.phoenix.rebirthRequested());
            QVERIFY(!tree.handle(handBack));
            QVERIFY(!tree.handle(attach));
        }
        QVERIFY(log.lines.contains("Phoenix rebirth requested: email link account switch completed"));
        QVERIFY(log.lines.contains("Skipping duplicate stream deep link: "
                                   "zelvora://email-link-complete?flow=switch&token=&email=b%40x.test"));
        QVERIFY(log.lines.contains(
            "Skipping duplicate stream deep link: zelvora://email-link?mode=signIn&oobCode="));
        for (const QString &line : log.lines)
            QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));

        // The restarted tree, opened by a live-activity launch: reported handled, so nothing else
        // reopens a group, and the queued notice shows once.
        device.links.setInitialLink(QUrl(QStringLiteral("la://zelvora/launch")));
        Tree tree(bob, device);
        QVERIFY(finish(tree.coordinator.initialize(&tree.screen)).isEmpty());
        QCOMPARE(tree.notifications.started, QList<bool>{true});
        QVERIFY(log.lines.contains("Handled initial live activity launch link: la://zelvora/launch"));
        QCOMPARE(tree.ui.alertTitles(), QStringList{"Signed In"});
        QCOMPARE(tree.ui.alerts[0].message, QStringLiteral("Signed in as b@x.test."));
        QVERIFY(!tree.accounts.consumeDeferredEmailNotice());
    }
};

QTEST_GUILESS_MAIN(LinksEndToEnd)
#include "tst_links_e2e.moc"
