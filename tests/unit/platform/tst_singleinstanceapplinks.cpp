/*
 * Runs the single-instance link hand-over across real processes. A helper binary next to the test
 * executable takes the unique name as its first argument, and the rest of its arguments act as its
 * command line. Each test gets a fresh random name from init, so lock files and local servers
 * never collide between tests or runs, and cleanup deletes what killed helpers leave behind.
 * Helpers are either the running instance (reporting "primary" and printing received links) or a
 * second start whose exit code is checked.
 */
#include "awaittask.h"
#include "platform/singleinstanceapplinks.h"

#include <QDir>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace zelvora::platform;
using Role = SingleInstanceAppLinks::Role;

// Hand-over between real processes: the test process and a helper take turns being the
// running instance.
class TestSingleInstanceAppLinks : public QObject {
    Q_OBJECT

    QString m_name;

    QString helperPath() const {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/applinks_helper");
    }

    // Runs a helper that hands over (or fails to) and returns its exit code. The event loop
    // keeps running meanwhile, so this process can answer it.
    int runSecondInstance(const QStringList &commandLine) {
        // The helper is run from a QProcess plus a QSignalSpy on finished. QSignalSpy::wait
        // processes events, so an in-process running instance can accept the helper's connection.
        QProcess helper;
        QSignalSpy finished(&helper, &QProcess::finished);
        helper.start(helperPath(), QStringList{m_name} + commandLine);
        // If the helper has not finished after 10 seconds, it is killed and reaped, and -1 is
        // returned. No test expects -1, so the comparison then fails.
        if (!finished.wait(10000)) {
            helper.kill();
            helper.waitForFinished();
            return -1;
        }
        return helper.exitCode();
    }

    // Starts a helper that becomes the running instance and waits until it says so.
    bool startRunningInstance(QProcess &helper) {
        helper.start(helperPath(), {m_name});
        // Succeeds only when output appears within 10 seconds and its first line, trimmed, is
        // exactly "primary".
        return helper.waitForReadyRead(10000) && helper.readLine().trimmed() == "primary";
    }

private Q_SLOTS:
    void init() {
        // The random 64-bit value is written in hex, giving each test its own lock and server
        // name.
        m_name = QStringLiteral("zelvora-test-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    }

    // Killed helpers leave their lock and socket behind.
    void cleanup() {
        // The lock path (temp folder plus name plus ".lock") must match the one used in
        // silentInstanceIsReportedUnreachable.
        QFile::remove(QDir(QDir::tempPath()).filePath(m_name + ".lock"));
        // Clears any server socket left under the name, so the next start is not treated as taken.
        QLocalServer::removeServer(m_name);
    }

    void linkFromArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        // The first argument is the program path and is never taken as a link, as the "program
        // name only" row also shows.
        QTest::newRow("windows launch") << QStringList{"C:\\Zelvora\\zelvora.exe", "zelvora://invite?code=42"}
                                        << "zelvora://invite?code=42";
        // A scheme in capitals is accepted, and the expected link comes back with its scheme in
        // lower case.
        QTest::newRow("scheme in capitals") << QStringList{"zelvora", "ZELVORA://discord?status=success"}
                                            << "zelvora://discord?status=success";
        QTest::newRow("after options")
            << QStringList{"zelvora", "--settings", "/etc/z.ini", "zelvora://join/7"} << "zelvora://join/7";
        QTest::newRow("no link") << QStringList{"zelvora", "--settings", "/etc/z.ini"} << QString();
        // A path with a drive letter, and links with other schemes, yield no link.
        QTest::newRow("drive letter") << QStringList{"zelvora", "C:\\links\\x.txt"} << QString();
        QTest::newRow("other scheme")
            << QStringList{"zelvora", "https://example.com/invite?code=1", "file:///etc/passwd"} << QString();
        QTest::newRow("program name only") << QStringList{"zelvora://invite?code=1"} << QString();
    }

    void linkFromArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        const auto found = SingleInstanceAppLinks::linkFromArguments(arguments, {"zelvora"});
        QCOMPARE(found ? found->toString() : QString(), link);
    }

    void laterStartsHandTheirLinksToTheRunningInstance() {
        // Its own launch link becomes initialLink and is kept apart from links handed over later.
        SingleInstanceAppLinks running(m_name, {"zelvora", "zelvora://invite?code=1"});
        QCOMPARE(awaitTask(running.start()), Role::Primary);
        QSignalSpy links(&running, &AppLinks::linkReceived);
        QSignalSpy activations(&running, &SingleInstanceAppLinks::activationRequested);

        // The test expects exit code 10 from the helper here, both with a link and without one.
        QCOMPARE(runSecondInstance({"zelvora://invite?code=42&x=%C5%BE"}), 10);
        QTRY_COMPARE(links.count(), 1);
        QCOMPARE(links.at(0).at(0).toUrl(), QUrl("zelvora://invite?code=42&x=%C5%BE"));
        QCOMPARE(running.latestLink(), QUrl("zelvora://invite?code=42&x=%C5%BE"));
        QCOMPARE(running.initialLink(), QUrl("zelvora://invite?code=1"));

        // A start without a link only asks for the window.
        QCOMPARE(runSecondInstance({}), 10);
        // Each of the two later starts counts as an activation, but only the start that carried a
        // link adds to links.
        QTRY_COMPARE(activations.count(), 2);
        QCOMPARE(links.count(), 1);
    }

    void crashedInstanceIsReplacedAndReceivesLinksFromThisProcess() {
        QProcess crashed;
        QVERIFY(startRunningInstance(crashed));
        // Killing the process leaves a stale lock behind, so the next helper must be able to take
        // over from a dead instance.
        crashed.kill(); // leaves its lock and socket files behind
        QVERIFY(crashed.waitForFinished(5000));

        QProcess running;
        QVERIFY(startRunningInstance(running));
        SingleInstanceAppLinks second(m_name,
                                      {"zelvora", "zelvora://email-link-complete?flow=switch&token=t"});
        // This process becomes a second start and hands its link to the helper that replaced the
        // crashed one.
        QCOMPARE(awaitTask(second.start()), Role::HandedOver);
        QByteArray output;
        QTRY_VERIFY(
            (output += running.readAll()).contains("link zelvora://email-link-complete?flow=switch&token=t"));
        running.kill();
        running.waitForFinished(5000);
    }

    void silentInstanceIsReportedUnreachable() {
        // Holds the lock like a running instance that never listens.
        QLockFile lock(QDir(QDir::tempPath()).filePath(m_name + ".lock"));
        // A zero timeout takes the lock at once, or fails the test if the name is already held.
        QVERIFY(lock.tryLock(0));
        SingleInstanceAppLinks second(m_name, {"zelvora", "zelvora://invite?code=3"});
        // The lock is held but nobody listens, so after the 300 ms timeout the start reports
        // Unreachable instead of hanging.
        QCOMPARE(awaitTask(second.start(std::chrono::milliseconds(300))), Role::Unreachable);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceAppLinks)
#include "tst_singleinstanceapplinks.moc"
