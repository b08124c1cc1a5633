// zelvora-server: the reference app server and its emulated services.

#include "core/appwiring.h"
#include "core/backup.h"
#include "core/moderation.h"
#include "core/reportlisting.h"
#include "core/storemove.h"
#include "db/dialect.h"
#include "emulation/emulation.h"
#include "emulation/storageservice.h"
#include "http/httpserver.h"
#include "http/metrics.h"
#include "http/serversettings.h"
#include "maptiles/maptileservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <cmath>
#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Prints the message to standard error after the program's name and returns exit status 1, so
// callers can write `return fail(...)`; inside StoreCommand::parse that 1 becomes the
// std::optional<int> that ends the command.
int fail(const QString &message) {
    QTextStream(stderr) << "zelvora-server: " << message << Qt::endl;
    return 1;
}

// The options of a command on a store: --data DIR and --database URL, besides its own.
struct StoreCommand {
    // Each command builds its own parser, so the server's options and the other commands' options
    // are unknown here, and giving one is a parse error.
    QCommandLineParser parser;
    QCommandLineOption data{QStringLiteral("data"), QStringLiteral("The data folder (its SQLite store)."),
                            QStringLiteral("DIR")};
    QCommandLineOption database{QStringLiteral("database"),
                                QStringLiteral("A postgresql://… store instead of the data folder's."),
                                QStringLiteral("URL")};
    /// The store's location once parse() succeeded.
    QString location;

    // The help, --data and --database options come first and the command's own options after them.
    // All of them must be added before parse() runs.
    StoreCommand(const QString &description, const QList<QCommandLineOption> &options = {}) {
        parser.setApplicationDescription(description);
        parser.addHelpOption();
        parser.addOption(data);
        parser.addOption(database);
        parser.addOptions(options);
    }

    /// Parses `arguments`; an exit code when the command ends here (help, a usage error).
    std::optional<int> parse(const QStringList &arguments, qsizetype positionals, const QString &usage) {
        // Unknown options and options missing their value fail here, with the parser's own error
        // text and exit status 1.
        if (!parser.parse(arguments))
            return fail(parser.errorText());
        if (parser.isSet(QStringLiteral("help"))) {
            QTextStream(stdout) << parser.helpText();
            return 0;
        }
        // The command words count as positional arguments, and the program name does not. For
        // example, `reports --data D` gives ["reports"], which is 1, and `users disable U --data
        // D` gives ["users","disable","U"], which is 3. Missing both --data and --database, or
        // having an extra word, ends the command with the usage line.
        if ((!parser.isSet(data) && !parser.isSet(database)) ||
            parser.positionalArguments().size() != positionals)
            return fail(QStringLiteral("usage: zelvora-server ") + usage);
        // --database wins when both options are given. Otherwise the store is the data folder's
        // SQLite file: `--data /srv/z` gives /srv/z/app.sqlite.
        location = parser.isSet(database) ? parser.value(database)
                                          : QDir(parser.value(data)).filePath(QStringLiteral("app.sqlite"));
        // Only the --database path is checked for a PostgreSQL address. A --data folder is not
        // checked here for existence; the store calls report any error later.
        if (parser.isSet(database) && !zelvora::server::db::isPostgresLocation(location))
            return fail(QStringLiteral("--database takes a postgresql://… address"));
        return std::nullopt;
    }
};

// `zelvora-server reports --data DIR [--database URL] [--all | --resolve GROUP]`.
int reports(const QStringList &arguments) {
    const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("Lists resolved reports too."));
    const QCommandLineOption resolve(QStringLiteral("resolve"),
                                     QStringLiteral("Marks every open report of the group resolved."),
                                     QStringLiteral("GROUP"));
    const QCommandLineOption reason(QStringLiteral("reason"), QStringLiteral("Why, for the audit log."),
                                    QStringLiteral("TEXT"));
    StoreCommand command(
        QStringLiteral("Lists the open group reports of a store, most recent first: time (UTC), "
                       "group id, group name, reporter uid and reason, separated by tabs "
                       "(with --all also resolved ones, and when). Reads only; servers may be "
                       "serving the store. --resolve GROUP closes the group's reports."),
        {all, resolve, reason});
    if (const auto exit = command.parse(arguments, 1,
                                        QStringLiteral("reports --data DIR [--database postgresql://…] "
                                                       "[--all | --resolve GROUP [--reason TEXT]]")))
        return *exit;
    QTextStream out(stdout);
    QString error;
    using namespace zelvora::server;
    // When --resolve is given it decides the action, and --all is not read. The --reason text is
    // used only on the resolve path.
    const bool ok = command.parser.isSet(resolve)
                        ? moderate(command.location, Moderation::ResolveReports,
                                   command.parser.value(resolve), command.parser.value(reason), out, &error)
                        : printGroupReports(command.location, command.parser.isSet(all), out, &error);
    return ok ? 0 : fail(error);
}

// `zelvora-server users disable|enable UID`, `zelvora-server groups delete GROUP`.
int moderation(const QStringList &arguments) {
    using zelvora::server::Moderation;
    // The noun and verb are read from the raw arguments by position, where index 0 is the program
    // name, and not from the parser's positional list.
    const QString noun = arguments.value(1);
    const QString verb = arguments.value(2);
    const QCommandLineOption reason(QStringLiteral("reason"), QStringLiteral("Why, for the audit log."),
                                    QStringLiteral("TEXT"));
    StoreCommand command(
        QStringLiteral("users disable UID: the user can no longer sign in; their keys stop working and their "
                       "streams close at once, on every server of the store. users enable UID undoes it. "
                       "groups delete GROUP deletes a group and everything in it. Each action is written to "
                       "the audit log (zelvora-server audit)."),
        {reason});
    const QString usage = QStringLiteral("users disable|enable UID | groups delete GROUP, with --data DIR "
                                         "[--database postgresql://…] [--reason TEXT]");
    if (const auto exit = command.parse(arguments, 3, usage))
        return *exit;
    // After a successful parse, only three noun and verb pairs are accepted. Any other pair, such
    // as `users delete`, gets the usage line.
    std::optional<Moderation> what;
    if (noun == QLatin1String("users") && verb == QLatin1String("disable"))
        what = Moderation::DisableUser;
    else if (noun == QLatin1String("users") && verb == QLatin1String("enable"))
        what = Moderation::EnableUser;
    else if (noun == QLatin1String("groups") && verb == QLatin1String("delete"))
        what = Moderation::DeleteGroup;
    if (!what)
        return fail(QStringLiteral("usage: zelvora-server ") + usage);
    QTextStream out(stdout);
    QString error;
    // Index 2 exists because parse() required exactly three positional arguments. It holds the
    // user id or the group id, depending on the noun.
    if (!zelvora::server::moderate(command.location, *what, command.parser.positionalArguments().at(2),
                                   command.parser.value(reason), out, &error))
        return fail(error);
    return 0;
}

// `zelvora-server audit --data DIR [--database URL]`: the operator actions done on the store.
int audit(const QStringList &arguments) {
    StoreCommand command(
        QStringLiteral("Lists the operator actions done on a store, oldest first: time (UTC), "
                       "operator, action, target and detail, separated by tabs. Reads only."));
    if (const auto exit =
            command.parse(arguments, 1, QStringLiteral("audit --data DIR [--database postgresql://…]")))
        return *exit;
    QTextStream out(stdout);
    QString error;
    if (!zelvora::server::printAuditLog(command.location, out, &error))
        return fail(error);
    return 0;
}

// `zelvora-server backup --data DIR --to FILE` and `restore --from FILE --data DIR`.
int backupOrRestore(const QStringList &arguments) {
    // The same function serves both commands. The first word decides whether the archive option is
    // called --to (backup) or --from (restore), and which of the two calls runs.
    const bool backup = arguments.value(1) == QLatin1String("backup");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        backup
            ? QStringLiteral("Archives a data folder while servers write to it: its SQLite files (the store, "
                             "the identity data) through SQLite's online backup, then the stored files and "
                             "keys. A PostgreSQL store is not in the folder: back it up with pg_dump.")
            : QStringLiteral("Unpacks a backup into an empty or new data folder and checks every file."));
    parser.addHelpOption();
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The data folder."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption file(backup ? QStringLiteral("to") : QStringLiteral("from"),
                                  QStringLiteral("The archive."), QStringLiteral("FILE"));
    parser.addOption(data);
    parser.addOption(file);
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    // Both options are required. The command word must be the only positional argument, so a stray
    // path such as `backup --data D --to F extra` is refused.
    if (!parser.isSet(data) || !parser.isSet(file) || parser.positionalArguments().size() != 1)
        return fail(backup ? QStringLiteral("usage: zelvora-server backup --data DIR --to FILE")
                           : QStringLiteral("usage: zelvora-server restore --from FILE --data DIR"));
    QTextStream out(stdout);
    QString error;
    const bool ok =
        backup ? zelvora::server::backupDataFolder(parser.value(data), parser.value(file), out, &error)
               : zelvora::server::restoreDataFolder(parser.value(file), parser.value(data), out, &error);
    return ok ? 0 : fail(error);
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
    // The positional entry only names the command in the help text. The count check below is what
    // requires it.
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
    // storeLocation returns an empty string on failure and fills `error`, and that error is
    // reported with the option it came from.
    const QString source = zelvora::server::storeLocation(parser.value(from), &error);
    if (source.isEmpty())
        return fail(QStringLiteral("--from: ") + error);
    const QString target = zelvora::server::storeLocation(parser.value(to), &error);
    if (target.isEmpty())
        return fail(QStringLiteral("--to: ") + error);
    // The check compares the locations as storeLocation returns them, not the raw option texts.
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

// Runs in signal context, so the handler only calls write(). Its byte goes to one end of the
// socket pair, and the event loop watches the other end.
void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_quitPipe[0], &byte, 1);
}

// If socketpair fails, no handler is installed, and SIGTERM and SIGINT keep their default action
// of ending the process at once.
void quitOnSignals(QCoreApplication &app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_quitPipe) != 0)
        return;
    // The notifier is a child of the application and watches the second end of the pair, the one
    // that receives the handler's byte.
    auto *notifier = new QSocketNotifier(g_quitPipe[1], QSocketNotifier::Read, &app);
    // The first byte makes app.exec() return. The byte is never read, because quitting once is
    // enough.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

// Subcommands are dispatched before any server settings are read, so they never need the server's
// options. Without a known command word, the process runs as the server.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelvora-server"));
    // The message style is installed twice. It is installed first as text here, and again once the
    // settings say whether logs are JSON. Messages logged before the settings are read always use
    // text.
    zelvora::server::http::LogStyle logStyle;
    // Under systemd the journal stamps each line; ours would only repeat it.
    logStyle.timestamps = !zelvora::server::http::stderrIsJournal();
    zelvora::server::http::installMessageStyle(logStyle);

    // With no arguments, value(1) is empty, matches no command and falls through to server mode.
    const QString command = app.arguments().value(1);
    if (command == QLatin1String("reports"))
        return reports(app.arguments());
    if (command == QLatin1String("migrate"))
        return moveStore(app.arguments());
    if (command == QLatin1String("users") || command == QLatin1String("groups"))
        return moderation(app.arguments());
    if (command == QLatin1String("audit"))
        return audit(app.arguments());
    if (command == QLatin1String("backup") || command == QLatin1String("restore"))
        return backupOrRestore(app.arguments());

    using namespace zelvora::server;
    // All arguments go to the settings loader, with the program name first, as it expects.
    const SettingsResult loaded =
        loadServerSettings(app.arguments(), QProcessEnvironment::systemEnvironment());
    if (loaded.helpRequested) {
        QTextStream(stdout) << loaded.helpText;
        return 0;
    }
    if (!loaded.settings)
        return fail(loaded.error + QStringLiteral(" (see --help)"));
    const ServerSettings &settings = *loaded.settings;
    logStyle.json = settings.jsonLogs;
    http::installMessageStyle(logStyle);

    // The data folder is created and checked for writing before the emulated services are created.
    if (const QString problem = prepareDataFolder(settings.dataDir); !problem.isEmpty())
        return fail(problem);

    QString error;
    std::unique_ptr<emulation::Emulation> emulated = emulation::Emulation::create(settings, &error);
    if (!emulated)
        return fail(error);

    std::optional<maptiles::WorldAtlas> atlas = maptiles::WorldAtlas::load(settings.worldAtlas, &error);
    if (!atlas)
        return fail(error);
    // The atlas is moved into the service, which owns it from here. The drawing-time budget per
    // client address comes from the settings.
    maptiles::MapTileService mapTiles(
        std::move(*atlas), settings.placeSearchToken, maptiles::TileRenderer::defaultCacheBytes,
        maptiles::MapTileService::defaultRendersPerMinute, settings.maxTileDrawingMsPerMinute);

    http::HttpServer server;
    server.setLimits(settings.httpLimits);
    server.setLogStyle(logStyle);
    // The file is opened only when an access log is configured. A failure to open it stops
    // start-up before anything listens.
    if (!settings.accessLog.isEmpty() && !server.setAccessLogFile(settings.accessLog, &error))
        return fail(error);
    // Every route is registered on the router before listen(), so no request arrives at a server
    // with half its routes.
    emulated->registerRoutes(server.router());
    mapTiles.registerRoutes(server.router());
    const std::unique_ptr<AppServer> appServer = installAppServer(*emulated, server, settings, &error);
    if (!appServer)
        return fail(error);

    // The configured port may be 0, which binds any free port. That is why everything after this
    // reads server.serverPort() and not settings.listenPort.
    if (!server.listen(settings.listenAddress, settings.listenPort)) {
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(settings.listenAddress.toString())
                        .arg(settings.listenPort)
                        .arg(server.errorString()));
    }
    emulated->setOrigin(settings.effectiveOrigin(server.serverPort()));
    appServer->setOrigin(settings.effectiveOrigin(server.serverPort()));

    // The metrics, on an address of their own that only the operator's scraper reaches.
    http::Metrics &metrics = http::Metrics::process();
    // The readings are collected when /metrics is scraped. The lambdas below hold references to
    // `server` and `emulated`, which are locals of main.
    appServer->addMetrics(metrics);
    metrics.addReading(QStringLiteral("zelvora_http_connections"),
                       QStringLiteral("Open HTTP connections, websockets included."),
                       http::Metrics::Kind::Gauge, [&server] { return double(server.openConnections()); });
    metrics.addReading(QStringLiteral("zelvora_stored_bytes"), QStringLiteral("Bytes of the stored objects."),
                       http::Metrics::Kind::Gauge, [&emulated] {
                           // A storage failure while reading is turned into NaN for that reading
                           // instead of escaping from the metrics callback.
                           try {
                               return double(emulated->storage().storedBytes());
                           } catch (const std::exception &) {
                               return std::nan("");
                           }
                       });
    std::unique_ptr<http::HttpServer> metricsServer;
    // The metrics server is a second HTTP server on its own address, serving only /metrics and the
    // health routes. Without settings.metrics, those routes are not served on any port.
    if (settings.metrics) {
        metricsServer = std::make_unique<http::HttpServer>();
        metricsServer->setLogStyle(logStyle);
        metricsServer->router().route(http::Method::Get, QStringLiteral("/metrics"),
                                      [&metrics](const http::Request &) {
                                          http::Response response;
                                          // The content type used for the Prometheus text
                                          // exposition format.
                                          response.contentType = "text/plain; version=0.0.4; charset=utf-8";
                                          response.body = metrics.exposition();
                                          return response;
                                      });
        appServer->registerHealthRoutes(metricsServer->router());
        // The metrics port may also be 0, which binds a free port. The port actually bound is
        // printed below.
        if (!metricsServer->listen(settings.metricsAddress, settings.metricsPort))
            return fail(QStringLiteral("cannot listen for metrics on %1:%2: %3")
                            .arg(settings.metricsAddress.toString())
                            .arg(settings.metricsPort)
                            .arg(metricsServer->errorString()));
    }

    if (settings.placeSearchToken.isEmpty())
        qInfo("Place search accepts any access token (no placeSearchToken is set).");
    if (settings.dev)
        qInfo("Development calls are enabled for loopback clients (--dev).");

    // The printed URL takes its host from the configured listen address and its port from the
    // bound port, not the configured one.
    QUrl listening;
    listening.setScheme(QStringLiteral("http"));
    listening.setHost(settings.listenAddress.toString());
    listening.setPort(server.serverPort());
    QTextStream out(stdout);
    if (metricsServer) {
        // The copy keeps the http scheme. The host, port and path are replaced with the metrics
        // server's.
        QUrl scraped = listening;
        scraped.setHost(settings.metricsAddress.toString());
        scraped.setPort(metricsServer->serverPort());
        scraped.setPath(QStringLiteral("/metrics"));
        out << "zelvora-server metrics on " << scraped.toString() << Qt::endl;
    }
    out << "zelvora-server listening on " << listening.toString() << Qt::endl;
    // The signal handlers are installed only now. A SIGINT during start-up still ends the process
    // with the default action.
    quitOnSignals(app);
    const int status = app.exec();
    // Removes the readings whose lambdas refer to `server` and `emulated` before main returns and
    // destroys those locals.
    metrics.clearReadings();
    return status;
}
