#pragma once

#include "router.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QWebSocket;

namespace zelvora::server::http {

class GuardedTcpServer;

// One finished request, as the request log sees it: never the query string, never a body.
struct RequestLogEntry {
    QByteArray method;
    QString path;
    int status = 0;
    double durationMs = 0;
};

// The HTTP endpoint of the server: a transport (today QHttpServer) in front of a Router.
//
// Requests are copied out of the transport and handed to the router on the event loop; a handler
// may answer after awaits. Each connection is watched so that a request whose declared or received
// size exceeds what its route accepts is refused before it is buffered in full.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using WebSocketAcceptor = std::function<void(std::unique_ptr<QWebSocket>)>;
    using RequestLogger = std::function<void(const RequestLogEntry &)>;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    Router &router() { return *m_router; }

    // Accepts websocket upgrades on `path` (for example "/v1/websocket"); `acceptor` takes ownership
    // of every upgraded socket. QWebSocket::request() carries the handshake's URL and headers.
    // A plain GET on the path answers 426.
    void addWebSocketRoute(const QString &path, WebSocketAcceptor acceptor);

    // Binds and starts serving. On failure returns false and errorString() says why.
    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const { return m_error; }

    // Replaces the default request log (one line per request on the "zelvora.http" category).
    void setRequestLogger(RequestLogger logger);

private:
    void onRequest(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void onWebSocket();

    std::unique_ptr<QHttpServer> m_server;
    std::shared_ptr<Router> m_router;
    std::shared_ptr<RequestLogger> m_logger;
    std::map<QString, WebSocketAcceptor> m_webSocketRoutes;
    GuardedTcpServer *m_tcpServer = nullptr;
    QString m_error;
};

} // namespace zelvora::server::http
