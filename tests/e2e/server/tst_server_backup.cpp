// `zelvora-server backup` while the server takes writes, and `restore` into a new folder: every
// write answered before the backup began is in it, the stores pass SQLite's integrity check, and a
// server on the restored folder knows the same keys and serves the same files. A restore refuses
// damaged archives, archives that would write outside their folder, and folders that hold anything.

#include "serverharness.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

// Runs the server's backup command against a live server while a loop keeps creating groups,
// restores the archive into a new folder, and checks the result both through SQLite directly and
// through a second server started on it. The archive path stays in m_archive for restoreRefuses,
// which copies the archive, damages the copy in one of five ways, and expects restore to exit with
// 1, name the damage on stderr and leave the target folder as it found it. restoreRefuses
// therefore needs backupDuringWritesRestores to have run first in the same process.
class ServerBackupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void backupDuringWritesRestores();
    void restoreRefuses_data();
    void restoreRefuses();

private:
    QTemporaryDir m_work;
    QString m_archive;
};

void ServerBackupTest::initTestCase() {
    QVERIFY(m_work.isValid());
    m_archive = m_work.filePath(QStringLiteral("zelvora.tar"));
}

void ServerBackupTest::backupDuringWritesRestores() {
    ServerProcess server;
    QVERIFY(server.start());
    Member owner = signUp(server, QStringLiteral("Owner"));
    // A 3 MiB patterned body, so the file served after the restore can be compared byte for byte.
    QByteArray clip(3 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < clip.size(); ++i)
        clip[i] = char((i * 7919) >> 3);
    const QString clipUrl = upload(
        server, owner, QStringLiteral("voice-cues/%1/clip.mp3").arg(owner.user.uid), clip, "audio/mpeg");
    QVERIFY(!clipUrl.isEmpty());
    QUrl stored(clipUrl);
    // The URL points at the first server, which serves the file before the backup.
    QCOMPARE(server.getAt(stored).status, 200);

    // Ids of the 20 groups created before the backup starts; only these must be found in the
    // archive.
    QList<qint64> before;
    for (int i = 0; i < 20; ++i)
        before.append(*sync(owner.client->group.createGroup(QStringLiteral("Before %1").arg(i))).id);
    QProcess backup;
    backup.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    backup.start(serverBinary(), {QStringLiteral("backup"), QStringLiteral("--data"), server.dataDir(),
                                  QStringLiteral("--to"), m_archive});
    // Writes go on while the backup runs.
    int during = 0;
    // waitForFinished(1) waits at most 1 ms, so groups keep being created one per round trip until
    // the backup process exits; during counts them.
    while (backup.state() != QProcess::NotRunning) {
        sync(owner.client->group.createGroup(QStringLiteral("During %1").arg(during++)));
        backup.waitForFinished(1);
    }
    qInfo("%d writes were answered while the backup ran", during);
    QCOMPARE(backup.exitStatus(), QProcess::NormalExit);
    QCOMPARE(backup.exitCode(), 0);
    // The archive is readable and writable by its owner only.
    QVERIFY(QFileInfo(m_archive).permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadUser | QFileDevice::WriteUser));

    const QString restored = m_work.filePath(QStringLiteral("restored"));
    const CommandRun restore = runServerCommand(
        {QStringLiteral("restore"), QStringLiteral("--from"), m_archive, QStringLiteral("--data"), restored});
    QVERIFY2(restore.exitCode == 0, restore.err.constData());
    // The restore command checks the integrity of both stores itself and reports the results on
    // stdout.
    QVERIFY(restore.out.contains("app.sqlite: integrity ok"));
    QVERIFY(restore.out.contains("emulation.sqlite: integrity ok"));
    {
        // A separate named connection, so the restored app.sqlite is read directly with no server
        // involved.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("restored"));
        db.setDatabaseName(QDir(restored).filePath(QStringLiteral("app.sqlite")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
        QSet<qint64> groups;
        // Groups from the During loop may or may not be present; only the ids in before are
        // required.
        QVERIFY(q.exec(QStringLiteral("SELECT id FROM friend_groups")));
        while (q.next())
            groups.insert(q.value(0).toLongLong());
        for (qint64 id : before)
            QVERIFY2(groups.contains(id), qPrintable(QStringLiteral("group %1 is missing").arg(id)));
        // The query and the connection are released inside the block, so removeDatabase below
        // finds the connection no longer in use.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("restored"));

    // A server on the restored folder takes the old key and serves the stored file.
    server.stop();
    ServerProcess second;
    QVERIFY(second.start(restored));
    // Sent with the owner's key from the first server; a 200 shows the restored data still accepts
    // it.
    const QByteArray call = "{\"groupId\":" + QByteArray::number(before.last()) + ",\"method\":\"getGroup\"}";
    const HttpReply group = second.post(QStringLiteral("/group"), call, owner.bearer());
    QCOMPARE(group.status, 200);
    QCOMPARE(group.json().value("name").toString(), QStringLiteral("Before 19"));
    // The upload URL names the first server's port; pointing it at the second server shows that
    // the file itself was restored.
    stored.setPort(second.port());
    const HttpReply file = second.getAt(stored);
    QCOMPARE(file.status, 200);
    QVERIFY(file.body == clip);
    second.stop();
}

void ServerBackupTest::restoreRefuses_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("folder not empty") << QStringLiteral("busy folder") << QByteArray("is not empty");
    QTest::newRow("a byte changed") << QStringLiteral("flip")
                                    << QByteArray("differs from the archive's manifest");
    QTest::newRow("cut short") << QStringLiteral("truncate") << QByteArray("ends");
    QTest::newRow("path outside the folder") << QStringLiteral("escape") << QByteArray("outside its folder");
    QTest::newRow("a link") << QStringLiteral("symlink") << QByteArray("not a plain file");
}

void ServerBackupTest::restoreRefuses() {
    QFETCH(QString, damage);
    QFETCH(QByteArray, message);
    // Uses the archive written by backupDuringWritesRestores.
    QVERIFY2(QFileInfo::exists(m_archive), "needs the archive of backupDuringWritesRestores");
    QTemporaryDir scratch;
    QString archive = scratch.filePath(QStringLiteral("damaged.tar"));
    QVERIFY(QFile::copy(m_archive, archive));
    const QString target = scratch.filePath(QStringLiteral("target"));
    // Runs tar inside scratch so the relative names evil and passwd resolve there; a run counts
    // only if it finishes within 30 s with exit code 0.
    const auto runTar = [&](const QStringList &arguments) {
        QProcess tar;
        tar.setWorkingDirectory(scratch.path());
        tar.start(QStringLiteral("tar"), arguments);
        return tar.waitForFinished(30000) && tar.exitCode() == 0;
    };
    if (damage == QLatin1String("busy folder")) {
        // The target already holds keep.txt, so restore must refuse a folder that isn't empty.
        QVERIFY(QDir().mkpath(target));
        QFile keep(QDir(target).filePath(QStringLiteral("keep.txt")));
        QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("mine") == 4);
    } else if (damage == QLatin1String("flip") || damage == QLatin1String("truncate")) {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("flip")) {
            // Inside the first file's content, past its 512-byte header.
            file.seek(512 + 100);
            char byte = 0;
            QVERIFY(file.getChar(&byte));
            file.seek(512 + 100);
            QVERIFY(file.putChar(char(byte ^ 0x40)));
        } else {
            // Halves the archive, cutting it off partway through its contents.
            QVERIFY(file.resize(file.size() / 2));
        }
    } else if (damage == QLatin1String("escape")) {
        QFile evil(scratch.filePath(QStringLiteral("evil")));
        QVERIFY(evil.open(QIODevice::WriteOnly) && evil.write("x") == 1);
        evil.close();
        archive = scratch.filePath(QStringLiteral("escape.tar"));
        // The transform prefixes each stored name with ../, so extracting into target would put
        // evil in scratch.
        QVERIFY(runTar({QStringLiteral("-cf"), archive, QStringLiteral("--transform=s,^,../,"),
                        QStringLiteral("evil")}));
        QVERIFY(evil.remove());
    } else {
        // The archive holds a symbolic link named passwd instead of a regular file.
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), scratch.filePath(QStringLiteral("passwd"))));
        archive = scratch.filePath(QStringLiteral("link.tar"));
        QVERIFY(runTar({QStringLiteral("-cf"), archive, QStringLiteral("passwd")}));
    }
    // For every row except busy folder the target doesn't exist yet, so before is empty.
    const QStringList before = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const CommandRun run = runServerCommand(
        {QStringLiteral("restore"), QStringLiteral("--from"), archive, QStringLiteral("--data"), target});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), run.err.constData());
    // Nothing of the archive stays behind, and what was there stays.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // A restore that followed ../evil would have recreated the file here, in target's parent.
    QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("evil"))));
}

QTEST_GUILESS_MAIN(ServerBackupTest)
#include "tst_server_backup.moc"
