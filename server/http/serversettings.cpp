/*
 * Builds ServerSettings from three sources applied in order: a JSON file, ZELVORA_SERVER_
 * environment variables, then command-line options, so each later source overrides earlier ones
 * key by key. One table ties every setting's file key and environment name to a setter. Each
 * setter parses text and returns an error message, or an empty string on success. File values are
 * turned into text first, so every source shares the same setters. Loading stops at the first
 * error and reports where it came from; prepareDataFolder and effectiveOrigin check and derive
 * values around the loaded settings.
 */
#include "http/serversettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <functional>

namespace zelvora::server {

namespace {

using Setter = std::function<QString(ServerSettings &, const QString &)>;

// A setter returns an empty string when the value is accepted and a message naming the problem
// otherwise; callers add where the value came from.
struct SettingField {
    const char *key;         // in the settings file
    const char *environment; // after the ZELVORA_SERVER_ prefix
    Setter set;
};

// Trims the value; an empty value is stored as empty rather than refused.
QString setText(QString ServerSettings::*field, ServerSettings &settings, const QString &value) {
    settings.*field = value.trimmed();
    return {};
}

// Reads "HOST:PORT" into `address` and `port`; `what` names the setting in the error.
QString parseHostPort(const QString &value, const char *what, QHostAddress *addressOut, quint16 *portOut) {
    // The last colon splits host from port. "[::1]:8080" gives host "::1" once the brackets go,
    // and even "::1:8080" parses as host "::1" with port 8080. A colon at index 0, or no colon at
    // all, as in ":8080" or "8080", is refused.
    const QString text = value.trimmed();
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return QStringLiteral("%1 expects HOST:PORT, got \"%2\"").arg(QLatin1String(what), text);
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QHostAddress address;
    // "localhost" is the only name accepted, and it maps to the IPv4 loopback; any other host must
    // be a literal address.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return QStringLiteral("%1: \"%2\" is not an IP address").arg(QLatin1String(what), host);
    // The host is checked before the port, so "nohost:x" reports the host. An empty or non-numeric
    // port, or one above 65535 such as 70000, is refused. On any error nothing is written to the
    // outputs.
    if (!ok || port > 65535)
        return QStringLiteral("%1: \"%2\" is not a port number")
            .arg(QLatin1String(what), text.mid(colon + 1));
    *addressOut = address;
    *portOut = quint16(port);
    return {};
}

QString setListen(ServerSettings &settings, const QString &value) {
    return parseHostPort(value, "--listen", &settings.listenAddress, &settings.listenPort);
}

// An empty or blank value turns metrics off and leaves the stored address and port as they were;
// any other value turns metrics on and must parse as HOST:PORT.
QString setMetricsListen(ServerSettings &settings, const QString &value) {
    settings.metrics = !value.trimmed().isEmpty();
    if (!settings.metrics)
        return {};
    return parseHostPort(value, "metricsListen", &settings.metricsAddress, &settings.metricsPort);
}

// Case-insensitive: "JSON" selects JSON logs; only text and json are accepted.
QString setLogFormat(ServerSettings &settings, const QString &value) {
    const QString text = value.trimmed().toLower();
    if (text != QLatin1String("text") && text != QLatin1String("json"))
        return QStringLiteral("expected text or json, got \"%1\"").arg(value);
    settings.jsonLogs = text == QLatin1String("json");
    return {};
}

QString setOrigin(ServerSettings &settings, const QString &value) {
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery())
        return QStringLiteral("publicOrigin must look like https://host[:port], got \"%1\"").arg(value);
    settings.publicOrigin = url.adjusted(QUrl::StripTrailingSlash);
    return {};
}

QString setVersion(ServerSettings &settings, const QString &value) {
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+){0,3}$"));
    if (!pattern.match(value.trimmed()).hasMatch())
        return QStringLiteral("minimumAppVersion must be a dotted version such as 1.4.0, got \"%1\"")
            .arg(value);
    settings.minimumAppVersion = value.trimmed();
    return {};
}

// Recognizes 1, true and yes, and 0, false and no, in any case, and treats an empty value as
// false.
QString setFlag(bool ServerSettings::*field, ServerSettings &settings, const QString &value) {
    const QString text = value.trimmed().toLower();
    if (text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes"))
        settings.*field = true;
    else if (text.isEmpty() || text == QLatin1String("0") || text == QLatin1String("false") ||
             text == QLatin1String("no"))
        settings.*field = false;
    else
        return QStringLiteral("expected true or false, got \"%1\"").arg(value);
    return {};
}

// Replaces the whole list, so a later source's domains do not add to an earlier one's. Empty
// parts, such as the one in "a,,b", are dropped, and the rest are trimmed and lower-cased.
QString setDomains(ServerSettings &settings, const QString &value) {
    settings.authorizedDomains.clear();
    for (const QString &part : value.split(u',', Qt::SkipEmptyParts))
        settings.authorizedDomains.append(part.trimmed().toLower());
    return {};
}

// Also replaces the list. Each comma-separated part must parse as an IP address, and the first one
// that does not fails the setting.
QString setTrustedProxies(ServerSettings &settings, const QString &value) {
    settings.httpLimits.trustedProxies.clear();
    for (const QString &part : value.split(u',', Qt::SkipEmptyParts)) {
        const QHostAddress address(part.trimmed());
        if (address.isNull())
            return QStringLiteral("expected IP addresses separated by commas, got \"%1\"")
                .arg(part.trimmed());
        settings.httpLimits.trustedProxies.append(address);
    }
    return {};
}

QString setProjectId(ServerSettings &settings, const QString &value) {
    // Three to 63 characters, starting with a lower-case letter or digit and continuing with those
    // or dashes.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9-]{2,62}$"));
    if (!pattern.match(value.trimmed()).hasMatch())
        return QStringLiteral("projectId must be 3-63 lower-case letters, digits or dashes, got \"%1\"")
            .arg(value);
    settings.projectId = value.trimmed();
    return {};
}

// Takes seconds, possibly fractional, and stores whole milliseconds. "10" gives 10000 and "2.5"
// gives 2500, while "0.0004" truncates to 0 and is raised to 1. Writing !(seconds > 0) rather than
// seconds <= 0 also refuses NaN.
QString setSeconds(int http::HttpLimits::*field, ServerSettings &settings, const QString &value) {
    bool ok = false;
    const double seconds = value.trimmed().toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 86'400)
        return QStringLiteral("expected a number of seconds between 0 and 86400, got \"%1\"").arg(value);
    settings.httpLimits.*field = std::max(1, int(seconds * 1000));
    return {};
}

// Shared by the count settings; writes through the pointer only when the value is a whole number
// from 1 to 1000000.
QString setCount(int *field, const QString &value) {
    bool ok = false;
    const int count = value.trimmed().toInt(&ok);
    if (!ok || count < 1 || count > 1'000'000)
        return QStringLiteral("expected a whole number from 1 to 1000000, got \"%1\"").arg(value);
    *field = count;
    return {};
}

// A function-local static table built once, so the SettingField pointers kept by
// loadServerSettings stay valid. std::bind fixes the member pointer and leaves settings and value
// as the setter's two arguments.
const std::vector<SettingField> &fields() {
    using namespace std::placeholders;
    static const std::vector<SettingField> list = {
        {"dataDir", "DATA", std::bind(setText, &ServerSettings::dataDir, _1, _2)},
        {"listen", "LISTEN", setListen},
        {"databaseUrl", "DATABASE", std::bind(setText, &ServerSettings::databaseUrl, _1, _2)},
        {"dev", "DEV", std::bind(setFlag, &ServerSettings::dev, _1, _2)},
        {"projectId", "PROJECT_ID", setProjectId},
        {"publicOrigin", "PUBLIC_ORIGIN", setOrigin},
        {"minimumAppVersion", "MINIMUM_APP_VERSION", setVersion},
        {"placeSearchToken", "PLACE_SEARCH_TOKEN",
         std::bind(setText, &ServerSettings::placeSearchToken, _1, _2)},
        {"worldAtlas", "WORLD_ATLAS", std::bind(setText, &ServerSettings::worldAtlas, _1, _2)},
        {"reviewEmail", "REVIEW_EMAIL", std::bind(setText, &ServerSettings::reviewEmail, _1, _2)},
        {"reviewPassword", "REVIEW_PASSWORD",
         [](ServerSettings &s, const QString &v) {
             // Unlike setText, the password is stored exactly as given, untrimmed.
             s.reviewPassword = v;
             return QString();
         }},
        {"authorizedDomains", "AUTHORIZED_DOMAINS", setDomains},
        {"threads", "THREADS",
         [](ServerSettings &s, const QString &v) {
             bool ok = false;
             const int count = v.trimmed().toInt(&ok);
             // Threads have their own range, 1 to 256, narrower than setCount's.
             if (!ok || count < 1 || count > 256)
                 return QStringLiteral("expected a whole number of threads from 1 to 256, got \"%1\"").arg(v);
             s.threads = count;
             return QString();
         }},
        {"accessLog", "ACCESS_LOG", std::bind(setText, &ServerSettings::accessLog, _1, _2)},
        {"logFormat", "LOG_FORMAT", setLogFormat},
        {"metricsListen", "METRICS_LISTEN", setMetricsListen},
        {"trustedProxies", "TRUSTED_PROXIES", setTrustedProxies},
        {"headerTimeout", "HEADER_TIMEOUT",
         std::bind(setSeconds, &http::HttpLimits::headerTimeoutMs, _1, _2)},
        {"idleTimeout", "IDLE_TIMEOUT", std::bind(setSeconds, &http::HttpLimits::idleTimeoutMs, _1, _2)},
        {"keepAliveTimeout", "KEEP_ALIVE_TIMEOUT",
         std::bind(setSeconds, &http::HttpLimits::keepAliveTimeoutMs, _1, _2)},
        {"maxConnectionsPerAddress", "MAX_CONNECTIONS_PER_ADDRESS",
         [](ServerSettings &s, const QString &v) {
             return setCount(&s.httpLimits.maxConnectionsPerAddress, v);
         }},
        {"maxConnections", "MAX_CONNECTIONS",
         [](ServerSettings &s, const QString &v) { return setCount(&s.httpLimits.maxConnections, v); }},
        {"maxStreamsPerUser", "MAX_STREAMS_PER_USER",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxStreamsPerUser, v); }},
        {"maxStreamSocketsPerUser", "MAX_STREAM_SOCKETS_PER_USER",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxStreamSocketsPerUser, v); }},
        {"maxMemoryMegabytes", "MAX_MEMORY_MEGABYTES",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxMemoryMegabytes, v); }},
        {"maxMemoriesPerGroup", "MAX_MEMORIES_PER_GROUP",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxMemoriesPerGroup, v); }},
        {"storageQuotaMegabytes", "STORAGE_QUOTA_MEGABYTES",
         [](ServerSettings &s, const QString &v) { return setCount(&s.storageQuotaMegabytes, v); }},
        {"anonymousStorageMegabytes", "ANONYMOUS_STORAGE_MEGABYTES",
         [](ServerSettings &s, const QString &v) { return setCount(&s.anonymousStorageMegabytes, v); }},
        {"maxSignUpsPerMinute", "MAX_SIGN_UPS_PER_MINUTE",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxSignUpsPerMinute, v); }},
        {"maxSignUpsPerHour", "MAX_SIGN_UPS_PER_HOUR",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxSignUpsPerHour, v); }},
        {"maxSignInEmailsPerHour", "MAX_SIGN_IN_EMAILS_PER_HOUR",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxSignInEmailsPerHour, v); }},
        {"maxSignInEmailsPerRecipient", "MAX_SIGN_IN_EMAILS_PER_RECIPIENT",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxSignInEmailsPerRecipient, v); }},
        {"maxTileDrawingMsPerMinute", "MAX_TILE_DRAWING_MS_PER_MINUTE",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxTileDrawingMsPerMinute, v); }},
        {"maxPlaceSearchMsPerMinute", "MAX_PLACE_SEARCH_MS_PER_MINUTE",
         [](ServerSettings &s, const QString &v) { return setCount(&s.maxPlaceSearchMsPerMinute, v); }},
    };
    return list;
}

// Keys are applied in the object's iteration order. Every key must be in the table, so an unknown
// key fails the load instead of being ignored, and the first failing setter stops the rest.
QString applyFile(ServerSettings &settings, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the settings file %1: %2").arg(path, file.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A parse failure leaves the document null, so this one test covers broken JSON and a
    // top-level array or plain value alike.
    if (!document.isObject())
        return QStringLiteral("the settings file %1 is not a JSON object: %2")
            .arg(path, parseError.errorString());
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto field = std::find_if(fields().begin(), fields().end(), [&](const SettingField &f) {
            return it.key() == QLatin1String(f.key);
        });
        if (field == fields().end())
            return QStringLiteral("the settings file %1 has an unknown key \"%2\"").arg(path, it.key());
        // Values are turned into text so the same setters parse every source. true gives "true",
        // 10 gives "10", 0.5 gives "0.5", and ["a","b"] gives "a,b" for the list settings. Null
        // values and objects are refused.
        QString text;
        if (it.value().isString())
            text = it.value().toString();
        else if (it.value().isBool())
            text = it.value().toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (it.value().isDouble())
            text = QString::number(it.value().toDouble(), 'g', 12);
        else if (it.value().isArray())
            text = it.value().toVariant().toStringList().join(u',');
        else
            return QStringLiteral("the settings file %1: \"%2\" must be text").arg(path, it.key());
        if (const QString error = field->set(settings, text); !error.isEmpty())
            return QStringLiteral("%1 (in %2)").arg(error, path);
    }
    return {};
}

} // namespace

QUrl ServerSettings::effectiveOrigin(quint16 boundPort) const {
    if (!publicOrigin.isEmpty())
        return publicOrigin;
    QUrl origin;
    origin.setScheme(QStringLiteral("http"));
    QHostAddress host = listenAddress;
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4)
        host = QHostAddress(QHostAddress::LocalHost);
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress(QHostAddress::LocalHostIPv6);
    origin.setHost(host.toString());
    origin.setPort(boundPort);
    return origin;
}

SettingsResult loadServerSettings(const QStringList &arguments, const QProcessEnvironment &environment) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Zelvora reference server."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The data folder (required)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on (default 127.0.0.1:8080)."),
                                    QStringLiteral("HOST:PORT"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Database URL (default: SQLite in the data folder)."),
                                      QStringLiteral("URL"));
    const QCommandLineOption dev(QStringLiteral("dev"),
                                 QStringLiteral("Enables loopback-only development calls."));
    const QCommandLineOption settingsFile(QStringLiteral("settings"), QStringLiteral("A JSON settings file."),
                                          QStringLiteral("FILE"));
    parser.addOptions({help, data, listen, database, dev, settingsFile});
    // The limits, the thread count and the access log also have options of their names in dashed form
    // (--header-timeout 10, --threads 4). Secrets never do: a command line is visible to every user of
    // the machine.
    static const QStringList limitKeys{QStringLiteral("headerTimeout"),
                                       QStringLiteral("idleTimeout"),
                                       QStringLiteral("keepAliveTimeout"),
                                       QStringLiteral("maxConnectionsPerAddress"),
                                       QStringLiteral("maxConnections"),
                                       QStringLiteral("maxStreamsPerUser"),
                                       QStringLiteral("maxStreamSocketsPerUser"),
                                       QStringLiteral("maxMemoryMegabytes"),
                                       QStringLiteral("maxMemoriesPerGroup"),
                                       QStringLiteral("storageQuotaMegabytes"),
                                       QStringLiteral("anonymousStorageMegabytes"),
                                       QStringLiteral("maxSignUpsPerMinute"),
                                       QStringLiteral("maxSignUpsPerHour"),
                                       QStringLiteral("maxSignInEmailsPerHour"),
                                       QStringLiteral("maxSignInEmailsPerRecipient"),
                                       QStringLiteral("maxTileDrawingMsPerMinute"),
                                       QStringLiteral("maxPlaceSearchMsPerMinute"),
                                       QStringLiteral("threads"),
                                       QStringLiteral("accessLog"),
                                       QStringLiteral("logFormat"),
                                       QStringLiteral("metricsListen"),
                                       QStringLiteral("trustedProxies"),
                                       QStringLiteral("worldAtlas")};
    // Pairs each generated option with its table row, so a command-line value goes through the
    // same setter as a file or environment value. The pointers into the static table stay valid.
    std::vector<std::pair<QCommandLineOption, const SettingField *>> extra;
    for (const SettingField &field : fields()) {
        if (!limitKeys.contains(QLatin1String(field.key)))
            continue;
        QString name;
        // Turns the camel-case key into the dashed option name, so "maxConnectionsPerAddress"
        // becomes "max-connections-per-address".
        for (QChar c : QLatin1String(field.key)) {
            if (c.isUpper())
                name += u'-';
            name += c.toLower();
        }
        extra.emplace_back(QCommandLineOption(name,
                                              QStringLiteral("The %1 setting.").arg(QLatin1String(field.key)),
                                              QStringLiteral("VALUE")),
                           &field);
        parser.addOption(extra.back().first);
    }

    SettingsResult result;
    // Unknown options and options missing their value end the load here, before any file or
    // environment is read.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Help is answered even when other options are present, and no settings are loaded.
    if (parser.isSet(help)) {
        result.helpRequested = true;
        result.helpText = parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return result;
    }

    ServerSettings settings;
    // --settings takes precedence over ZELVORA_SERVER_SETTINGS for naming the file; with neither,
    // no file is read.
    const QString file = parser.isSet(settingsFile)
                             ? parser.value(settingsFile)
                             : environment.value(QStringLiteral("ZELVORA_SERVER_SETTINGS"));
    if (!file.isEmpty()) {
        if (const QString error = applyFile(settings, file); !error.isEmpty()) {
            result.error = error;
            return result;
        }
    }
    // Every table row can be set from the environment, including secrets that have no command-line
    // option. A variable that exists but is empty is still applied, which clears a text setting
    // taken from the file.
    for (const SettingField &field : fields()) {
        const QString name = QStringLiteral("ZELVORA_SERVER_") + QLatin1String(field.environment);
        if (!environment.contains(name))
            continue;
        if (const QString error = field.set(settings, environment.value(name)); !error.isEmpty()) {
            result.error = QStringLiteral("%1: %2").arg(name, error);
            return result;
        }
    }
    // --data is stored as given, without the trimming that setText applies.
    if (parser.isSet(data))
        settings.dataDir = parser.value(data);
    if (parser.isSet(listen)) {
        if (const QString error = setListen(settings, parser.value(listen)); !error.isEmpty()) {
            result.error = error;
            return result;
        }
    }
    if (parser.isSet(database))
        settings.databaseUrl = parser.value(database);
    // --dev can only turn development mode on; the command line cannot turn off a value set by the
    // file or environment.
    if (parser.isSet(dev))
        settings.dev = true;
    // Dashed options are applied last, after --listen and the others, and their errors name the
    // option, as in "--threads: expected …".
    for (const auto &[option, field] : extra) {
        if (!parser.isSet(option))
            continue;
        if (const QString error = field->set(settings, parser.value(option)); !error.isEmpty()) {
            result.error = QStringLiteral("--%1: %2").arg(option.names().first(), error);
            return result;
        }
    }

    // Checked only after all sources, so the data folder may also come from the file or the
    // environment.
    if (settings.dataDir.isEmpty()) {
        result.error = QStringLiteral("--data DIR is required");
        return result;
    }
    // The review account needs both parts or neither.
    if (settings.reviewEmail.isEmpty() != settings.reviewPassword.isEmpty()) {
        result.error = QStringLiteral("reviewEmail and reviewPassword must be set together");
        return result;
    }
    result.settings = settings;
    return result;
}

// Refuses a path that exists as something other than a folder, and creates any missing folders
// along the path. It then proves the folder writable by writing and flushing two bytes to a
// temporary file, which QTemporaryFile removes when it goes out of scope.
QString prepareDataFolder(const QString &path) {
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return QStringLiteral("the data folder %1 is not a folder").arg(path);
    if (!QDir().mkpath(path))
        return QStringLiteral("the data folder %1 cannot be created").arg(path);
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".write-probe-XXXXXX")));
    if (!probe.open() || probe.write("ok", 2) != 2 || !probe.flush())
        return QStringLiteral("the data folder %1 is not writable").arg(path);
    return {};
}

} // namespace zelvora::server
