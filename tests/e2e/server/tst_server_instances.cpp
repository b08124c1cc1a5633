// Two server instances on one PostgreSQL store and one data folder, as behind a load balancer:
// a change made through one reaches the streams open on the other once, a scheduled task due while
// both run is run by one of them only, and killing one in the middle of a burst loses no write it
// acknowledged while the other goes on serving.

#include "serverharness.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

class ServerInstancesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void changeOnOneReachesStreamsOfTheOther();
    void dueTasksRunOnceAcrossInstances();
    void wrongJoinCodesCountOnEveryInstance();
    void connectionsCutByTheDatabaseComeBack();
    void killedInstanceLosesNoAcknowledgedWrite();

private:
    /// A group made by alice on A and joined by bob on B.
    qint64 makeGroup(const QString &name);

    QTemporaryDir m_data;
    ServerProcess m_a, m_b;
    Member m_alice; // speaks to A
    Member m_bob;   // speaks to B
};

void ServerInstancesTest::initTestCase() {
    const QString store = postgresStoreFor(m_data.path());
    QVERIFY(!store.isEmpty());
    for (ServerProcess *server : {&m_a, &m_b}) {
        server->setDatabaseUrl(store);
        server->keepLog();
        // One after the other: the first one lays out the data folder's shared files.
        QVERIFY(server->start(m_data.path()));
    }
    m_alice = signUp(m_a);
    m_bob = signUp(m_b);
    QVERIFY(!m_alice.authKey.isEmpty());
    QVERIFY(!m_bob.authKey.isEmpty());
}

qint64 ServerInstancesTest::makeGroup(const QString &name) {
    const Group group = sync(m_alice.client->group.createGroup(name));
    sync(m_bob.client->group.joinGroup(group.code));
    return *group.id;
}

void ServerInstancesTest::changeOnOneReachesStreamsOfTheOther() {
    const qint64 groupId = makeGroup(QStringLiteral("Across"));
    StreamProbe bobOnB(m_b);
    QVERIFY(bobOnB.connectAndPing());
    QCOMPARE(bobOnB.open(m_bob.bearer()), QStringLiteral("success"));
    StreamProbe aliceOnB(m_b);
    QVERIFY(aliceOnB.connectAndPing());
    QCOMPARE(aliceOnB.open(m_alice.bearer()), QStringLiteral("success"));

    sync(m_alice.client->group.changeGroupName(groupId, QStringLiteral("Renamed on A")));
    QVERIFY(!bobOnB.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    QVERIFY(!aliceOnB.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    // One refresh per change: no second copy follows.
    QTest::qWait(400);
    QVERIFY(bobOnB.waitForEvent(QStringLiteral("groupInvalidated"), groupId, 0).isEmpty());
    QCOMPARE(sync(m_bob.client->group.getGroup(groupId)).name, QStringLiteral("Renamed on A"));

    // A membership change on A: bob's set of groups on B.
    const Group other = sync(m_alice.client->group.createGroup(QStringLiteral("Second")));
    sync(m_bob.client->group.joinGroup(other.code));
    QVERIFY(!bobOnB.waitForEvent(QStringLiteral("groupsInvalidated")).isEmpty()); // his own join, on B
    sync(m_alice.client->group.deleteGroup(*other.id));
    QVERIFY(!bobOnB.waitForEvent(QStringLiteral("groupsInvalidated")).isEmpty());
}

void ServerInstancesTest::dueTasksRunOnceAcrossInstances() {
    // Several hops whose automatic ends fall due at the same moment on both instances.
    QList<qint64> groups;
    const Instant proposed =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 5min;
    for (int i = 0; i < 6; ++i) {
        const qint64 groupId = makeGroup(QStringLiteral("Tasks %1").arg(i));
        Group group = sync(m_alice.client->group.createNewHopSession(
            groupId, proposed, QStringLiteral("Play"), false, {}, {}, {}));
        sync(m_bob.client->group.confirmProposedTime(*group.hopSessions->last().id));
        groups << groupId;
    }
    // Both clocks move at once, so both schedulers look for due tasks side by side.
    QNetworkAccessManager network;
    QList<QNetworkReply *> replies;
    for (ServerProcess *server : {&m_a, &m_b}) {
        QNetworkRequest request(server->url(QStringLiteral("/dev/clock/advance")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        replies << network.post(request, QByteArray(R"({"seconds":7560})"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(replies[0]->isFinished() && replies[1]->isFinished(), 20000);
    for (QNetworkReply *reply : replies)
        QCOMPARE(reply->error(), QNetworkReply::NoError);

    for (qint64 groupId : groups) {
        const HopSession hop = sync(m_bob.client->group.getGroup(groupId)).hopSessions->last();
        QVERIFY(hop.isEnded);
        QCOMPARE(hop.endedReason, QStringLiteral("automatic end"));
    }
    // Every task that ran, ran on one instance, once.
    QTest::qWait(1500); // both schedulers' next polls come and go
    QMap<QString, int> runs;
    const QRegularExpression ran(QStringLiteral("Ran task (\\d+) endHop"));
    for (ServerProcess *server : {&m_a, &m_b}) {
        auto it = ran.globalMatch(QString::fromUtf8(server->log()));
        while (it.hasNext())
            ++runs[it.next().captured(1)];
    }
    QCOMPARE(runs.size(), qsizetype(groups.size()));
    for (auto it = runs.cbegin(); it != runs.cend(); ++it)
        QVERIFY2(it.value() == 1,
                 qPrintable(QStringLiteral("task %1 ran %2 times").arg(it.key()).arg(it.value())));
}

void ServerInstancesTest::wrongJoinCodesCountOnEveryInstance() {
    // A guesser spreading wrong codes over both instances gets ten in all, not ten on each.
    Member guesser = signUp(m_a);
    Client guesserOnB(m_b.origin().toString(), guesser.key.get());
    const Group group = sync(m_alice.client->group.createGroup(QStringLiteral("Guarded")));
    const qint64 wrong = group.code == 123456789012 ? 123456789013 : 123456789012;
    for (int i = 0; i < 10; ++i) {
        Client &client = i % 2 ? guesserOnB : *guesser.client;
        try {
            sync(client.group.joinGroup(wrong));
            QFAIL("a wrong code was accepted");
        } catch (const OperationNotAllowedException &e) {
            QCOMPARE(e.message, QStringLiteral("No group has this code."));
        }
    }
    for (Client *client : {guesser.client.get(), &guesserOnB}) {
        try {
            sync(client->group.joinGroup(group.code));
            QFAIL("a join past the limit was let through");
        } catch (const OperationNotAllowedException &e) {
            QVERIFY(e.message.startsWith(QLatin1String("Too many")));
        }
    }
}

void ServerInstancesTest::connectionsCutByTheDatabaseComeBack() {
    const qint64 groupId = makeGroup(QStringLiteral("Cut"));
    StreamProbe bobOnB(m_b);
    QVERIFY(bobOnB.connectAndPing());
    QCOMPARE(bobOnB.open(m_bob.bearer()), QStringLiteral("success"));

    const QUrl store(m_a.databaseUrl());
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("cutter"));
    admin.setHostName(store.host());
    admin.setPort(store.port());
    admin.setUserName(store.userName());
    admin.setDatabaseName(store.path().mid(1));
    QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
    const auto count = [&](const QString &sql) {
        QSqlQuery q(admin);
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    };
    // As a database restart or a network cut would: every connection of both instances ends.
    QVERIFY(count(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                 " WHERE datname = current_database() AND pid <> pg_backend_pid()")) > 0);

    // Calls go on, on new connections.
    QCOMPARE(sync(m_alice.client->group.changeGroupName(groupId, QStringLiteral("After the cut"))).name,
             QStringLiteral("After the cut"));
    QCOMPARE(sync(m_bob.client->group.getGroup(groupId)).name, QStringLiteral("After the cut"));
    // Both instances listen again, and hear each other.
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname ="
                                                   " current_database() AND query LIKE 'LISTEN%'")),
                              2, 10000);
    bobOnB.clear();
    sync(m_alice.client->group.changeGroupName(groupId, QStringLiteral("Heard again")));
    QVERIFY(!bobOnB.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    admin.close();
    admin = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("cutter"));
}

void ServerInstancesTest::killedInstanceLosesNoAcknowledgedWrite() {
    // A burst of new groups through A; A dies while it is in flight.
    QNetworkAccessManager network;
    QList<QNetworkReply *> inFlight;
    for (int i = 0; i < 40; ++i) {
        QNetworkRequest request(m_a.url(QStringLiteral("/group")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("authorization", m_alice.bearer());
        inFlight << network.post(
            request, endpoints::group_createGroup::encodeArgs({QStringLiteral("Burst %1").arg(i)}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(inFlight.begin(), inFlight.end(),
                                           [](QNetworkReply *r) { return r->isFinished(); }) >= 3,
                             10000);
    m_a.kill();
    QSet<qint64> acknowledged;
    for (QNetworkReply *reply : inFlight) {
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError) {
            const Group group = Protocol::instance().deserialize<Group>(reply->readAll());
            acknowledged.insert(*group.id);
        }
    }
    QVERIFY(!acknowledged.isEmpty());

    // B serves alice with the key A gave her, and has every group A acknowledged.
    Client aliceOnB(m_b.origin().toString(), m_alice.key.get());
    QSet<qint64> stored;
    for (const Group &group : sync(aliceOnB.group.getGroups()))
        stored.insert(*group.id);
    for (qint64 id : acknowledged)
        QVERIFY2(stored.contains(id),
                 qPrintable(QStringLiteral("group %1 was acknowledged, then lost").arg(id)));
    const Group after = sync(m_bob.client->group.createGroup(QStringLiteral("After the kill")));
    QVERIFY(after.id.has_value());
}

QTEST_GUILESS_MAIN(ServerInstancesTest)
#include "tst_server_instances.moc"
