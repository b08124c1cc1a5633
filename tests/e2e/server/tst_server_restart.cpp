// A server killed with SIGKILL in the middle of traffic comes back with everything it had
// acknowledged and with its scheduled tasks (a running mute, the automatic end of a hop).

#include "serverharness.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

class ServerRestartTest : public QObject {
    Q_OBJECT

private slots:
    void killedServerKeepsDataAndTasks();
};

void ServerRestartTest::killedServerKeepsDataAndTasks() {
    QTemporaryDir data;
    ServerProcess server;
    QVERIFY(server.start(data.path()));
    Member alice = signUp(server);
    Member bob = signUp(server);
    linkDiscord(server, alice, QStringLiteral("alice_r"));
    linkDiscord(server, bob, QStringLiteral("bob_r"));
    Group group = sync(alice.client->group.createGroup(QStringLiteral("Survivors")));
    const qint64 groupId = *group.id;
    group = sync(bob.client->group.joinGroup(group.code));
    qint64 bobGu = 0;
    for (const GroupUser &gu : *group.groupUsers)
        if (gu.userId == bob.id())
            bobGu = *gu.id;
    const Instant proposed =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 5min;
    group = sync(alice.client->group.createNewHopSession(groupId, proposed, QStringLiteral("Before"), false,
                                                         {}, {}, {}));
    const qint64 hopId = *group.hopSessions->last().id;
    group = sync(bob.client->group.confirmProposedTime(hopId));
    voice(server, bob, *group.hopSessions->last().discordVoiceChannelId);
    sync(alice.client->group.muteUserInCurrentHop(hopId, bobGu));
    const Group acknowledged = sync(alice.client->group.getGroup(groupId));

    // A burst of renames in flight when the process dies.
    QNetworkAccessManager network;
    QList<QNetworkReply *> inFlight;
    QStringList sent;
    for (int i = 0; i < 40; ++i) {
        QNetworkRequest request(server.url(QStringLiteral("/group")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("authorization", alice.bearer());
        const QString name = QStringLiteral("Burst %1").arg(i);
        sent << name;
        inFlight << network.post(request, endpoints::group_changeGroupName::encodeArgs({groupId, name}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(inFlight.begin(), inFlight.end(), [](QNetworkReply *r) { return r->isFinished(); }),
        10000);
    server.kill();
    QString lastAcknowledged;
    for (int i = 0; i < inFlight.size(); ++i) {
        if (inFlight[i]->isFinished() && inFlight[i]->error() == QNetworkReply::NoError)
            lastAcknowledged = sent[i];
    }

    QVERIFY(server.start(data.path()));
    // The old key still works: sessions live in the store.
    Group after = sync(alice.client->group.getGroup(groupId));
    // Some rename was acknowledged before the kill, so one of them is what was stored last.
    QVERIFY(!lastAcknowledged.isEmpty());
    QVERIFY(sent.contains(after.name));
    QCOMPARE(after.hopSessions, acknowledged.hopSessions);
    QCOMPARE(after.groupUsers, acknowledged.groupUsers);
    QCOMPARE(sync(alice.client->group.getCurrentHopMutedGroupUserIds(hopId)), IntList{bobGu});

    // The mute runs out after its two minutes, the hop ends two hours after its time.
    advanceClock(server, 2 * 60 + 1);
    QCOMPARE(sync(alice.client->group.getCurrentHopMutedGroupUserIds(hopId)), IntList{});
    StreamProbe stream(server);
    QVERIFY(stream.connectAndPing());
    QCOMPARE(stream.open(bob.bearer()), QStringLiteral("success"));
    advanceClock(server, 2 * 3600 + 5 * 60);
    QVERIFY(!stream.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    const HopSession ended = sync(bob.client->group.getGroup(groupId)).hopSessions->last();
    QVERIFY(ended.isEnded);
    QCOMPARE(ended.endedReason, QStringLiteral("automatic end"));
    for (const Attendance &a : *ended.attendances) {
        if (a.groupUserId == bobGu) {
            QCOMPARE(a.finalStatus, QStringLiteral("ON TIME"));
            QCOMPARE(a.punctualityScore, 100);
        } else {
            QCOMPARE(a.finalStatus, QStringLiteral("NO SHOW"));
            QCOMPARE(a.punctualityScore, -100);
        }
    }
}

QTEST_GUILESS_MAIN(ServerRestartTest)
#include "tst_server_restart.moc"
