// The Linux update against a real zelvora-server: the package and its detached signature are
// downloaded, the signature is checked with gpgv against the publisher keyring, and only a
// package signed by the publisher reaches the installer. Keys are made here, in a private
// GNUPGHOME: the publisher's, whose public half is the keyring, and a stranger's.

#include "serverharness.h"
#include "versiongatefixture.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// Records what it was handed, and answers as told.
class RecordingInstaller : public PackageInstaller {
public:
    // When false, install reports that no installer took the package, which the last-but-one test
    // uses to reach the "Install the Update" path.
    bool answers = true;
    QStringList files;
    QByteArray contents;
    // Records the path and reads the bytes while the call is running, so the test can compare them
    // with what was published even if the file is gone later; then answers with `answers`.
    QCoro::Task<bool> install(QString file) override {
        files << file;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            contents = f.readAll();
        co_return answers;
    }
};

/// The gate of an app at 0.9.0 that checks packages against `keyring`.
struct Gate : VersionGate<RecordingInstaller> {
    // The app version 0.9.0 is below the server's minimum of 1.0.0 set in initTestCase, so every
    // run of this gate must report that an update is required.
    Gate(Client *client, const QUrl &origin, const QString &keyring)
        : VersionGate(client, UpdateSettings{origin, QString(), keyring}, QStringLiteral("0.9.0")) {}
};

} // namespace

class LinuxUpdateEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;    // TMPDIR of the update
    // The server is started on this folder, so files written under downloads/linux in it are the
    // ones the update downloads.
    QTemporaryDir m_data;    // the server's data folder
    QTemporaryDir m_gnupg;   // GNUPGHOME with both keys
    QTemporaryDir m_staging; // packages and signatures before they go to the server
    ServerProcess m_server;
    // Created in initTestCase, because signing up needs the server to be running already.
    std::unique_ptr<Member> m_member;
    // Path of the exported public half of the publisher's key, the keyring every gate checks
    // against except in the missing-keyring row.
    QString m_keyring;
    QByteArray m_package;

    // Runs gpg in the private GNUPGHOME with --batch and --yes, so it never prompts and overwrites
    // existing output. A timeout after two minutes or a nonzero exit logs gpg's stderr and returns
    // false; stdout is copied to `out` only on success.
    bool gpg(const QStringList &arguments, QByteArray *out = nullptr) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GNUPGHOME"), m_gnupg.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("gpg"),
                      QStringList{QStringLiteral("--batch"), QStringLiteral("--yes")} + arguments);
        if (!process.waitForFinished(120'000) || process.exitCode() != 0) {
            qWarning() << "gpg" << arguments << process.readAllStandardError();
            return false;
        }
        if (out)
            *out = process.readAllStandardOutput();
        return true;
    }
    QString staged(const QString &name) const { return m_staging.filePath(name); }
    // Creates missing parent folders first, and is true only when every byte was written.
    static bool write(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    // For example, an empty suffix gives the package and ".sig" gives its detached signature, both
    // inside the server's data folder.
    QString served(const QString &suffix) const {
        return m_data.path() + QStringLiteral("/downloads/linux/zelvora-linux-latest.deb") + suffix;
    }
    /// Puts `package` on the server with the signature `signer` made over `signedBytes`.
    bool publish(const QByteArray &package, const QByteArray &signedBytes, const QString &signer) {
        // The signature is made over `signedBytes` in the staging folder, while `package` is what
        // gets served; the tampered row makes these two differ.
        const QString original = staged(QStringLiteral("signed.deb"));
        if (!write(original, signedBytes))
            return false;
        // Clears the previous call's signature before gpg writes signed.deb.sig next to the file.
        QFile::remove(original + QStringLiteral(".sig"));
        if (!gpg({QStringLiteral("--local-user"), signer, QStringLiteral("--detach-sign"), original}))
            return false;
        // Both served files are removed first because QFile::copy does not overwrite an existing
        // destination.
        QFile::remove(served(QString()));
        QFile::remove(served(QStringLiteral(".sig")));
        return write(served(QString()), package) &&
               QFile::copy(original + QStringLiteral(".sig"), served(QStringLiteral(".sig")));
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gpgv")).isEmpty())
            QFAIL("gpg and gpgv are needed (scripts/install-deps.sh installs them)");
        // Makes the publisher's and the stranger's ed25519 signing keys, which never expire, both
        // in the private GNUPGHOME.
        for (const char *uid :
             {"Zelvora Publisher <publisher@zelvora.test>", "Someone Else <stranger@zelvora.test>"})
            QVERIFY(gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"),
                         QString::fromLatin1(uid), QStringLiteral("ed25519"), QStringLiteral("sign"),
                         QStringLiteral("never")}));
        QByteArray keyring;
        // Only the publisher's public key is exported, so a signature by the stranger cannot be
        // verified against this keyring.
        QVERIFY(gpg({QStringLiteral("--export"), QStringLiteral("publisher@zelvora.test")}, &keyring));
        QVERIFY(!keyring.isEmpty());
        m_keyring = staged(QStringLiteral("publisher-keyring.gpg"));
        QVERIFY(write(m_keyring, keyring));

        // 200 * 1024 = 204800 bytes, which the progress dialog shows as "200 KB of 200 KB".
        m_package = QByteArray(200 * 1024, '\0');
        // Fills the package with a varying pattern of bytes, so it is not a run of zeros.
        for (int i = 0; i < m_package.size(); ++i)
            m_package[i] = char(i * 13 + i / 251);

        // TMPDIR must be set before any gate runs, so that the update's temporary folders are
        // created under m_temp.
        qputenv("TMPDIR", m_temp.path().toUtf8());
        QVERIFY(m_server.start(m_data.path(), {QStringLiteral("ZELVORA_SERVER_MINIMUM_APP_VERSION=1.0.0")}));
        m_member = std::make_unique<Member>(signUp(m_server));
        QVERIFY(!m_member->authKey.isEmpty());
    }

    // gpg started an agent for the private GNUPGHOME; stopping it here means it does not keep
    // running after the temporary folder is removed.
    void cleanupTestCase() {
        QProcess kill;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GNUPGHOME"), m_gnupg.path());
        kill.setProcessEnvironment(env);
        kill.start(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
        kill.waitForFinished(10'000);
    }

    void publisherSignedPackageReachesTheInstaller() {
        QVERIFY(publish(m_package, m_package, QStringLiteral("publisher@zelvora.test")));
        LogCapture log;
        Gate g(m_member->client.get(), m_server.origin(), m_keyring);
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.updateRequired"));

        QCOMPARE(g.ui.alertTitles(), QStringList{"Update Required"});
        QCOMPARE(
            g.ui.alerts[0].message,
            QStringLiteral("Zelvora needs to download the latest Linux package before you can continue."));
        QCOMPARE(g.recorder->files.size(), 1);
        const QString file = g.recorder->files.first();
        // The package is downloaded into a zelvora_update_ folder under TMPDIR, and its signature
        // is saved next to it.
        QVERIFY(file.startsWith(m_temp.path() + QStringLiteral("/zelvora_update_")));
        QVERIFY(file.endsWith(QStringLiteral("/zelvora-linux-latest.deb")));
        QCOMPARE(g.recorder->contents, m_package);
        QVERIFY(QFile::exists(file + QStringLiteral(".sig")));
        QVERIFY(g.ui.opened.isEmpty());
        // The app exits once, with code 0, after handing the package to the installer.
        QCOMPARE(g.exits, QList<int>{0});

        // The same dialog as on Windows: determinate while the package arrives, then the hand-over.
        const auto &states = g.ui.progress;
        QVERIFY(states.size() >= 3);
        QCOMPARE(states.first().message, QStringLiteral("Preparing the latest Zelvora package..."));
        // The state before the last one is the end of the download, when the whole 200 KB has
        // arrived.
        QCOMPARE(states.at(states.size() - 2).label, QStringLiteral("200 KB of 200 KB"));
        QCOMPARE(states.last(),
                 (ProgressDialogState{
                     QStringLiteral("Opening Installer"),
                     QStringLiteral("Handing the updated Zelvora package to the system installer..."), 1.0,
                     QStringLiteral("200 KB of 200 KB")}));
        QVERIFY(!g.ui.progressOpen);
        // No "(7) Linux" line may be logged, because that prefix marks download and verification
        // failures.
        QVERIFY(!log.containsPrefix(QStringLiteral("(7) Linux")));
        // The accepted package's folder is left in place, so it is removed here; otherwise the
        // empty updateFolders checks of later tests would fail.
        QDir(QFileInfo(file).path()).removeRecursively();
    }

    // Nothing that fails the check is handed over; the person is told why, and sent to the page.
    void refusedPackagesNeverReachTheInstaller_data() {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("signer");
        // An empty value means the row uses m_keyring, as chosen in the test body.
        QTest::addColumn<QString>("keyring"); // empty: the publisher's
        QTest::addColumn<QString>("reason");
        QByteArray tampered = m_package;
        // Flips one bit of the byte at offset 102400, the middle of the package, after the
        // signature has been made over the untouched bytes.
        tampered[100 * 1024] = char(tampered[100 * 1024] ^ 0x20);
        QTest::newRow("tampered after signing")
            << tampered << "publisher@zelvora.test"
            << ""
            << "The package does not match its signature: it was altered after signing";
        QTest::newRow("signed by another key") << m_package << "stranger@zelvora.test"
                                               << ""
                                               << "The package is not signed by the publisher's key";
        QTest::newRow("keyring not installed") << m_package << "publisher@zelvora.test"
                                               << "/nonexistent/keyring.gpg"
                                               << "The publisher keyring /nonexistent/keyring.gpg is missing";
    }
    void refusedPackagesNeverReachTheInstaller() {
        QFETCH(QByteArray, served);
        QFETCH(QString, signer);
        QFETCH(QString, keyring);
        QFETCH(QString, reason);
        // The signature always covers m_package, so only the tampered row serves bytes that differ
        // from what was signed.
        QVERIFY(publish(served, m_package, signer));
        LogCapture log;
        Gate g(m_member->client.get(), m_server.origin(), keyring.isEmpty() ? m_keyring : keyring);
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.updateRequired"));

        // A second alert follows the update prompt and gives the reason taken from the
        // verification.
        QCOMPARE(g.ui.alertTitles(), (QStringList{"Update Required", "Update Verification Failed"}));
        QCOMPARE(g.ui.alerts[1].message,
                 QStringLiteral("The downloaded update was not installed because its signature could not be "
                                "verified: %1. The download page will open instead.")
                     .arg(reason));
        QVERIFY(log.lines.contains(QStringLiteral("(7) Linux package verification failed: ") + reason));
        QVERIFY(g.recorder->files.isEmpty());
        QUrl page = m_server.origin();
        page.setPath(QStringLiteral("/download"));
        page.setFragment(QStringLiteral("linux"));
        // Instead of installing, the app opens the server's /download page at the linux fragment.
        QCOMPARE(g.ui.opened, QList<QUrl>{page});
        QCOMPARE(g.exits, QList<int>{0});
        // The refused package's temporary folder is deleted, so no update folder is left under
        // TMPDIR.
        QCOMPARE(updateFolders(m_temp.path()), QStringList()); // the refused package is gone
    }

    void withoutAnInstallerThePersonIsToldWhereThePackageIs() {
        QVERIFY(publish(m_package, m_package, QStringLiteral("publisher@zelvora.test")));
        Gate g(m_member->client.get(), m_server.origin(), m_keyring);
        // The recorder reports that no installer accepted the package, so the app has to tell the
        // person where the file is.
        g.recorder->answers = false;
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.updateRequired"));
        QCOMPARE(g.recorder->files.size(), 1);
        const QString file = g.recorder->files.first();
        QCOMPARE(g.ui.alertTitles(), (QStringList{"Update Required", "Install the Update"}));
        QVERIFY(
            g.ui.alerts[1].message.contains(QStringLiteral("The package is at ") + file + QLatin1Char('.')));
        // The package stays on disk, because the person is told its path and has to install it by
        // hand.
        QVERIFY(QFile::exists(file));
        QCOMPARE(g.ui.opened.size(), 1);
        QCOMPARE(g.ui.opened.first().fragment(), QStringLiteral("linux"));
        QCOMPARE(g.exits, QList<int>{0});
        QDir(QFileInfo(file).path()).removeRecursively();
    }

    void missingSignatureIsADownloadFailure() {
        QVERIFY(publish(m_package, m_package, QStringLiteral("publisher@zelvora.test")));
        // Only the package stays served, so the signature request gets a 404 and the run stops as
        // a download failure before any verification.
        QFile::remove(served(QStringLiteral(".sig")));
        LogCapture log;
        Gate g(m_member->client.get(), m_server.origin(), m_keyring);
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.updateRequired"));
        QCOMPARE(g.ui.alertTitles(), (QStringList{"Update Required", "Update Download Failed"}));
        QVERIFY(log.lines.contains(
            QStringLiteral("(7) Linux update download failed: Unexpected update status code: 404")));
        QVERIFY(g.recorder->files.isEmpty());
        QCOMPARE(g.ui.opened.first().fragment(), QStringLiteral("linux"));
        QCOMPARE(updateFolders(m_temp.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(LinuxUpdateEndToEnd)
#include "tst_linux_update_e2e.moc"
