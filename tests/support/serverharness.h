#pragma once
// Runs a real zelvora-server on a free loopback port with a temporary data folder, and speaks to
// it as the client does: the emulated identity service for tokens, the protocol Client for calls,
// plain HTTP for raw bodies and the development calls, and a websocket for the realtime stream.

#include "awaittask.h"
#include "client.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include <exception>
#include <memory>
#include <optional>

namespace zelvora::test {

/// Runs the event loop until `task` is done and returns its result or rethrows its failure.
template <class T> T sync(QCoro::Task<T> task) {
    return awaitTask(std::move(task), 120'000);
}

/// A fixed authorization value for the protocol Client.
class FixedKey : public AuthKeySource {
public:
    explicit FixedKey(QString key = {})
        : m_key(std::move(key)) {}
    void set(QString key) { m_key = std::move(key); }
    QCoro::Task<std::optional<QString>> authHeaderValue() override;

private:
    QString m_key;
};

/// One HTTP exchange.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QJsonObject json() const;
};

class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();

    /// Starts the server on `dataDir` (a fresh temporary folder when empty). Fails the test on error.
    /// With ZELVORA_TEST_DATABASE=postgresql the store is a database of the test process's
    /// PostgreSQL server, one per data folder (a restart on the same folder finds the same one).
    bool start(const QString &dataDir = {}, const QStringList &environment = {});
    /// Uses this store instead ("postgresql://…"), as several instances of one deployment do.
    void setDatabaseUrl(const QString &url) { m_databaseUrl = url; }
    /// The PostgreSQL store in use; empty on SQLite.
    QString databaseUrl() const { return m_databaseUrl; }
    /// The arguments that name this server's store to a command: --data DIR [--database URL].
    QStringList storeArguments() const;
    /// Keeps what the server writes to its error output (before start()).
    void keepLog();
    /// What the server wrote to its error output so far (log lines), after keepLog().
    QByteArray log();
    /// SIGKILL: no chance to flush or say goodbye.
    void kill();
    /// SIGTERM, as systemd stops it; true when it then exited by itself with status 0.
    bool stop();
    QString dataDir() const { return m_dataDir; }
    QUrl origin() const { return m_origin; }
    /// Where the server's metrics answer, when it was started with a metricsListen setting.
    QUrl metricsUrl() const { return m_metricsUrl; }
    quint16 port() const { return quint16(m_origin.port()); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    /// The server's resident memory now (Linux), 0 when unknown.
    qint64 residentBytes() const;
    QUrl url(const QString &path) const;

    HttpReply post(const QString &path, const QByteArray &body, const QByteArray &authorization = {},
                   const QByteArray &contentType = "application/json; charset=utf-8");
    HttpReply get(const QString &path);
    /// A GET of any address (the metrics listener's, for one).
    HttpReply getAt(const QUrl &url);

private:
    QTemporaryDir m_tempDir;
    QString m_dataDir;
    QProcess m_process;
    QUrl m_origin;
    QUrl m_metricsUrl;
    QString m_databaseUrl;
    QByteArray m_log;
    QNetworkAccessManager m_network;
};

/// The PostgreSQL database for a data folder (created on first use); empty with a test failure
/// recorded when PostgreSQL is not there.
QString postgresStoreFor(const QString &dataDir);

/// One run of the server binary as a command (`zelvora-server reports --data DIR`, …).
struct CommandRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
CommandRun runServerCommand(const QStringList &arguments);
/// The server binary, for a command a test runs itself (beside other work).
QString serverBinary();

/// A signed-in user with a protocol Client of their own.
struct Member {
    QString idToken;
    QString authKey;
    User user;
    std::unique_ptr<FixedKey> key;
    std::unique_ptr<Client> client;

    QByteArray bearer() const { return "Bearer " + authKey.toUtf8(); }
    qint64 id() const { return *user.id; }
};

/// Anonymous sign-up with the identity service, then auth.signInWithFirebaseIdToken; with a
/// name, the user's full name is then set to it.
Member signUp(ServerProcess &server, const QString &fullName = {});

/// Links a Discord username to the client's account through the simulated link page; returns the
/// page's final app link (which the app would be handed by the browser).
QUrl linkDiscord(ServerProcess &server, Client &client, const QString &username);
/// The same for a member, whose user record is then read again.
QUrl linkDiscord(ServerProcess &server, Member &member, const QString &username);

/// Uploads bytes to the storage service and returns the object's download address.
QString upload(ServerProcess &server, const Member &member, const QString &objectName,
               const QByteArray &bytes, const QByteArray &contentType);

/// Moves the server clock forward (development mode).
void advanceClock(ServerProcess &server, double seconds);
/// The server's clock (development mode), read by moving it forward by nothing.
Instant serverNow(ServerProcess &server);
/// Puts the user into the voice channel (or out of it with an empty channel).
void voice(ServerProcess &server, const Member &member, const QString &joinChannel,
           const QString &leaveChannel = {});

/// A raw websocket speaking the stream protocol; collects the realtime events it receives.
class StreamProbe {
public:
    explicit StreamProbe(const ServerProcess &server);
    ~StreamProbe();

    bool connectAndPing();
    /// Opens realtime.watch; returns the "res" of the answer.
    QString open(const QByteArray &authorization, const QString &endpoint = QStringLiteral("realtime"),
                 const QString &method = QStringLiteral("watch"));
    void sendText(const QString &text);
    /// Waits for the next message of `type` (other messages are kept); empty object on timeout.
    QJsonObject waitFor(const QString &type, int timeoutMs = 5000);
    /// Waits until an event of `type` (and group, when given) arrived; returns it.
    QJsonObject waitForEvent(const QString &type, std::optional<qint64> groupId = {}, int timeoutMs = 5000);
    /// Forgets what arrived so far.
    void clear();
    QList<QJsonObject> events() const;
    bool isConnected() const;

private:
    const ServerProcess &m_server;
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
    QString m_cid;
};

} // namespace zelvora::test
