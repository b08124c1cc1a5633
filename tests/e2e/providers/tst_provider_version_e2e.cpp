// VersionControlProvider against a real zelvora-server: the gate's three results and the
// update flow — the download with progress into a fresh temporary folder, the publisher check
// that cannot pass here ("Update Launch Failed"), and the download failures — each ending at
// the download page and a process exit.

#include "serverharness.h"
#include "versiongatefixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// The real launcher, recording which file it was given.
class RecordingLauncher : public InstallerLauncher {
public:
    // Drives VersionGate end to end against a server whose minimum app version is 1.2.0, checking
    // the status run() returns plus the log lines, alerts, progress states, opened page and exit
    // codes the gate records. RecordingLauncher keeps the path and bytes of each installer it is
    // handed, then calls the system launcher, whose publisher check fails on this platform, so
    // every update run ends on the download page. Update cases first write the installer into the
    // server's data folder. TMPDIR points into m_temp, so each run's update folder can be found
    // there and checked for removal.
    QStringList files;
    QByteArray contents;
    // Reads the file before delegating, so contents holds the bytes present at launch time, which
    // the old-version case compares with the served installer; a file that can't be opened leaves
    // contents unchanged.
    void launch(const QString &file, const QString &publisher) override {
        files << file;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            contents = f.readAll();
        SystemInstallerLauncher().launch(file, publisher);
    }
};

/// The gate of an app at `version` whose installer must be signed by "Zelvora Team".
struct Gate : VersionGate<RecordingLauncher> {
    // Every gate here expects an installer signed by "Zelvora Team" and leaves the third setting
    // empty; only the origin and the app version change between cases.
    Gate(Client *client, const QUrl &origin, const QString &version)
        : VersionGate(client, UpdateSettings{origin, QStringLiteral("Zelvora Team"), {}}, version) {}
};

} // namespace

class VersionGateEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    // Server data folder; the update cases place the installer at installerFile() inside it for
    // the server to hand out.
    QTemporaryDir m_data;
    ServerProcess m_server;
    std::unique_ptr<Member> m_member;

    QString installerFile() const {
        return m_data.path() + QStringLiteral("/downloads/windows/zelvora-windows-latest.exe");
    }
    void writeInstaller(const QByteArray &bytes) {
        // Creates the downloads/windows folders first; a failing QVERIFY here returns only from
        // this helper, so the calling case records the failure and goes on.
        QDir().mkpath(QFileInfo(installerFile()).path());
        QFile f(installerFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void initTestCase() {
        qputenv("TMPDIR", m_temp.path().toUtf8()); // where the update folders go
        // With this minimum, 1.2.0 passes while 1.1.9 and 0.1.0 take the update path.
        QVERIFY(m_server.start(m_data.path(), {QStringLiteral("ZELVORA_SERVER_MINIMUM_APP_VERSION=1.2.0")}));
        m_member = std::make_unique<Member>(signUp(m_server));
        QVERIFY(!m_member->authKey.isEmpty());
    }

    void allowedVersionPassesQuietly() {
        LogCapture log;
        Gate g(m_member->client.get(), m_server.origin(), QStringLiteral("1.2.0"));
        // 1.2.0 equals the server minimum, so it is allowed: the only log line is the check
        // itself, and no alert, progress state or exit is recorded.
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.allowed"));
        QCOMPARE(log.lines, QStringList{"(7) Checking app version..."});
        QVERIFY(g.ui.alerts.isEmpty() && g.ui.progress.isEmpty() && g.exits.isEmpty());
    }

    void unreadableVersionFails() {
        LogCapture log;
        // A version of only spaces counts as unreadable and is reported as a failure, not as an
        // update requirement.
        Gate g(m_member->client.get(), m_server.origin(), QStringLiteral("  "));
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.failed"));
        QCOMPARE(log.lines,
                 (QStringList{"(7) Checking app version...",
                              "(7) Version check failed: The app's version name is not available"}));
    }

    void oldVersionDownloadsTheInstallerThenFallsBackToTheDownloadPage() {
        // 300 * 1024 = 307200 patterned bytes, which the label below shows as 300 KB; a
        // non-uniform body makes any cut or reordering visible in the final byte comparison.
        QByteArray installer(300 * 1024, '\0');
        for (int i = 0; i < installer.size(); ++i)
            installer[i] = char(i * 7);
        writeInstaller(installer);
        LogCapture log;
        Gate g(m_member->client.get(), m_server.origin(), QStringLiteral("1.1.9"));
        // 1.1.9 is below 1.2.0, so the result is updateRequired even though the update itself ends
        // in a launch failure.
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.updateRequired"));

        QCOMPARE(g.ui.alertTitles(), (QStringList{"Update Required", "Update Launch Failed"}));
        QCOMPARE(g.ui.alerts[0].message,
                 QStringLiteral(
                     "Zelvora needs to download the latest Windows installer before you can continue."));
        QCOMPARE(g.ui.alerts[1].message,
                 QStringLiteral("Zelvora downloaded the installer but could not open it "
                                "automatically. The download page will open instead."));
        // The fallback page is the server origin with path /download and fragment windows.
        QUrl page = m_server.origin();
        page.setPath(QStringLiteral("/download"));
        page.setFragment(QStringLiteral("windows"));
        QCOMPARE(g.ui.opened, QList<QUrl>{page});
        // Exit code 0 even though the launch failed.
        QCOMPARE(g.exits, QList<int>{0});

        // Progress: prepared, determinate while downloading, then opening with the counts kept.
        const auto &states = g.ui.progress;
        // At least the preparing state, one downloading state and the opening state.
        QVERIFY(states.size() >= 3);
        QCOMPARE(states.first(),
                 (ProgressDialogState{QStringLiteral("Downloading Update"),
                                      QStringLiteral("Preparing the latest Zelvora installer..."),
                                      std::nullopt, QStringLiteral("0 B downloaded")}));
        // The state just before the last is the final download report: 307200 of 307200 bytes
        // gives fraction 1.0 and the label 300 KB of 300 KB.
        const ProgressDialogState &downloaded = states.at(states.size() - 2);
        QCOMPARE(downloaded.message, QStringLiteral("Downloading the latest Zelvora installer..."));
        QCOMPARE(downloaded.label, QStringLiteral("300 KB of 300 KB"));
        QCOMPARE(downloaded.fraction, std::optional<double>(1.0));
        QCOMPARE(states.last(),
                 (ProgressDialogState{QStringLiteral("Opening Installer"),
                                      QStringLiteral("Launching the updated Zelvora installer..."), 1.0,
                                      QStringLiteral("300 KB of 300 KB")}));
        QVERIFY(!g.ui.progressOpen);

        // The installer reached its own folder whole, and the check refused to start it.
        QCOMPARE(g.recorder->files.size(), 1);
        const QString file = g.recorder->files.first();
        // The path starts with TMPDIR followed by zelvora_update_, so each run downloads into its
        // own new folder under m_temp.
        QVERIFY(
            file.startsWith(QDir::toNativeSeparators(m_temp.path() + QStringLiteral("/zelvora_update_"))));
        QVERIFY(file.endsWith(QDir::separator() + QStringLiteral("zelvora-windows-latest.exe")));
        QCOMPARE(g.recorder->contents, installer);
        // chopped(4) drops .exe, so this checks that no zelvora-windows-latest.partial is left
        // beside the finished installer.
        QVERIFY(!QFile::exists(file.chopped(4) + QStringLiteral(".partial")));
        QVERIFY(log.lines.contains(QStringLiteral("(7) Windows installer launch failed: Installer signatures "
                                                  "cannot be verified on this platform")));
        // Removes the folder left behind by the failed launch; the download-failure cases later
        // require m_temp to hold no update folders.
        QDir(QFileInfo(file).path()).removeRecursively();
    }

    void downloadFailuresOpenTheDownloadPage_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("error");
        QTest::newRow("no installer on the server") << false << "Unexpected update status code: 404";
        QTest::newRow("empty installer") << true << "Downloaded installer file was empty.";
    }
    void downloadFailuresOpenTheDownloadPage() {
        QFETCH(bool, present);
        QFETCH(QString, error);
        // Removes any installer from an earlier case so the 404 row really finds none; the empty
        // row then writes a zero-byte file.
        QFile::remove(installerFile());
        if (present)
            writeInstaller({});
        LogCapture log;
        // 0.1.0 is below 1.2.0, so both rows reach the download step.
        Gate g(m_member->client.get(), m_server.origin(), QStringLiteral("0.1.0"));
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.updateRequired"));
        QCOMPARE(g.ui.alertTitles(), (QStringList{"Update Required", "Update Download Failed"}));
        QCOMPARE(g.ui.alerts[1].message,
                 QStringLiteral("Zelvora could not download the installer automatically. "
                                "The download page will open instead."));
        QVERIFY(log.lines.contains(QStringLiteral("(7) Windows update download failed: ") + error));
        QCOMPARE(g.ui.opened.size(), 1);
        QCOMPARE(g.ui.opened.first().fragment(), QStringLiteral("windows"));
        QCOMPARE(g.exits, QList<int>{0});
        QVERIFY(g.recorder->files.isEmpty());
        QVERIFY(!g.ui.progressOpen);
        // The progress dialog was closed exactly once after the failed download.
        QCOMPARE(g.ui.progressCloses, 1);
        QCOMPARE(updateFolders(m_temp.path()), QStringList()); // nothing half-downloaded left behind
    }

    void unreachableServerFails() {
        ServerProcess other;
        // A second server with default settings, used only to get a member whose client points at
        // an origin that then stops answering.
        QVERIFY(other.start());
        Member member = signUp(other);
        other.stop();
        LogCapture log;
        // 1.2.0 would pass on a running server; here the check can't reach one, so the result is
        // failed with no alert and no exit.
        Gate g(member.client.get(), other.origin(), QStringLiteral("1.2.0"));
        QCOMPARE(g.run(), QStringLiteral("VersionCheckStatus.failed"));
        QVERIFY(log.containsPrefix(QStringLiteral("(7) Version check failed: ServerCallException: ")));
        QVERIFY(g.ui.alerts.isEmpty() && g.exits.isEmpty());
    }
};

QTEST_GUILESS_MAIN(VersionGateEndToEnd)
#include "tst_provider_version_e2e.moc"
