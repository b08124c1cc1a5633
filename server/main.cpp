// zelvora-server: the reference app server and its emulated services.

#include "core/appwiring.h"
#include "core/reportlisting.h"
#include "core/storemove.h"
#include "db/dialect.h"
#include "emulation/emulation.h"
#include "http/httpserver.h"
#include "http/serversettings.h"
#include "maptiles/maptileservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int fail(const QString &message) {
    QTextStream(stderr) << "zelvora-server: " << message << Qt::endl;
    return 1;
}

// `zelvora-server reports --data DIR [--database URL]`: lists the group reports of the store.
int listReports(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the group reports of a store, most recent first: time (UTC), group id, group name, "
        "reporter uid and reason, separated by tabs. Reads only; servers may be serving the store."));
    parser.addHelpOption();
    const QCommandLineOption data(
        QStringLiteral("data"), QStringLiteral("The data folder (its SQLite store)."), QStringLiteral("DIR"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("A postgresql://… store instead of the data folder's."),
                                      QStringLiteral("URL"));
    parser.addOption(data);
    parser.addOption(database);
    parser.addPositionalArgument(QStringLiteral("reports"), QStringLiteral("The command."));
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if ((!parser.isSet(data) && !parser.isSet(database)) || parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("usage: zelvora-server reports --data DIR [--database postgresql://…]"));
    const QString location = parser.isSet(database)
                                 ? parser.value(database)
                                 : QDir(parser.value(data)).filePath(QStringLiteral("app.sqlite"));
    if (parser.isSet(database) && !zelvora::server::db::isPostgresLocation(location))
        return fail(QStringLiteral("--database takes a postgresql://… address"));
    QTextStream out(stdout);
    QString error;
    if (!zelvora::server::printGroupReports(location, out, &error))
        return fail(error);
    return 0;
}

// `zelvora-server migrate --from sqlite:DIR --to postgresql://…`: moves a store.
int moveStore(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Copies every row of one store into an empty other one (sqlite:DIR or postgresql://…, either way) "
        "and checks each table's row count and checksum. Servers writing to the source wait while it is "
        "copied; stop them before starting servers on the target, or later writes stay behind."));
    parser.addHelpOption();
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("The store to copy."),
                                  QStringLiteral("STORE"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("The empty store to fill."),
                                QStringLiteral("STORE"));
    parser.addOption(from);
    parser.addOption(to);
    parser.addPositionalArgument(QStringLiteral("migrate"), QStringLiteral("The command."));
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (!parser.isSet(from) || !parser.isSet(to) || parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("usage: zelvora-server migrate --from sqlite:DIR --to postgresql://…"));
    QString error;
    const QString source = zelvora::server::storeLocation(parser.value(from), &error);
    if (source.isEmpty())
        return fail(QStringLiteral("--from: ") + error);
    const QString target = zelvora::server::storeLocation(parser.value(to), &error);
    if (target.isEmpty())
        return fail(QStringLiteral("--to: ") + error);
    if (source == target)
        return fail(QStringLiteral("--from and --to name the same store"));
    QTextStream out(stdout);
    if (!zelvora::server::moveStore(source, target, out, &error))
        return fail(error);
    out << "The store was copied and checked." << Qt::endl;
    return 0;
}

// SIGTERM and SIGINT end the event loop, so that buffered log lines and open connections are
// wound up as on any other exit. The handler only writes a byte to a socket the loop watches.
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_quitPipe[0], &byte, 1);
}

void quitOnSignals(QCoreApplication &app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_quitPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_quitPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelvora-server"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-warning}warning: %{endif}"
                                      "%{if-critical}error: %{endif}%{message}"));

    if (app.arguments().value(1) == QLatin1String("reports"))
        return listReports(app.arguments());
    if (app.arguments().value(1) == QLatin1String("migrate"))
        return moveStore(app.arguments());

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

    std::optional<maptiles::WorldAtlas> atlas = maptiles::WorldAtlas::load(settings.worldAtlas, &error);
    if (!atlas)
        return fail(error);
    maptiles::MapTileService mapTiles(std::move(*atlas), settings.placeSearchToken);

    http::HttpServer server;
    server.setLimits(settings.httpLimits);
    if (!settings.accessLog.isEmpty() && !server.setAccessLogFile(settings.accessLog, &error))
        return fail(error);
    emulated->registerRoutes(server.router());
    mapTiles.registerRoutes(server.router());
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
    appServer->setOrigin(settings.effectiveOrigin(server.serverPort()));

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
    quitOnSignals(app);
    return app.exec();
}
