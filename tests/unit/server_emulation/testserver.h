#pragma once

#include "emulation/emulation.h"
#include "http/httpserver.h"
#include "http/serversettings.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

// One HTTP answer as the tests look at it.
struct Reply {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QString networkError;

    QJsonObject json() const;
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// Sends one request through `network` and waits for the whole answer (at most 30 s).
Reply httpRequest(QNetworkAccessManager &network, const QByteArray &verb, const QUrl &url,
                  const QByteArray &body = {}, const QList<std::pair<QByteArray, QByteArray>> &headers = {});

struct Session {
    QString uid;
    QString idToken;
    QString refreshToken;
};

// A real server (HTTP layer + emulated services) on a free loopback port with a temporary data
// folder, and a QNetworkAccessManager client that talks to it through real HTTP.
class TestServer {
public:
    using Adjust = std::function<void(zelvora::server::ServerSettings &)>;
    static constexpr const char *placeSearchToken = "pk.test-place-token";

    // Started with --dev and a place-search token unless `adjust` says otherwise. `dataDir` reuses
    // an existing folder (a restart); empty means a fresh temporary one.
    explicit TestServer(const Adjust &adjust = {}, const QString &dataDir = {});
    ~TestServer();

    bool isRunning() const { return m_emulation != nullptr; }
    QString startError() const { return m_startError; }
    zelvora::server::emulation::Emulation &emulation() { return *m_emulation; }
    QString dataDir() const { return m_settings.dataDir; }
    QUrl url(const QString &pathAndQuery) const;
    quint16 port() const { return m_server->serverPort(); }

    // Moves the emulation's clock forward (it starts at the real time).
    void advanceClock(qint64 ms) { m_clockOffsetMs += ms; }

    Reply get(const QString &pathAndQuery, const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    Reply post(const QString &pathAndQuery, const QByteArray &body, const QByteArray &contentType,
               const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    Reply postJson(const QString &pathAndQuery, const QJsonObject &body);
    Reply postForm(const QString &pathAndQuery, const QUrlQuery &form);
    Reply send(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
               const QList<std::pair<QByteArray, QByteArray>> &headers = {});

    // Identity shortcuts through the REST protocol ("?key=test-key").
    Reply identity(const QString &operation, const QJsonObject &body);
    Session signUpAnonymous();
    static Session sessionFrom(const Reply &reply);

    // Every request log entry and every log message so far, as text.
    const QStringList &requestLog() const { return m_requestLog; }
    static QStringList &messages();

private:
    std::unique_ptr<QTemporaryDir> m_tempDir;
    zelvora::server::ServerSettings m_settings;
    std::unique_ptr<zelvora::server::emulation::Emulation> m_emulation;
    std::unique_ptr<zelvora::server::http::HttpServer> m_server;
    QNetworkAccessManager m_network;
    QStringList m_requestLog;
    QString m_startError;
    qint64 m_clockOffsetMs = 0;
};
