#include "httpserver.h"

#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QIODevice>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcHttp, "zelvora.http")

namespace zelvora::server::http {

namespace {

constexpr qint64 kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kStreamChunkBytes = 64 * 1024;
constexpr qint64 kStreamHighWater = 512 * 1024;
constexpr int kRefusalLingerMs = 2000;

Method toMethod(QHttpServerRequest::Method method) {
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get:
        return Method::Get;
    case M::Head:
        return Method::Head;
    case M::Post:
        return Method::Post;
    case M::Put:
        return Method::Put;
    case M::Patch:
        return Method::Patch;
    case M::Delete:
        return Method::Delete;
    case M::Options:
        return Method::Options;
    default:
        return Method::Other;
    }
}

Method toMethod(QByteArrayView name) {
    static const std::pair<const char *, Method> names[] = {
        {"GET", Method::Get},         {"HEAD", Method::Head},   {"POST", Method::Post},
        {"PUT", Method::Put},         {"PATCH", Method::Patch}, {"DELETE", Method::Delete},
        {"OPTIONS", Method::Options},
    };
    for (const auto &[text, method] : names) {
        if (name == text)
            return method;
    }
    return Method::Other;
}

Request toRequest(const QHttpServerRequest &source) {
    Request request;
    request.method = toMethod(source.method());
    request.url = source.url();
    request.encodedPath = source.url().path(QUrl::FullyEncoded);
    request.query = source.query();
    for (const auto &header : source.headers())
        request.headers.append({header.first, header.second});
    request.body = source.body();
    request.remoteAddress = source.remoteAddress();
    return request;
}

QHttpServerResponder::StatusCode toStatusCode(int status) {
    using S = QHttpServerResponder::StatusCode;
    switch (status) {
    case 101:
    case 200:
    case 201:
    case 204:
    case 301:
    case 302:
    case 303:
    case 304:
    case 307:
    case 308:
    case 400:
    case 401:
    case 402:
    case 403:
    case 404:
    case 405:
    case 409:
    case 410:
    case 411:
    case 413:
    case 415:
    case 422:
    case 426:
    case 429:
    case 431:
    case 500:
    case 501:
    case 503:
        return static_cast<S>(status);
    default:
        return S::InternalServerError;
    }
}

bool isSafeHeaderText(QByteArrayView text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

// Feeds a file to a socket in chunks, as fast as the peer reads; dies with the socket.
class FileStreamer : public QObject {
public:
    FileStreamer(std::shared_ptr<QIODevice> file, QTcpSocket *socket)
        : QObject(socket)
        , m_file(std::move(file))
        , m_socket(socket) {
        connect(socket, &QTcpSocket::bytesWritten, this, &FileStreamer::pump);
        pump();
    }

private:
    void pump() {
        while (m_socket->bytesToWrite() < kStreamHighWater && !m_file->atEnd()) {
            const QByteArray chunk = m_file->read(kStreamChunkBytes);
            if (chunk.isEmpty())
                break;
            m_socket->write(chunk);
        }
        if (m_file->atEnd())
            deleteLater();
    }

    std::shared_ptr<QIODevice> m_file;
    QTcpSocket *m_socket;
};

// Holds a responder until its handler answers; the socket may be gone by then.
class ResponseChannel {
public:
    explicit ResponseChannel(QHttpServerResponder &&responder)
        : m_responder(std::move(responder))
        , m_socket(m_responder.socket()) {}

    // Writes the response; returns false when the peer has already gone away.
    bool send(Response &&response) {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        m_responder.writeStatusLine(toStatusCode(response.status));
        if (!response.contentType.isEmpty())
            m_responder.writeHeader("Content-Type", response.contentType);
        for (const auto &[name, value] : response.headers) {
            if (isSafeHeaderText(name) && isSafeHeaderText(value))
                m_responder.writeHeader(name, value);
            else
                qCWarning(lcHttp) << "Dropped a response header with line breaks:" << name;
        }
        if (response.file) {
            m_responder.writeHeader("Content-Length", QByteArray::number(response.file->size()));
            m_responder.writeBody("", 0);
            response.file->seek(0);
            new FileStreamer(std::move(response.file), m_socket);
        } else {
            m_responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
            m_responder.writeBody(response.body);
        }
        return true;
    }

private:
    QHttpServerResponder m_responder;
    QPointer<QTcpSocket> m_socket;
};

QCoro::Task<> serve(std::shared_ptr<Router> router, std::shared_ptr<HttpServer::RequestLogger> logger,
                    Request request, std::shared_ptr<ResponseChannel> channel) {
    QElapsedTimer timer;
    timer.start();
    RequestLogEntry entry{methodName(request.method), request.encodedPath, 0, 0};
    Response response = co_await router->handle(std::move(request));
    entry.status = response.status;
    if (!channel->send(std::move(response)))
        entry.status = 499; // the client closed the connection before the answer
    entry.durationMs = timer.nsecsElapsed() / 1e6;
    (*logger)(entry);
}

void defaultLogger(const RequestLogEntry &entry) {
    qCInfo(lcHttp).noquote() << entry.method << entry.path << entry.status
                             << QString::number(entry.durationMs, 'f', 1) + QStringLiteral(" ms");
}

} // namespace

// Watches raw connections before the HTTP parser buffers them, refusing oversized requests early.
//
// QHttpServer reads a whole request (body included) into memory before any handler runs. This
// server sees each request's first bytes (request line and headers) ahead of the parser: a declared
// Content-Length above the route's limit is refused at once with 413, and a request whose received
// size passes the largest limit of any route is cut off the same way.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(std::shared_ptr<Router> router, std::shared_ptr<HttpServer::RequestLogger> logger,
                     QObject *parent)
        : QTcpServer(parent)
        , m_router(std::move(router))
        , m_logger(std::move(logger)) {}

    void setHttpServer(QObject *httpServer) { m_httpServer = httpServer; }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto state = std::make_shared<ConnectionState>();
        // Connected before the HTTP parser's own slot, so this sees the bytes first.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state] { inspect(socket, *state); });
        addPendingConnection(socket);
    }

private:
    struct ConnectionState {
        qint64 requestBytes = 0;
        bool refused = false;
    };

    void inspect(QTcpSocket *socket, ConnectionState &state) {
        if (state.refused) {
            socket->readAll();
            return;
        }
        const qint64 fresh = socket->bytesAvailable();
        if (!socket->isTransactionStarted()) {
            // The parser has finished the previous request: these bytes start a new one.
            state.requestBytes = 0;
            const QByteArray head = socket->peek(std::min(fresh, kMaxHeaderBytes));
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end >= 0) {
                const auto [method, path, declared] = parseHead(head.first(end));
                const qint64 limit = m_router->maxBodyBytesFor(method, path);
                if (declared > limit) {
                    refuse(socket, state, methodName(method), path, limit);
                    return;
                }
            }
        }
        state.requestBytes += fresh;
        const qint64 hardLimit = m_router->largestBodyLimit() + kMaxHeaderBytes;
        if (state.requestBytes > hardLimit)
            refuse(socket, state, "?", QStringLiteral("?"), m_router->largestBodyLimit());
    }

    struct Head {
        Method method;
        QString path;
        qint64 contentLength;
    };

    static Head parseHead(QByteArrayView head) {
        Head result{Method::Other, QString(), -1};
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QByteArrayView requestLine = lineEnd < 0 ? head : head.first(lineEnd);
        const QList<QByteArray> parts = requestLine.toByteArray().split(' ');
        if (parts.size() >= 2) {
            result.method = toMethod(parts[0]);
            const QUrl target = QUrl::fromEncoded(parts[1]);
            result.path = target.path(QUrl::FullyEncoded);
        }
        if (lineEnd < 0)
            return result;
        const QList<QByteArray> lines = head.sliced(lineEnd + 2).toByteArray().split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            if (line.first(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok);
                if (ok)
                    result.contentLength = value;
            }
        }
        return result;
    }

    void refuse(QTcpSocket *socket, ConnectionState &state, const QByteArray &method, const QString &path,
                qint64 limit) {
        state.refused = true;
        // The HTTP parser must not see the rest of this connection.
        if (m_httpServer)
            QObject::disconnect(socket, &QTcpSocket::readyRead, m_httpServer, nullptr);
        const Response refusal = Router::payloadTooLarge(limit);
        QByteArray bytes = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: " + refusal.contentType +
                           "\r\nContent-Length: " + QByteArray::number(refusal.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + refusal.body;
        socket->write(bytes);
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        // Keep reading (and dropping) for a moment so that the peer gets to read the refusal.
        QTimer::singleShot(kRefusalLingerMs, socket, [socket] { socket->disconnectFromHost(); });
        (*m_logger)(RequestLogEntry{method, path, 413, 0});
    }

    std::shared_ptr<Router> m_router;
    std::shared_ptr<HttpServer::RequestLogger> m_logger;
    QPointer<QObject> m_httpServer;
};

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QHttpServer>())
    , m_router(std::make_shared<Router>())
    , m_logger(std::make_shared<RequestLogger>(&defaultLogger)) {
    m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        onRequest(request, std::move(responder));
    });
    connect(m_server.get(), &QHttpServer::newWebSocketConnection, this, &HttpServer::onWebSocket);
}

HttpServer::~HttpServer() = default;

void HttpServer::setRequestLogger(RequestLogger logger) {
    *m_logger = std::move(logger);
}

void HttpServer::addWebSocketRoute(const QString &path, WebSocketAcceptor acceptor) {
    m_webSocketRoutes[path] = std::move(acceptor);
    // QHttpServer upgrades only on a path that has a route of its own, and only if that route
    // writes nothing. A request without an upgrade is answered here instead.
    m_server->route(path, [this, path](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
            return;
        responder.write(QByteArray("This address speaks only the websocket protocol.\n"),
                        QByteArray("text/plain; charset=utf-8"),
                        QHttpServerResponder::StatusCode::UpgradeRequired);
        (*m_logger)(RequestLogEntry{methodName(toMethod(request.method())), path, 426, 0});
    });
}

void HttpServer::onWebSocket() {
    while (m_server->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = m_server->nextPendingWebSocketConnection();
        if (!socket)
            break;
        const QString path = socket->requestUrl().path(QUrl::FullyEncoded);
        (*m_logger)(RequestLogEntry{"GET", path, 101, 0});
        const auto route = m_webSocketRoutes.find(path);
        if (route == m_webSocketRoutes.end()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }
        route->second(std::move(socket));
    }
}

void HttpServer::onRequest(const QHttpServerRequest &request, QHttpServerResponder &&responder) {
    auto channel = std::make_shared<ResponseChannel>(std::move(responder));
    // Detached on purpose: the task finishes by itself once the handler has answered.
    serve(m_router, m_logger, toRequest(request), std::move(channel));
}

bool HttpServer::listen(const QHostAddress &address, quint16 port) {
    auto *tcp = new GuardedTcpServer(m_router, m_logger, this);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        delete tcp;
        return false;
    }
    tcp->setHttpServer(m_server.get());
    m_server->bind(tcp);
    m_tcpServer = tcp;
    m_error.clear();
    return true;
}

quint16 HttpServer::serverPort() const {
    return m_tcpServer ? m_tcpServer->serverPort() : 0;
}

} // namespace zelvora::server::http
