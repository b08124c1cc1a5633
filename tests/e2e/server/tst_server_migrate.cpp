// `zelvora-server migrate` moves a running group's store from its data folder to PostgreSQL and back
// without changing a row: every table's count and checksum agree at each step, a server on the new
// store serves the same group to the same keys and hands out new ids after the copied ones, and a
// target that already holds data is refused.

#include "serverharness.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

namespace {

/// The "match TABLE ROWS rows CHECKSUM …" lines of a run, by table: rows and checksum of the source.
QMap<QString, QByteArray> digests(const QByteArray &out) {
    QMap<QString, QByteArray> byTable;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 5) {
            const QList<QByteArray> head = fields[0].split(' ');
            byTable.insert(QString::fromUtf8(head.value(1)),
                           head.value(0) + ' ' + fields[1] + ' ' + fields[2]);
        }
    }
    return byTable;
}

CommandRun migrate(const QString &from, const QString &to) {
    return runServerCommand(
        {QStringLiteral("migrate"), QStringLiteral("--from"), from, QStringLiteral("--to"), to});
}

} // namespace

class ServerMigrateTest : public QObject {
    Q_OBJECT

private slots:
    void roundTripKeepsEveryRow();
    void refusesBadTargets();
};

void ServerMigrateTest::roundTripKeepsEveryRow() {
    QTemporaryDir data;
    ServerProcess laptop;
    QVERIFY(laptop.start(data.path()));
    QVERIFY(laptop.databaseUrl().isEmpty());
    Member alice = signUp(laptop);
    Member bob = signUp(laptop);
    linkDiscord(laptop, bob, QStringLiteral("bob_moves"));
    Group group = sync(alice.client->group.createGroup(QStringLiteral("Moving day")));
    const qint64 groupId = *group.id;
    sync(bob.client->group.joinGroup(group.code));
    const Instant proposed =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 5min;
    group = sync(alice.client->group.createNewHopSession(groupId, proposed, QStringLiteral("Pizza ✓ «é»"),
                                                         true, {}, 50.0755381, 14.4378005));
    group = sync(bob.client->group.confirmProposedTime(*group.hopSessions->last().id));
    sync(bob.client->group.reportGroup(groupId, QStringLiteral("tab\there")));
    // The audit log moves with the store.
    const Group throwaway = sync(alice.client->group.createGroup(QStringLiteral("Throwaway")));
    QCOMPARE(runServerCommand(QStringList{QStringLiteral("groups"), QStringLiteral("delete"),
                                          QString::number(*throwaway.id)} +
                              laptop.storeArguments())
                 .exitCode,
             0);
    const Group before = sync(alice.client->group.getGroup(groupId));
    // A calendar feed, read once, so that its token and the hop's feed revision are stored.
    const QString feedPath = QUrl(*sync(alice.client->user.getCalendarFeed()).url).path();
    QCOMPARE(laptop.get(feedPath).status, 200);

    // While the laptop's server runs.
    const QString postgres = postgresStoreFor(data.path() + QStringLiteral("/moved"));
    QVERIFY(!postgres.isEmpty());
    const CommandRun there = migrate(QStringLiteral("sqlite:") + data.path(), postgres);
    QVERIFY2(there.exitCode == 0, there.err.constData());
    QVERIFY(!there.out.contains("DIFFERENT"));
    const QMap<QString, QByteArray> sqliteDigests = digests(there.out);
    QCOMPARE(sqliteDigests.size(), 15);
    QVERIFY(sqliteDigests.value(QStringLiteral("hop_sessions")).startsWith("match 1 rows"));
    QVERIFY(sqliteDigests.value(QStringLiteral("group_reports")).startsWith("match 1 rows"));
    QVERIFY(sqliteDigests.value(QStringLiteral("operator_actions")).startsWith("match 1 rows"));
    QVERIFY(sqliteDigests.value(QStringLiteral("calendar_feeds")).startsWith("match 1 rows"));
    laptop.stop();

    // And back into a new data folder: the same counts and checksums again.
    QTemporaryDir back;
    const CommandRun home = migrate(postgres, QStringLiteral("sqlite:") + back.path());
    QVERIFY2(home.exitCode == 0, home.err.constData());
    QCOMPARE(digests(home.out), sqliteDigests);

    // The same data folder on the new store: same keys, same group; new rows get new ids.
    ServerProcess bigger;
    bigger.setDatabaseUrl(postgres);
    QVERIFY(bigger.start(data.path()));
    Client aliceThere(bigger.origin().toString(), alice.key.get());
    const Group moved = sync(aliceThere.group.getGroup(groupId));
    QCOMPARE(moved.hopSessions, before.hopSessions);
    QCOMPARE(moved.groupUsers, before.groupUsers);
    QCOMPARE(moved.name, before.name);
    QCOMPARE(bigger.get(feedPath).status, 200);
    const Group fresh = sync(aliceThere.group.createGroup(QStringLiteral("After the move")));
    QVERIFY(*fresh.id > groupId);
    const CommandRun listed =
        runServerCommand(QStringList{QStringLiteral("reports")} + bigger.storeArguments());
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(listed.out.contains("Moving day\t" + bob.user.uid.toUtf8() + "\ttab here"));
}

void ServerMigrateTest::refusesBadTargets() {
    QTemporaryDir data;
    ServerProcess server;
    QVERIFY(server.start(data.path()));
    Member alice = signUp(server);
    sync(alice.client->group.createGroup(QStringLiteral("Twice")));
    const QString postgres = postgresStoreFor(data.path() + QStringLiteral("/twice"));
    QVERIFY(!postgres.isEmpty());
    QCOMPARE(migrate(QStringLiteral("sqlite:") + data.path(), postgres).exitCode, 0);

    const CommandRun again = migrate(QStringLiteral("sqlite:") + data.path(), postgres);
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("already holds data"), again.err.constData());

    QTemporaryDir empty;
    const CommandRun missing = migrate(QStringLiteral("sqlite:") + empty.path(), postgres);
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains("no store at"));
    const CommandRun unknown = migrate(QStringLiteral("mysql://x/y"), postgres);
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("--from"));

    // A table the command does not know would be left behind: nothing is copied.
    server.stop();
    {
        QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("extra"));
        file.setDatabaseName(data.filePath(QStringLiteral("app.sqlite")));
        QVERIFY(file.open());
        QSqlQuery(file).exec(QStringLiteral("CREATE TABLE later_feature (id INTEGER PRIMARY KEY)"));
        file.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("extra"));
    const QString fresh = postgresStoreFor(data.path() + QStringLiteral("/fresh"));
    const CommandRun unknownTable = migrate(QStringLiteral("sqlite:") + data.path(), fresh);
    QCOMPARE(unknownTable.exitCode, 1);
    QVERIFY2(unknownTable.err.contains("later_feature"), unknownTable.err.constData());
}

QTEST_GUILESS_MAIN(ServerMigrateTest)
#include "tst_server_migrate.moc"
