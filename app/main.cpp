// Process start: settings, the process-wide objects, the window and its restartable UI tree.

#include "apphost.h"
#include "appservices.h"
#include "appsettings.h"
#include "desktopopener.h"
#include "preferencesstore.h"
#include "securekeystore.h"
#include "theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

namespace {

/// Saves the window to a PNG once it has drawn a few frames, then quits.
void scheduleScreenshot(QQuickWindow *window, const QString &file) {
    auto *frames = new int(0);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, file, frames] {
        if (++*frames != 8)
            return;
        // Let animations reach a settled frame before grabbing.
        QTimer::singleShot(500, window, [window, file] {
            const QImage image = window->grabWindow();
            const bool ok = !image.isNull() && image.save(file, "PNG");
            std::fprintf(ok ? stdout : stderr, ok ? "Screenshot saved to %s\n" : "Could not save screenshot to %s\n",
                         qPrintable(file));
            QCoreApplication::exit(ok ? 0 : 1);
        });
    });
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
    zelvora::AppHost host(&services);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zelvora/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window && !commandLine.screenshotFile.isEmpty())
        scheduleScreenshot(window, commandLine.screenshotFile);
    return QGuiApplication::exec();
}
