// The start-up of a UI tree against a real server: the console lines in order, the groups
// screen only after the version gate, the one blocking alert and restart on failure, and the
// silent restart when the realtime feed drops.

#include "clock.h"
#include "core/apphost.h"
#include "core/applog.h"
#include "preferencesstore.h"
#include "restfirebaseauth.h"
#include "securekeystore.h"
#include "serverharness.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace zelvora;

namespace {

const platform::SystemClock kClock;

/// Process-wide objects as main builds them, pointed at `origin`, with in-memory stores.
/// `secrets` pre-fills the key store, as a previous run of the app would have left it.
std::unique_ptr<AppServices> makeServices(const QUrl &origin, const platform::Clock &clock = kClock,
                                          const QHash<QString, QString> &secrets = {}) {
    AppSettings settings;
    settings.serverUrl = origin.toString() + u'/';
    settings.webOrigin = origin.toString();
    auto keyStore = std::make_unique<platform::MemorySecureKeyStore>();
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        keyStore->setValue(it.key(), it.value());
    auto services = std::make_unique<AppServices>(
        settings, std::move(keyStore), std::make_unique<platform::MemoryPreferencesStore>(), nullptr);
    platform::FirebaseAuthConfig config;
    config.apiKey = QStringLiteral("test");
    config.identityToolkitUrl = QUrl(origin.toString() + QStringLiteral("/identitytoolkit.googleapis.com"));
    config.secureTokenUrl = QUrl(origin.toString() + QStringLiteral("/securetoken.googleapis.com"));
    auto auth = std::make_unique<platform::RestFirebaseAuth>(config, *services->secureStore(), clock);
    auth->restore(); // in the background, as the app does at start
    services->setFirebaseAuth(std::move(auth));
    return services;
}

/// A loopback address where nothing listens.
QUrl deadOrigin() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    return url;
}

QString dialogTitle(AppTree *tree) {
    return tree->ui()->currentDialog().title;
}

void pressOk(AppTree *tree) {
    tree->ui()->answer(tree->ui()->currentDialog().id, 0);
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_lines.clear();
        setAppLogSink([this](const QString &line) { m_lines << line; });
    }
    void cleanup() { setAppLogSink({}); }

    void bootsToReadyWithNumberedSteps() {
        test::ServerProcess server;
        QVERIFY(server.start());
        auto services = makeServices(server.origin());
        AppHost host(services.get());
        AppManager *manager = host.tree()->appManager();
        QVERIFY(!manager->ready());
        QVERIFY(manager->showActivity());
        manager->start();
        QTest::qWait(0);
        QVERIFY(!host.tree()->profileMenuEnabled()); // the splash: no profile button
        QTRY_VERIFY_WITH_TIMEOUT(manager->ready(), 30000);
        QTRY_VERIFY(host.tree()->profileMenuEnabled());
        QCOMPARE(manager->versionStatus(), std::optional(VersionCheckStatus::allowed));
        QVERIFY(!manager->showActivity());
        QVERIFY(!host.tree()->ui()->currentDialog().valid());

        const QStringList steps = {
            QStringLiteral("(1) Bootstrapping Firebase identity..."),
            QStringLiteral("(1) Waiting for Firebase auth restoration..."),
            QStringLiteral("(1) No Firebase user restored, signing in anonymously..."),
            QStringLiteral("(2) Signing into Zelvora server..."),
            QStringLiteral("(3) Fetching current user..."),
            QStringLiteral("(4) Empty step..."),
            QStringLiteral("(5) Getting user groups..."),
            QStringLiteral("(7) Checking app version..."),
        };
        qsizetype at = 0;
        for (const auto &step : steps) {
            const qsizetype found = m_lines.indexOf(step, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing or out of order: ") + step + u'\n' +
                                            m_lines.join(u'\n')));
            at = found + 1;
        }
        // The server session's key is stored and authorises calls.
        QVERIFY(QCoro::waitFor(services->serverAuthKeyProvider()->authHeaderValue()).has_value());
        QVERIFY(QCoro::waitFor(services->client()->user.getCurrentUser()).id.has_value());
    }

    void unreachableServerShowsOneAlertThenRestarts() {
        auto services = makeServices(deadOrigin());
        AppHost host(services.get());
        QPointer<AppTree> first = host.tree();
        first->appManager()->start();
        QTRY_COMPARE_WITH_TIMEOUT(dialogTitle(first), QStringLiteral("Connection Issue"), 30000);
        QCOMPARE(first->ui()->currentDialog().message,
                 QStringLiteral("Zelvora could not connect while starting up. Please check your internet "
                                "connection and try again."));
        QVERIFY(!first->appManager()->showActivity());
        QCOMPARE(first->appManager()->authReady(), std::optional(false));
        QVERIFY(!first->profileMenuEnabled());

        // Another failure reported in the same tree adds no second alert.
        first->appManager()->maybeShowConnectionError();
        QTest::qWait(50);
        pressOk(first);
        QVERIFY(!first->ui()->currentDialog().valid());

        QTRY_VERIFY(first.isNull());
        QCOMPARE(host.tree()->generation(), 2);
        QCOMPARE(m_lines.count(
                     QStringLiteral("Phoenix rebirth requested: blocking connection alert acknowledged")),
                 1);
        // The fresh tree starts again from the splash.
        QVERIFY(host.tree()->appManager()->showActivity());
        QVERIFY(!host.tree()->appManager()->ready());
    }

    void lostRealtimeFeedRestartsWithoutAlert() {
        test::ServerProcess server;
        QVERIFY(server.start());
        auto services = makeServices(server.origin());
        AppHost host(services.get());
        QPointer<AppTree> first = host.tree();
        first->appManager()->start();
        QTRY_VERIFY_WITH_TIMEOUT(first->appManager()->ready(), 30000);

        server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 60000);
        QVERIFY(host.tree());
        QCOMPARE(host.tree()->generation(), 2);
        const auto rebirths =
            m_lines.filter(QStringLiteral("Phoenix rebirth requested: realtime stream disconnected: "));
        QCOMPARE(rebirths.size(), 1);
    }

    // The identity service no longer knows the stored session (its data was reset): the app
    // starts over with a new anonymous account instead of failing every start.
    void aSessionTheServiceForgotStartsOverAnonymously_data() {
        QTest::addColumn<int>("hoursLater");
        QTest::newRow("stored ID token still fresh") << 0;
        QTest::newRow("stored ID token expired") << 2;
    }

    void aSessionTheServiceForgotStartsOverAnonymously() {
        QFETCH(int, hoursLater);
        platform::ManualClock clock(kClock.now());
        QHash<QString, QString> secrets;
        QString firstUid;
        {
            test::ServerProcess server;
            QVERIFY(server.start());
            auto services = makeServices(server.origin(), clock);
            AppHost host(services.get());
            host.tree()->appManager()->start();
            QTRY_VERIFY_WITH_TIMEOUT(host.tree()->appManager()->ready(), 30000);
            firstUid = services->firebaseAuth()->currentUser()->uid;
            secrets = static_cast<platform::MemorySecureKeyStore *>(services->secureStore())->values();
        }
        clock.advance(std::chrono::hours(hoursLater));
        test::ServerProcess reset; // a fresh data folder: no account, no signing key of before
        QVERIFY(reset.start());
        auto services = makeServices(reset.origin(), clock, secrets);
        AppHost host(services.get());
        m_lines.clear();
        host.tree()->appManager()->start();
        QTRY_VERIFY_WITH_TIMEOUT(host.tree()->appManager()->ready(), 30000);
        QVERIFY(!host.tree()->ui()->currentDialog().valid());
        QCOMPARE(host.tree()->generation(), 1);
        QVERIFY(services->firebaseAuth()->currentUser()->uid != firstUid);
        QVERIFY2(m_lines.contains(QStringLiteral("(1) No Firebase user restored, signing in anonymously...")),
                 qPrintable(m_lines.join(u'\n')));
    }

private:
    QStringList m_lines;
};

QTEST_MAIN(TestStartup)
#include "tst_startup_e2e.moc"
