#include "awaittask.h"
#include "platform/securekeystore.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora::platform;

class TestSecureKeyStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memoryStoreFailsEveryOperationWhenFailing() {
        MemorySecureKeyStore store;
        awaitTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(awaitTask(store.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));

        store.setFailing(true);
        QVERIFY(taskFailure<SecureKeyStoreError>(store.read(QStringLiteral("k"))));
        QVERIFY(taskFailure<SecureKeyStoreError>(store.write(QStringLiteral("k"), QStringLiteral("w"))));
        QVERIFY(taskFailure<SecureKeyStoreError>(store.remove(QStringLiteral("k"))));
        QCOMPARE(store.values().value(QStringLiteral("k")), QStringLiteral("v")); // untouched

        store.setFailing(false);
        awaitTask(store.remove(QStringLiteral("k")));
        awaitTask(store.remove(QStringLiteral("k"))); // removing a missing key succeeds
        QCOMPARE(awaitTask(store.read(QStringLiteral("k"))), std::nullopt);
    }

    // Without any keyring the store must fail clearly and promptly, and must not quietly
    // put the secret into a plain file instead.
    void keychainWithoutKeyringFailsAndWritesNothing() {
#ifndef Q_OS_LINUX
        QSKIP("the session bus is how Linux reaches its keyring");
#endif
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");

        KeychainSecureKeyStore store(QStringLiteral("zelvora-test"));
        QElapsedTimer timer;
        timer.start();
        const auto failure = taskFailure<SecureKeyStoreError>(
            store.write(QStringLiteral("secret"), QStringLiteral("s3cr3t-value")));
        QVERIFY2(failure, "writing without a keyring must throw");
        QVERIFY(taskFailure<SecureKeyStoreError>(store.read(QStringLiteral("secret"))));
        QVERIFY(timer.elapsed() < 20000);

        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("s3cr3t-value"), qPrintable(file.fileName()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSecureKeyStore)
#include "tst_securekeystore.moc"
