// Process start: settings, the process-wide objects, the window and its restartable UI tree.

#include "apphost.h"
#include "appservices.h"
#include "appsettings.h"
#include "desktopopener.h"
#include "clock.h"
#include "preferencesstore.h"
#include "restfirebaseauth.h"
#include "securekeystore.h"
#include "theme.h"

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
        const bool settled = tree && (tree->appManager()->ready() || !tree->ui()->currentDialog().isEmpty());
        if (!settled && elapsed->elapsed() < 30'000)
            return;
        poll->stop();
        delete elapsed;
        // Let transitions and entrance animations finish before grabbing.
        QTimer::singleShot(1500, window, [window, file] {
            const QImage image = window->grabWindow();
            const bool ok = !image.isNull() && image.save(file, "PNG");
            std::fprintf(ok ? stdout : stderr, ok ? "Screenshot saved to %s\n" : "Could not save screenshot to %s\n",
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

    zelvora::Theme::loadFonts();

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    zelvora::AppServices services(
        std::move(settings), std::make_unique<zelvora::platform::KeychainSecureKeyStore>(QStringLiteral("zelvora")),
        std::make_unique<zelvora::platform::SettingsPreferencesStore>(dataDir + QStringLiteral("/preferences.ini")),
        std::make_unique<zelvora::DesktopOpener>());
    static const zelvora::platform::SystemClock clock;
    zelvora::platform::FirebaseAuthConfig authConfig;
    authConfig.apiKey = services.settings().firebaseApiKey;
    authConfig.identityToolkitUrl = QUrl(services.settings().identityToolkitUrl);
    authConfig.secureTokenUrl = QUrl(services.settings().secureTokenUrl);
    auto auth = std::make_unique<zelvora::platform::RestFirebaseAuth>(authConfig, *services.secureStore(), clock);
    auto *authPtr = auth.get();
    services.setFirebaseAuth(std::move(auth));
    // Restores an earlier session in the background; start-up waits for it a few seconds.
    authPtr->restore();

    zelvora::AppHost host(&services);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zelvora/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window && !commandLine.screenshotFile.isEmpty())
        scheduleScreenshot(window, &host, commandLine.screenshotFile);
    return QGuiApplication::exec();
}
