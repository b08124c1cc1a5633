// Process start: settings, the process-wide objects, the window and its restartable UI tree.

#include "apphost.h"
#include "applog.h"
#include "appservices.h"
#include "appsettings.h"
#include "clock.h"
#include "desktopopener.h"
#include "preferencesstore.h"
#include "restfirebaseauth.h"
#include "singleinstanceapplinks.h"
#include "systemsecurekeystore.h"
#include "theme.h"
#include "urlschemeregistration.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

namespace {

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
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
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

    zelvora::Theme::loadFonts();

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
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zelvora/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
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
