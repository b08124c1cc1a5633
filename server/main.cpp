// zelvora-server: the reference app server and its emulated services.

#include "core/appwiring.h"
#include "emulation/emulation.h"
#include "http/httpserver.h"
#include "http/serversettings.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

int fail(const QString &message) {
    QTextStream(stderr) << "zelvora-server: " << message << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelvora-server"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-warning}warning: %{endif}"
                                      "%{if-critical}error: %{endif}%{message}"));

    using namespace zelvora::server;
    const SettingsResult loaded =
        loadServerSettings(app.arguments(), QProcessEnvironment::systemEnvironment());
    if (loaded.helpRequested) {
        QTextStream(stdout) << loaded.helpText;
        return 0;
    }
    if (!loaded.settings)
        return fail(loaded.error + QStringLiteral(" (see --help)"));
    const ServerSettings &settings = *loaded.settings;

    if (const QString problem = prepareDataFolder(settings.dataDir); !problem.isEmpty())
        return fail(problem);

    QString error;
    std::unique_ptr<emulation::Emulation> emulated = emulation::Emulation::create(settings, &error);
    if (!emulated)
        return fail(error);

    http::HttpServer server;
    server.setLimits(settings.httpLimits);
    emulated->registerRoutes(server.router());
    const std::unique_ptr<AppServer> appServer = installAppServer(*emulated, server, settings, &error);
    if (!appServer)
        return fail(error);

    if (!server.listen(settings.listenAddress, settings.listenPort)) {
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(settings.listenAddress.toString())
                        .arg(settings.listenPort)
                        .arg(server.errorString()));
    }
    emulated->setOrigin(settings.effectiveOrigin(server.serverPort()));

    if (settings.placeSearchToken.isEmpty())
        qInfo("Place search accepts any access token (no placeSearchToken is set).");
    if (settings.dev)
        qInfo("Development calls are enabled for loopback clients (--dev).");

    QUrl listening;
    listening.setScheme(QStringLiteral("http"));
    listening.setHost(settings.listenAddress.toString());
    listening.setPort(server.serverPort());
    QTextStream out(stdout);
    out << "zelvora-server listening on " << listening.toString() << Qt::endl;
    return app.exec();
}
