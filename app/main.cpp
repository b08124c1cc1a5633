// Process start: settings, the process-wide objects, the window and its restartable UI tree.

#include "calltrace.h"
#include "clock.h"
#include "core/apphost.h"
#include "core/applog.h"
#include "core/appmanager.h"
#include "core/appservices.h"
#include "core/appsettings.h"
#include "core/desktopopener.h"
#include "core/theme.h"
#include "preferencesstore.h"
#include "restfirebaseauth.h"
#include "singleinstanceapplinks.h"
#include "systemsecurekeystore.h"
#include "urlschemeregistration.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

namespace {

// Start-up tracing for the start-up benchmark: with ZELVORA_STARTUP_TRACE set, timestamped lines
// "zelvora-trace <steady-clock ns> <event>" go to the error output.
bool g_trace = false;

void traceMark(std::string_view event) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "zelvora-trace %lld %.*s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                 int(event.size()), event.data());
    std::fflush(stderr);
}

void traceCall(std::string_view endpoint, std::string_view method, bool finished) {
    std::string event(finished ? "call-end " : "call-start ");
    event.append(endpoint).append(".").append(method);
    traceMark(event);
}

/// Marks the window's first frame and the first frame that shows the groups screen (the frame
/// synchronised after the start-up became ready).
void traceFrames(QQuickWindow *window, zelvora::AppHost *host) {
    // 0: not ready, 1: ready, 2: a frame with the ready state is being drawn, 3: done.
    static std::atomic<int> stage{0};
    static std::atomic<bool> firstFrame{false};
    const auto watchTree = [host] {
        auto *tree = host->tree();
        if (!tree)
            return;
        QObject::connect(tree->appManager(), &zelvora::AppManager::stateChanged, tree, [tree] {
            int expected = 0;
            if (tree->appManager()->ready() && stage.compare_exchange_strong(expected, 1))
                traceMark("ready");
        });
    };
    watchTree();
    QObject::connect(host, &zelvora::AppHost::treeChanged, host, watchTree);
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [] {
            int expected = 1;
            stage.compare_exchange_strong(expected, 2);
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            if (!firstFrame.exchange(true))
                traceMark("first-frame");
            int expected = 2;
            if (stage.compare_exchange_strong(expected, 3))
                traceMark("groups-first-frame");
        },
        Qt::DirectConnection);
}

/// Start-up frees much of what it allocates (compiling the QML, the first answers, the splash),
/// but the allocator keeps the freed pages: once the first tree is ready and its screen has
/// settled, they go back to the system.
void releaseStartupMemory(zelvora::AppHost *host) {
#ifdef __GLIBC__
    auto *tree = host->tree();
    if (!tree)
        return;
    auto *manager = tree->appManager();
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(manager, &zelvora::AppManager::stateChanged, manager, [manager, once] {
        if (!manager->ready())
            return;
        QObject::disconnect(*once);
        QTimer::singleShot(1500, manager, [] { malloc_trim(0); });
    });
#else
    Q_UNUSED(host);
#endif
}

/// Saves the window to a PNG once the start-up has settled (the groups screen is up, or an
/// alert waits for the user; at most 30 s), then quits.
void scheduleScreenshot(QQuickWindow *window, zelvora::AppHost *host, const QString &file) {
    auto *poll = new QTimer(window);
    auto *elapsed = new QElapsedTimer;
    elapsed->start();
    QObject::connect(poll, &QTimer::timeout, window, [window, host, file, poll, elapsed] {
        auto *tree = host->tree();
        const bool settled = tree && (tree->appManager()->ready() || tree->ui()->currentDialog().valid());
        if (!settled && elapsed->elapsed() < 30'000)
            return;
        poll->stop();
        delete elapsed;
        // Let transitions and entrance animations finish before grabbing.
        QTimer::singleShot(1500, window, [window, file] {
            const QImage image = window->grabWindow();
            const bool ok = !image.isNull() && image.save(file, "PNG");
            std::fprintf(ok ? stdout : stderr,
                         ok ? "Screenshot saved to %s\n" : "Could not save screenshot to %s\n",
                         qPrintable(file));
            QCoreApplication::exit(ok ? 0 : 1);
        });
    });
    poll->start(250);
}

} // namespace

int main(int argc, char *argv[]) {
    g_trace = qEnvironmentVariableIsSet("ZELVORA_STARTUP_TRACE");
    if (g_trace) {
        traceMark("main");
        zelvora::setCallTrace(&traceCall);
        zelvora::setAppLogSink([](const QString &line) {
            std::fprintf(stdout, "%s\n", qPrintable(line));
            std::fflush(stdout);
            traceMark(("log " + line).toStdString());
        });
    }
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    if (g_trace)
        traceMark("application-created");
    QGuiApplication::setApplicationName(QStringLiteral("Zelvora"));
    QGuiApplication::setOrganizationName(QStringLiteral("Zelvora"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ZELVORA_VERSION));

    const auto commandLine = zelvora::CommandLine::parse(QGuiApplication::arguments());
    QString settingsError;
    auto settings = zelvora::AppSettings::load(commandLine.settingsFile, &settingsError);
    if (!settingsError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(settingsError));
        return 2;
    }

    // The app opens its own "zelvora" links: registered at every start (a screenshot run is no
    // start of the app). The registration reports its own problems and never blocks.
    const bool screenshotRun = !commandLine.screenshotFile.isEmpty();
    std::unique_ptr<zelvora::platform::UrlSchemeRegistration> schemeRegistration;
    if (!screenshotRun) {
        schemeRegistration = zelvora::platform::UrlSchemeRegistration::createForThisPlatform(
            QStringLiteral("zelvora"), QGuiApplication::applicationName());
        schemeRegistration->ensureRegistered();
    }

    // One running instance per user: a later start hands its link to the running one and ends.
    std::unique_ptr<zelvora::platform::AppLinks> appLinks;
    zelvora::platform::SingleInstanceAppLinks *singleInstance = nullptr;
    if (screenshotRun) {
        auto links = std::make_unique<zelvora::platform::MemoryAppLinks>();
        if (const auto link = zelvora::platform::SingleInstanceAppLinks::linkFromArguments(
                QGuiApplication::arguments(), {QStringLiteral("zelvora")}))
            links->setInitialLink(*link);
        appLinks = std::move(links);
    } else {
        auto links = std::make_unique<zelvora::platform::SingleInstanceAppLinks>(
            zelvora::platform::SingleInstanceAppLinks::defaultInstanceName(QStringLiteral("zelvora")),
            QGuiApplication::arguments());
        const auto role = QCoro::waitFor(links->start());
        if (role == zelvora::platform::SingleInstanceAppLinks::Role::HandedOver)
            return 0;
        if (role == zelvora::platform::SingleInstanceAppLinks::Role::Unreachable)
            zelvora::appLog(QStringLiteral("Another Zelvora instance did not answer; starting anyway."));
        singleInstance = links.get();
        appLinks = std::move(links);
    }

    if (g_trace)
        traceMark("single-instance-ready");
    zelvora::Theme::loadFonts();
    if (g_trace)
        traceMark("fonts-loaded");

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    zelvora::AppServices services(
        std::move(settings),
        std::make_unique<zelvora::platform::SystemSecureKeyStore>(
            QStringLiteral("zelvora"), dataDir + QStringLiteral("/keystore/secrets.json")),
        std::make_unique<zelvora::platform::SettingsPreferencesStore>(dataDir +
                                                                      QStringLiteral("/preferences.ini")),
        std::make_unique<zelvora::DesktopOpener>());
    static const zelvora::platform::SystemClock clock;
    zelvora::platform::FirebaseAuthConfig authConfig;
    authConfig.apiKey = services.settings().firebaseApiKey;
    authConfig.identityToolkitUrl = QUrl(services.settings().identityToolkitUrl);
    authConfig.secureTokenUrl = QUrl(services.settings().secureTokenUrl);
    auto auth =
        std::make_unique<zelvora::platform::RestFirebaseAuth>(authConfig, *services.secureStore(), clock);
    auto *authPtr = auth.get();
    services.setFirebaseAuth(std::move(auth));
    services.setAppLinks(std::move(appLinks));
    // Restores an earlier session in the background; start-up waits for it a few seconds.
    authPtr->restore();

    zelvora::AppHost host(&services);

    QQmlApplicationEngine engine;
    if (g_trace)
        traceMark("qml-load-start");
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zelvora/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (g_trace) {
        traceMark("qml-loaded");
        if (window)
            traceFrames(window, &host);
    }
    releaseStartupMemory(&host);
    if (window && screenshotRun)
        scheduleScreenshot(window, &host, commandLine.screenshotFile);
    if (window && singleInstance) {
        // A second start of the app brings this window to the front.
        QObject::connect(singleInstance, &zelvora::platform::SingleInstanceAppLinks::activationRequested,
                         window, [window] {
                             window->show();
                             window->raise();
                             window->requestActivate();
                         });
    }
    return QGuiApplication::exec();
}
