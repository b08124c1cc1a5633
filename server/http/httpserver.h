#pragma once

#include "http/accesslog.h"
#include "http/httplimits.h"
#include "http/router.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QWebSocket;
class QWebSocketServer;

namespace zelvora::server::http {

class ListeningSocket;
struct HttpEndpointState;

// The HTTP endpoint of the server: our own HTTP/1.1 transport in front of a Router.
//
// Each connection reads its request head under a deadline, lets the route judge the request from
// the head (body limit, credentials) before reading the body, and counts the body against the
// route's limit as it arrives; handlers may answer after awaits. Idle connections are closed after
// the keep-alive timeout, and one client address holds a bounded number of connections
// (see HttpLimits).
class HttpServer : public QObject {
    Q_OBJECT
public:
    using WebSocketAcceptor = std::function<void(std::unique_ptr<QWebSocket>)>;
    using RequestLogger = std::function<void(const RequestLogEntry &)>;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    Router &router() { return *m_router; }

    // Applies to connections accepted from now on.
    void setLimits(const HttpLimits &limits);
    const HttpLimits &limits() const;

    // Accepts websocket upgrades on `path` (for example "/v1/websocket"); `acceptor` takes ownership
    // of every upgraded socket. QWebSocket::request() carries the handshake's URL and headers.
    // A plain GET on the path answers 426.
    void addWebSocketRoute(const QString &path, WebSocketAcceptor acceptor);

    // Binds and starts serving. On failure returns false and errorString() says why.
    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const { return m_error; }

    // Replaces the default request log (one line per request, buffered, on standard error).
    void setRequestLogger(RequestLogger logger);
    // The default request log goes to `path` instead; false with `error` set when it can't be opened.
    bool setAccessLogFile(const QString &path, QString *error);
    // How the default request log writes its lines.
    void setLogStyle(LogStyle style) { m_accessLog->setStyle(style); }

    // Connections open now (websockets included).
    int openConnections() const;

private:
    void onWebSocket();

    AccessLog *m_accessLog = nullptr;
    std::shared_ptr<Router> m_router;
    std::shared_ptr<RequestLogger> m_logger;
    std::shared_ptr<HttpEndpointState> m_endpoint;
    std::map<QString, WebSocketAcceptor> m_webSocketRoutes;
    QWebSocketServer *m_webSockets = nullptr;
    ListeningSocket *m_listener = nullptr;
    QString m_error;
};

} // namespace zelvora::server::http
