#pragma once

#include "http/httplimits.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelvora::server {

// The deployment settings of one server process. Nothing secret is built in: tokens and passwords
// come only from the settings file or the environment.
//
// Sources, each overriding the one before: built-in defaults, a JSON settings file (`--settings FILE`
// or ZELVORA_SERVER_SETTINGS; keys are the field names below), ZELVORA_SERVER_* environment
// variables, and the command line.
struct ServerSettings {
    QString dataDir;                                     // --data, ZELVORA_SERVER_DATA
    QHostAddress listenAddress{QHostAddress::LocalHost}; // --listen HOST:PORT, ZELVORA_SERVER_LISTEN
    quint16 listenPort = 8080;
    QString databaseUrl;   // --database; empty means SQLite in the data folder
    bool dev = false;      // --dev: loopback-only development calls
    int threads = 0;       // --threads N: threads that run remote calls; 0 means one per core
    QString accessLog;     // --access-log FILE: the request log's file; empty means standard error
    bool jsonLogs = false; // --log-format json: one JSON object per log line instead of text
    // --metrics-listen HOST:PORT: where GET /metrics answers (port 0: any free one); off by default
    bool metrics = false;
    QHostAddress metricsAddress{QHostAddress::LocalHost};
    quint16 metricsPort = 0;
    QString projectId = QStringLiteral("zelvora-local"); // audience and issuer of identity tokens
    QUrl publicOrigin; // the origin clients use; empty means http://<listen address>:<port>
    QString minimumAppVersion = QStringLiteral("0.0.0");
    QString placeSearchToken; // empty: place search accepts any non-empty token
    QString worldAtlas;  // --world-atlas FILE: the map tiles' world dataset; empty looks beside the program
    QString reviewEmail; // with reviewPassword: a password account created at start
    QString reviewPassword;
    QStringList
        authorizedDomains; // hosts, besides the public origin's, allowed in sign-in link continue URLs

    // Connection limits: headerTimeout, idleTimeout, keepAliveTimeout (seconds),
    // maxConnectionsPerAddress, maxConnections.
    http::HttpLimits httpLimits;
    // Realtime streams: open streams of one user, and sockets carrying them.
    int maxStreamsPerUser = 32;
    int maxStreamSocketsPerUser = 8;
    // Group memories: the largest file a memory may point at (MiB), and memories kept per group.
    int maxMemoryMegabytes = 100;
    int maxMemoriesPerGroup = 200;
    // Storage service: the bytes (MiB) one account may keep stored, open upload sessions included,
    // and the bytes all anonymous accounts together may keep (anyone can make one).
    int storageQuotaMegabytes = 2048;
    int anonymousStorageMegabytes = 10240;
    // Identity service, per client address: anonymous sign-ups in a minute (the burst) and in an
    // hour (the steady rate); sign-in e-mails requested in an hour; and e-mails sent to one
    // recipient in an hour, whoever asks.
    int maxSignUpsPerMinute = 30;
    int maxSignUpsPerHour = 300;
    int maxSignInEmailsPerHour = 20;
    int maxSignInEmailsPerRecipient = 5;
    // Map tiles, per client address: the drawing time (milliseconds of a worker thread) its tiles
    // may cost in a minute.
    int maxTileDrawingMsPerMinute = 20'000;
    // Place searches, per client address: the search time (milliseconds of a worker thread) its
    // searches may cost in a minute.
    int maxPlaceSearchMsPerMinute = 10'000;

    // The origin for links and address checks once the server is bound to `boundPort`.
    QUrl effectiveOrigin(quint16 boundPort) const;
};

struct SettingsResult {
    std::optional<ServerSettings> settings;
    QString error;
    bool helpRequested = false;
    QString helpText;
};

// Reads the settings from all sources; `arguments` includes the program name first.
SettingsResult loadServerSettings(const QStringList &arguments, const QProcessEnvironment &environment);

// Creates the data folder if needed and proves it writable; returns an error text, empty on success.
QString prepareDataFolder(const QString &path);

} // namespace zelvora::server
