// One user's change reaches another user's RealtimeSyncController, through a real zelvora-server,
// as one refresh of that group.

#include "providers/realtimesynccontroller.h"
#include "serverharness.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// Refreshes through the member's own client, as the providers do, and records each one.
class MemberProviders : public GroupRefreshTarget, public UserRefreshTarget {
public:
    // Checks that RealtimeSyncController, wired to one member's client, turns another member's
    // rename of a shared group into exactly one refresh of that group. MemberProviders serves as
    // both refresh targets: each refresh is appended to refreshes as a key and then fetched
    // through the member's own client, so the test sees both which refresh ran and what the server
    // returned. The test first waits for a refresh caused by the watcher's own change, which shows
    // the stream is live, clears the record, and only then lets the other member act.
    explicit MemberProviders(Client &client)
        : m_client(client) {}

    // Answer for containsGroup; the test seeds it with the shared group's id.
    QSet<qint64> groupIds;
    // Keys in call order: group:<id>, groups or user.
    QStringList refreshes;
    QString lastGroupName;

    QCoro::Task<bool> refreshGroupSilently(qint64 groupId) override {
        refreshes.append(QStringLiteral("group:%1").arg(groupId));
        // Fetches the group from the server, so lastGroupName shows the rename actually reached
        // this member.
        const Group group = co_await m_client.group.getGroup(groupId);
        lastGroupName = group.name;
        co_return true;
    }
    QCoro::Task<bool> refreshGroupsSilently() override {
        refreshes.append(QStringLiteral("groups"));
        co_await m_client.group.getGroups();
        co_return true;
    }
    bool containsGroup(qint64 groupId) const override { return groupIds.contains(groupId); }
    QCoro::Task<bool> getUser() override {
        refreshes.append(QStringLiteral("user"));
        co_await m_client.user.getCurrentUser();
        co_return true;
    }

private:
    Client &m_client;
};

} // namespace

class RealtimeEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aChangeByOneMemberIsOneRefreshOfThatGroupForTheOther() {
        ServerProcess server;
        QVERIFY(server.start());
        Member alice = signUp(server);
        Member bob = signUp(server);
        QVERIFY(!alice.authKey.isEmpty() && !bob.authKey.isEmpty());
        const Group created = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Night owls")));
        QCoro::waitFor(bob.client->group.joinGroup(created.code));

        MemberProviders providers(*bob.client);
        providers.groupIds = {*created.id};
        QStringList losses;
        RealtimeSyncTimings timings;
        // High-frequency delay of 500 ms, half of each 1000 ms wait below.
        timings.highFrequencyDelay = std::chrono::milliseconds(500);
        RealtimeSyncController controller(
            &providers, [&losses](const QString &error) { losses.append(error); }, &providers,
            RealtimeSyncController::watchOn(*bob.client), timings);
        controller.start();

        // Bob's own change proves his stream is open before Alice acts; let its refreshes settle.
        QTRY_VERIFY_WITH_TIMEOUT(bob.client->realtime.connection()->isConnected(), 5000);
        // A change by Bob himself, which is expected to come back as a user refresh.
        QCoro::waitFor(bob.client->user.changeUserFullName(QStringLiteral("Bob")));
        QTRY_VERIFY_WITH_TIMEOUT(providers.refreshes.contains(QStringLiteral("user")), 5000);
        QTest::qWait(1000);
        // Cleared so that only refreshes caused by Alice's rename are compared next.
        providers.refreshes.clear();

        QCoro::waitFor(alice.client->group.changeGroupName(*created.id, QStringLiteral("Early birds")));
        const QString key = QStringLiteral("group:%1").arg(*created.id);
        // Exactly one entry: no groups or user refresh and no second group refresh.
        QTRY_COMPARE_WITH_TIMEOUT(providers.refreshes, QStringList{key}, 5000);
        QTRY_COMPARE(providers.lastGroupName, QStringLiteral("Early birds"));
        QTest::qWait(1000); // longer than either debounce: still that one refresh
        QCOMPARE(providers.refreshes, QStringList{key});
        QVERIFY(losses.isEmpty());

        // Stopping closes Bob's stream without reporting a loss.
        QCoro::waitFor(controller.stop());
        QTRY_VERIFY(!bob.client->realtime.connection()->isConnected());
        QVERIFY(losses.isEmpty());
    }
};

QTEST_GUILESS_MAIN(RealtimeEndToEnd)
#include "tst_realtime_e2e.moc"
