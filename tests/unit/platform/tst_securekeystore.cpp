/*
 * Tests the secure key stores against their promised behaviour. The in-memory store can be
 * switched to fail. The keychain store must fail without a keyring rather than fall back. The file
 * store keeps values in owner-only files and recovers from damaged ones. The system store picks
 * the keyring or the file. Each asynchronous call is driven to completion with awaitTask, and
 * taskFailure checks that a task failed with the named exception type. Environment variables set
 * with qputenv or removed here are never restored, so later tests in the same run inherit them.
 */
#include "awaittask.h"
#include "platform/filesecurekeystore.h"
#include "platform/securekeystore.h"
#include "platform/systemsecurekeystore.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Every group and other bit together. A check passes only when the result of & is empty, meaning
// no bit outside the owner's is set.
constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;

// Gives an empty array when the file cannot be opened, so a missing file simply fails a later
// contains() check.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

using namespace zelvora::platform;

class TestSecureKeyStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The failing switch is flipped on and then off again, so the stored value must survive the
    // failed calls and normal behaviour must come back.
    void memoryStoreFailsEveryOperationWhenFailing() {
        MemorySecureKeyStore store;
        awaitTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(awaitTask(store.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));

        store.setFailing(true);
        QVERIFY(taskFailure<SecureKeyStoreError>(store.read(QStringLiteral("k"))));
        QVERIFY(taskFailure<SecureKeyStoreError>(store.write(QStringLiteral("k"), QStringLiteral("w"))));
        QVERIFY(taskFailure<SecureKeyStoreError>(store.remove(QStringLiteral("k"))));
        // The failed write must not have replaced "v" with "w".
        QCOMPARE(store.values().value(QStringLiteral("k")), QStringLiteral("v")); // untouched

        store.setFailing(false);
        awaitTask(store.remove(QStringLiteral("k")));
        awaitTask(store.remove(QStringLiteral("k"))); // removing a missing key succeeds
        // Once "k" is removed, a read yields an empty optional rather than a failure.
        QCOMPARE(awaitTask(store.read(QStringLiteral("k"))), std::nullopt);
    }

    // Without any keyring the store must fail clearly and promptly, and must not quietly
    // put the secret into a plain file instead.
    void keychainWithoutKeyringFailsAndWritesNothing() {
#ifndef Q_OS_LINUX
        QSKIP("the session bus is how Linux reaches its keyring");
#endif
        QTemporaryDir home;
        // Home and both XDG homes point into the temporary folder, so any file a fallback might
        // write lands where the scan below looks.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        // With no session bus address and no display, no keyring can be reached.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");

        KeychainSecureKeyStore store(QStringLiteral("zelvora-test"));
        QElapsedTimer timer;
        timer.start();
        const auto failure = taskFailure<SecureKeyStoreError>(
            store.write(QStringLiteral("secret"), QStringLiteral("s3cr3t-value")));
        QVERIFY2(failure, "writing without a keyring must throw");
        QVERIFY(taskFailure<SecureKeyStoreError>(store.read(QStringLiteral("secret"))));
        // The bound is 20 seconds for both calls together, which is enough to catch a call that
        // hangs waiting for a bus.
        QVERIFY(timer.elapsed() < 20000);

        // The scan is recursive and includes hidden files, so a secret in a dot-file or a
        // subfolder is still found.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("s3cr3t-value"), qPrintable(file.fileName()));
        }
    }

    // The file store keeps its values across instances, in a folder and file only the user may
    // open, and never leaves a half-written file.
    void fileStoreKeepsValuesPrivately() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("keys/secrets.json"));
        {
            // The inner scope ends this instance before the checks, so they see only what reached
            // disk.
            FileSecureKeyStore store(path);
            QCOMPARE(awaitTask(store.read(QStringLiteral("a"))), std::nullopt);
            awaitTask(store.write(QStringLiteral("a"), QStringLiteral("1")));
            awaitTask(store.write(QStringLiteral("b"), QStringLiteral("2")));
            awaitTask(store.remove(QStringLiteral("b")));
            // Removing a key that was never stored is not an error.
            awaitTask(store.remove(QStringLiteral("missing")));
        }
        QVERIFY(!(QFileInfo(path).permissions() & kGroupOrOther));
        // The parent folder, which the store creates, must also be closed to group and others.
        QVERIFY(!(QFileInfo(dir.filePath(QStringLiteral("keys"))).permissions() & kGroupOrOther));
        // Hidden entries are listed too, so a leftover dot-named temporary file from a write would
        // make this comparison fail.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("keys"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("secrets.json")});
        // A second instance on the same path proves that values persist: "a" survives, and the
        // removal of "b" was saved.
        FileSecureKeyStore again(path);
        QCOMPARE(awaitTask(again.read(QStringLiteral("a"))), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(awaitTask(again.read(QStringLiteral("b"))), std::nullopt);
    }

    // A damaged or loosened file: read as empty (a fresh sign-in follows), tightened, and
    // replaced by the next write; nothing throws.
    void fileStoreSurvivesDamagedFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("keepsValue");
        QTest::newRow("not JSON") << QByteArray("garbage{") << false;
        QTest::newRow("an array") << QByteArray("[1,2]") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // "k" holds a number, so reading "k" gives nothing even though "j" is valid text.
        QTest::newRow("a non-text value") << QByteArray(R"({"k":5,"j":"v"})") << false;
        // The content is valid, so only the loosened permissions are under test, and the value
        // must still be read.
        QTest::newRow("readable by others") << QByteArray(R"({"k":"v"})") << true;
    }
    void fileStoreSurvivesDamagedFiles() {
        QFETCH(QByteArray, content);
        QFETCH(bool, keepsValue);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secrets.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Read access is added for group and others on every row, so each case also checks that
        // the store tightens the file (checked after the first read).
        file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);

        FileSecureKeyStore store(path);
        QCOMPARE(awaitTask(store.read(QStringLiteral("k"))),
                 keepsValue ? std::optional<QString>(QStringLiteral("v")) : std::nullopt);
        QVERIFY(!(QFileInfo(path).permissions() & kGroupOrOther));
        awaitTask(store.write(QStringLiteral("n"), QStringLiteral("fresh")));
        // A fresh instance reads "n" back, which proves the write replaced the damaged file on
        // disk.
        QCOMPARE(awaitTask(FileSecureKeyStore(path).read(QStringLiteral("n"))),
                 std::optional<QString>(QStringLiteral("fresh")));
    }

    // Without a keyring (no session bus at all) the system store answers at once from the file
    // and never asks the keyring; the value lands in the file only.
    void systemStoreFallsBackToTheFileAtOnce() {
#ifndef Q_OS_LINUX
        QSKIP("the session bus is how Linux reaches its keyring");
#endif
        QTemporaryDir dir;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); // no bus socket there
        // With no bus address and an empty runtime folder, the availability check must report no
        // keyring before the store is built.
        QVERIFY(!SystemSecureKeyStore::systemKeyringAvailable());

        const QString path = dir.filePath(QStringLiteral("keystore/secrets.json"));
        SystemSecureKeyStore store(QStringLiteral("zelvora-test"), path);
        QElapsedTimer timer;
        timer.start();
        awaitTask(store.write(QStringLiteral("secret"), QStringLiteral("s3cr3t")));
        QCOMPARE(awaitTask(store.read(QStringLiteral("secret"))),
                 std::optional<QString>(QStringLiteral("s3cr3t")));
        QVERIFY(store.usesFile());
        // The whole write and read must finish within one second, far less than a keyring timeout.
        QVERIFY2(timer.elapsed() < 1000, "no wait on a keyring that is not there");
        QVERIFY(contentOf(path).contains("s3cr3t"));
    }

    // A keyring said to be there but failing hands over to the file for the rest of the run.
    void systemStoreFallsBackWhenTheKeyringFails() {
        QTemporaryDir dir;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        const QString path = dir.filePath(QStringLiteral("secrets.json"));
        int asked = 0;
        // The third argument claims a keyring is there. The counter records how often that claim
        // is asked for, while the missing bus makes the real keyring call fail.
        SystemSecureKeyStore store(QStringLiteral("zelvora-test"), path, [&] {
            ++asked;
            return true;
        });
        awaitTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
        // The failed keyring write has switched the store to the file, and the value was still
        // written.
        QVERIFY(store.usesFile());
        QCOMPARE(awaitTask(store.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));
        // Only one probe in total across the write and the read: after the switch, the read does
        // not ask about the keyring again.
        QCOMPARE(asked, 1);
    }
};

QTEST_GUILESS_MAIN(TestSecureKeyStore)
#include "tst_securekeystore.moc"
