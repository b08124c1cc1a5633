#include "http/httpserver.h"

#include "http/httpconnection.h"
#include "http/metrics.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace zelvora::server::http {

namespace {

// File descriptors kept free for the database, spooled bodies, served files and logs.
constexpr int kReservedDescriptors = 128;

// Raises the soft limit on open files to the hard one and returns the connections that fit in it.
int connectionsThatFit(int wanted) {
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            rlimit raised = limit;
            raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 16);
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                limit = raised;
        }
        if (limit.rlim_cur != RLIM_INFINITY)
            return int(std::max<qint64>(
                16, std::min<qint64>(wanted, qint64(limit.rlim_cur) - kReservedDescriptors)));
    }
#endif
    return wanted;
}

// Counts a finished request in the process's metrics; the statuses the transport answers from its
// limits count as refusals too.
void countRequest(const RequestLogEntry &entry) {
    Metrics &metrics = Metrics::process();
    const bool parsed = entry.method != "?";
    metrics.countRequest(parsed ? QString::fromLatin1(entry.method) : QStringLiteral("-"), entry.route,
                         entry.status, entry.durationMs / 1000);
    if (entry.status == 408)
        metrics.countRefusal(QStringLiteral("request_timeout"));
    else if (entry.status == 413)
        metrics.countRefusal(QStringLiteral("body_size"));
    else if (entry.status == 503 && !parsed)
        metrics.countRefusal(QStringLiteral("connections"));
}

} // namespace

// Accepts connections and makes room for each: at a cap, the longest-waiting idle connection (of the
// same address when that address is at its own cap) is closed for the new one, and without one the
// new connection is answered 503.
class ListeningSocket : public QTcpServer {
public:
    ListeningSocket(std::shared_ptr<HttpEndpointState> endpoint, QObject *parent)
        : QTcpServer(parent)
        , m_endpoint(std::move(endpoint)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        HttpEndpointState &endpoint = *m_endpoint;
        const QString key = HttpEndpointState::addressKey(socket->peerAddress());
        bool full = false;
        HttpConnection *evicted = nullptr;
        if (endpoint.perAddress.value(key) >= endpoint.limits.maxConnectionsPerAddress) {
            evicted = endpoint.longestIdle(&key);
            full = !evicted;
        } else if (endpoint.connections.size() >= endpoint.limits.maxConnections) {
            evicted = endpoint.longestIdle();
            full = !evicted;
        }
        if (evicted)
            evicted->evict();
        auto *connection = new HttpConnection(socket, m_endpoint);
        if (full)
            connection->refuseBusy();
    }

private:
    std::shared_ptr<HttpEndpointState> m_endpoint;
};

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
    , m_accessLog(new AccessLog(this))
    , m_router(std::make_shared<Router>())
    , m_logger(std::make_shared<RequestLogger>(
          [log = m_accessLog](const RequestLogEntry &entry) { log->append(entry); }))
    , m_endpoint(std::make_shared<HttpEndpointState>()) {
    m_endpoint->router = m_router;
    // Paths reach the log only through the router, which leaves out the secrets some paths carry.
    m_endpoint->log = [logger = m_logger, router = m_router](const RequestLogEntry &entry) {
        RequestLogEntry routed = entry;
        routed.route =
            entry.method == "?" ? QStringLiteral("-") : router->routeLabel(entry.method, entry.path);
        routed.path = router->loggedPath(entry.path);
        countRequest(routed);
        (*logger)(routed);
    };
    m_webSockets =
        new QWebSocketServer(QStringLiteral("zelvora-server"), QWebSocketServer::NonSecureMode, this);
    m_endpoint->webSockets = m_webSockets;
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &HttpServer::onWebSocket);
}

HttpServer::~HttpServer() {
    // Connections outlive nothing of ours: their sockets are children of the listener.
    delete m_listener;
}

void HttpServer::setLimits(const HttpLimits &limits) {
    m_endpoint->limits = limits;
}

const HttpLimits &HttpServer::limits() const {
    return m_endpoint->limits;
}

int HttpServer::openConnections() const {
    return int(m_endpoint->connections.size());
}

void HttpServer::setRequestLogger(RequestLogger logger) {
    *m_logger = std::move(logger);
}

bool HttpServer::setAccessLogFile(const QString &path, QString *error) {
    return m_accessLog->openFile(path, error);
}

void HttpServer::addWebSocketRoute(const QString &path, WebSocketAcceptor acceptor) {
    m_webSocketRoutes[path] = std::move(acceptor);
    m_endpoint->webSocketPaths.insert(path);
}

void HttpServer::onWebSocket() {
    while (m_webSockets->hasPendingConnections()) {
        std::unique_ptr<QWebSocket> socket(m_webSockets->nextPendingConnection());
        if (!socket)
            break;
        socket->setParent(nullptr);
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

bool HttpServer::listen(const QHostAddress &address, quint16 port) {
    auto *listener = new ListeningSocket(m_endpoint, this);
    if (!listener->listen(address, port)) {
        m_error = listener->errorString();
        delete listener;
        return false;
    }
    m_endpoint->limits.maxConnections = connectionsThatFit(m_endpoint->limits.maxConnections);
    delete m_listener;
    m_listener = listener;
    m_error.clear();
    return true;
}

quint16 HttpServer::serverPort() const {
    return m_listener ? m_listener->serverPort() : 0;
}

} // namespace zelvora::server::http
