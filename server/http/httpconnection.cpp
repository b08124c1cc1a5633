#include "http/httpconnection.h"

#include "http/httpserver.h"
#include "http/websocketguard.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QWebSocketServer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcConnection, "zelvora.http.connection")

namespace zelvora::server::http {

namespace {

/// The client behind a trusted proxy: the last address the proxy appended to X-Forwarded-For.
/// Anything else (an untrusted peer, no header, an unreadable entry) keeps the peer's address.
QHostAddress forwardedClient(const QHostAddress &peer, const QByteArray &forwardedFor,
                             const QList<QHostAddress> &trustedProxies) {
    if (forwardedFor.isEmpty() || trustedProxies.isEmpty())
        return peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    const QHostAddress plain = mapped ? QHostAddress(v4) : peer;
    if (!trustedProxies.contains(plain))
        return peer;
    const QHostAddress client(QString::fromLatin1(forwardedFor.split(',').last().trimmed()));
    return client.isNull() ? peer : client;
}

// Bytes of one connection the socket holds before it stops reading from the network.
constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kStreamChunkBytes = 64 * 1024;
// Unsent output of one connection past which nothing more is produced for it: no more of a file
// is read, and no pipelined request is read until the peer has taken its answers.
constexpr qint64 kStreamHighWater = 512 * 1024;
// What of a body a connection holds in memory while it arrives; the rest waits in a file.
constexpr qint64 kBodyMemoryBytes = 64 * 1024;
// After refusing a request whose body is still coming, keep reading (and dropping) that long so
// that the peer gets to read the answer before the connection closes.
constexpr int kRefusalLingerMs = 2000;
constexpr int kCloseGraceMs = 1000;

const char *reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 422:
        return "Unprocessable Entity";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

bool isSafeHeaderText(QByteArrayView text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

// A field value may hold visible characters, spaces and tabs; no other control character.
bool isFieldValue(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u != 0x7f) || c == '\t';
    });
}

// Spaces and tabs around a field value, and nothing else, are not part of it.
QByteArrayView trimBlanks(QByteArrayView text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.isEmpty() && blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

// The origin form ("/path?query") of an absolute-form request target ("http://host/path?query"),
// empty when the target has neither form.
QByteArray originForm(const QByteArray &target) {
    if (target.startsWith('/'))
        return target;
    const qsizetype scheme = target.indexOf("://");
    const QByteArray name = target.left(scheme).toLower();
    if (scheme <= 0 || (name != "http" && name != "https"))
        return {};
    const qsizetype authorityStart = scheme + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < target.size() && !QByteArrayView("/?#").contains(target[authorityEnd]))
        ++authorityEnd;
    if (authorityEnd == authorityStart)
        return {};
    const QByteArray rest = target.mid(authorityEnd);
    return rest.startsWith('/') ? rest : '/' + rest;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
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

Response errorResponse(int status, const QString &message) {
    return Response::json(QJsonObject{{"error", QJsonObject{{"code", status}, {"message", message}}}},
                          status);
}

bool listContains(QByteArrayView list, QByteArrayView item) {
    for (const QByteArray &part : list.toByteArray().split(',')) {
        if (part.trimmed().compare(item, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The request line and headers, or why they can't be read.
struct Head {
    Request request;
    bool http10 = false;
    int errorStatus = 0;
    QString error;
};

Head parseHead(QByteArrayView text, int maxHeaderCount) {
    Head head;
    auto fail = [&](int status, const char *message) {
        head.errorStatus = status;
        head.error = QString::fromLatin1(message);
        return head;
    };
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    QList<QByteArray> clean;
    for (const QByteArray &line : lines) {
        if (!line.endsWith('\r') && &line != &lines.last())
            return fail(400, "Lines must end with CRLF.");
        // The last line's CRLF is not part of the head: a CR left at its end is the value's own.
        clean.append(&line != &lines.last() ? line.chopped(1) : line);
    }
    const QList<QByteArray> parts = clean.first().split(' ');
    const QByteArray origin = parts.size() == 3 ? originForm(parts[1]) : QByteArray();
    if (parts.size() != 3 || !isToken(parts[0]) || origin.isEmpty())
        return fail(400, "Malformed request line.");
    if (parts[2] == "HTTP/1.0")
        head.http10 = true;
    else if (parts[2] != "HTTP/1.1")
        return parts[2].startsWith("HTTP/") ? fail(505, "Only HTTP/1.1 and HTTP/1.0 are spoken here.")
                                            : fail(400, "Malformed request line.");
    Request &request = head.request;
    request.method = toMethod(parts[0]);
    const QUrl target = QUrl::fromEncoded(origin);
    if (!target.isValid())
        return fail(400, "Malformed request target.");
    request.url = target;
    request.encodedPath = target.path(QUrl::FullyEncoded);
    request.query = QUrlQuery(target);
    if (clean.size() - 1 > maxHeaderCount)
        return fail(431, "Too many header lines.");
    int hosts = 0;
    for (qsizetype i = 1; i < clean.size(); ++i) {
        const QByteArray &line = clean[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines and no blank before the colon: both let two parsers disagree.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return fail(400, "Malformed header line.");
        const QByteArrayView value = trimBlanks(QByteArrayView(line).sliced(colon + 1));
        if (!isFieldValue(value))
            return fail(400, "Malformed header line.");
        if (QByteArrayView(line).first(colon).compare("host", Qt::CaseInsensitive) == 0)
            ++hosts;
        request.headers.append({line.first(colon), value.toByteArray()});
    }
    // One Host names the site; HTTP/1.0 clients may leave it out.
    if (hosts > 1 || (hosts == 0 && !head.http10))
        return fail(400, "The request must name its host once.");
    return head;
}

} // namespace

QString HttpEndpointState::addressKey(const QHostAddress &address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    // One host usually holds a whole /64 and may use any address of it.
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

HttpConnection *HttpEndpointState::longestIdle(const QString *address) const {
    HttpConnection *found = nullptr;
    for (HttpConnection *connection : connections) {
        if (!connection->isIdle() || (address && connection->addressKey() != *address))
            continue;
        if (!found || connection->idleSinceMs() > found->idleSinceMs())
            found = connection;
    }
    return found;
}

void HttpConnection::releaseFreedMemorySoon() {
    // The allocator keeps freed memory for reuse; after a crowd of connections has gone, that can be
    // hundreds of megabytes. Once a second at most, it is handed back.
    static bool scheduled = false;
    if (scheduled)
        return;
    scheduled = true;
    QTimer::singleShot(1000, [] {
        scheduled = false;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

HttpConnection::HttpConnection(QTcpSocket *socket, std::shared_ptr<HttpEndpointState> endpoint)
    : QObject(socket)
    , m_socket(socket)
    , m_endpoint(std::move(endpoint))
    , m_addressKey(HttpEndpointState::addressKey(socket->peerAddress())) {
    m_endpoint->connections.insert(this);
    ++m_endpoint->perAddress[m_addressKey];
    m_registered = true;
    socket->setReadBufferSize(kReadBufferBytes);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_state == State::Writing) {
            pumpFile();
        } else if (m_state == State::Head && m_socket->bytesAvailable() > 0) {
            // A pipelined request waits for the peer to take its answers; it is read once they
            // are down to the bound, and the peer has an idle timeout's time for each step.
            if (outputBacklogged())
                armTimer(m_endpoint->limits.idleTimeoutMs);
            else
                onReadyRead();
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { m_socket->deleteLater(); });
    startHead(true);
}

HttpConnection::~HttpConnection() {
    unregister();
}

void HttpConnection::unregister() {
    if (!m_registered)
        return;
    m_registered = false;
    releaseFreedMemorySoon();
    m_endpoint->connections.remove(this);
    auto count = m_endpoint->perAddress.find(m_addressKey);
    if (count != m_endpoint->perAddress.end() && --*count <= 0)
        m_endpoint->perAddress.erase(count);
}

void HttpConnection::armTimer(int ms) {
    if (ms > 0)
        m_timer.start(ms);
    else
        m_timer.stop();
}

void HttpConnection::startHead(bool firstRequest) {
    m_state = State::Head;
    m_firstRequest = firstRequest;
    m_headStarted = false;
    m_request = Request();
    m_request.remoteAddress = m_socket->peerAddress();
    m_chunked = false;
    m_remaining = 0;
    m_received = 0;
    m_decoder = ChunkedDecoder();
    m_spool.reset();
    m_spilled = false;
    m_lastBodyByteMs = 0;
    m_windowStartMs = 0;
    m_windowStartBytes = 0;
    m_since.restart();
    const HttpLimits &limits = m_endpoint->limits;
    armTimer(firstRequest ? limits.headerTimeoutMs : limits.keepAliveTimeoutMs);
}

void HttpConnection::onReadyRead() {
    switch (m_state) {
    case State::Head:
        readHead();
        break;
    case State::Body:
        readBody();
        break;
    case State::Draining:
        m_socket->skip(m_socket->bytesAvailable());
        break;
    case State::Handling:
    case State::Writing:
    case State::Closing:
    case State::Upgraded:
        break;
    }
}

bool HttpConnection::outputBacklogged() const {
    return m_socket->bytesToWrite() > kStreamHighWater;
}

void HttpConnection::readHead() {
    if (outputBacklogged())
        return;
    // Blank lines before a request are tolerated.
    while (m_socket->bytesAvailable() >= 2 && m_socket->peek(2) == "\r\n")
        m_socket->skip(2);
    if (m_socket->bytesAvailable() == 0)
        return;
    const HttpLimits &limits = m_endpoint->limits;
    if (!m_headStarted) {
        m_headStarted = true;
        // The deadline of a later request runs from its first byte; the first one's from the accept.
        if (!m_firstRequest)
            armTimer(limits.headerTimeoutMs);
    }
    const QByteArray peeked = m_socket->peek(limits.maxHeaderBytes);
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peeked.size() >= limits.maxHeaderBytes)
            refuse(errorResponse(431, QStringLiteral("The request head is too large.")));
        return;
    }
    Head head = parseHead(QByteArrayView(peeked).first(end), limits.maxHeaderCount);
    if (head.errorStatus) {
        refuse(errorResponse(head.errorStatus, head.error));
        return;
    }
    const QHostAddress remote = m_request.remoteAddress;
    m_request = std::move(head.request);
    m_request.remoteAddress =
        forwardedClient(remote, m_request.header("x-forwarded-for"), limits.trustedProxies);
    m_isHead = m_request.method == Method::Head;
    const QByteArray connection = m_request.header("connection");
    m_keepAlive = !head.http10 && !listContains(connection, "close");

    if (m_request.method == Method::Get && m_endpoint->webSocketPaths.contains(m_request.encodedPath)) {
        if (m_request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            upgrade(connection, end + 4);
            return;
        }
        m_socket->skip(end + 4);
        refuse(Response::text("This address speaks only the websocket protocol.\n", 426));
        return;
    }
    m_socket->skip(end + 4);

    // Exactly one way to find the body's end: two lengths, or a length beside chunking, are refused.
    int lengths = 0;
    QByteArray length;
    QByteArray coding;
    for (const auto &[name, value] : std::as_const(m_request.headers)) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            ++lengths;
            length = value;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            coding += coding.isEmpty() ? value : "," + value;
        }
    }
    qint64 declared = 0;
    if (lengths > 1 || (lengths == 1 && !coding.isEmpty())) {
        refuse(errorResponse(400, QStringLiteral("The request gives its length more than once.")));
        return;
    }
    if (!coding.isEmpty()) {
        // HTTP/1.0 has no transfer codings: a peer between us might read the body differently.
        if (head.http10) {
            refuse(errorResponse(400, QStringLiteral("HTTP/1.0 requests have no transfer coding.")));
            return;
        }
        if (coding.trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
            refuse(errorResponse(501, QStringLiteral("Only the chunked transfer coding is supported.")));
            return;
        }
        m_chunked = true;
    } else if (lengths == 1) {
        bool ok = length.size() <= 18 &&
                  std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
        declared = ok ? length.toLongLong(&ok) : 0;
        if (!ok) {
            refuse(errorResponse(400, QStringLiteral("Malformed Content-Length.")));
            return;
        }
    }
    const bool hasBody = m_chunked || declared > 0;
    const QByteArray expect = m_request.header("expect");
    const bool continueExpected = expect.compare("100-continue", Qt::CaseInsensitive) == 0;
    if (!expect.isEmpty() && !continueExpected) {
        refuse(errorResponse(417, QStringLiteral("Only \"Expect: 100-continue\" is understood.")));
        return;
    }

    Admission admission = m_endpoint->router->admit(m_request, declared);
    if (admission.refusal) {
        if (hasBody) {
            refuse(std::move(*admission.refusal), admission.refusal->status);
        } else {
            logEntry(admission.refusal->status);
            writeResponse(std::move(*admission.refusal), !m_keepAlive);
        }
        return;
    }
    m_limit = admission.maxBodyBytes;
    m_remaining = declared;
    if (!hasBody) {
        finishBody();
        return;
    }
    if (!admission.spoolDirectory.isEmpty() &&
        !openSpool(admission.spoolDirectory + QStringLiteral("/body-XXXXXX")))
        return;
    if (continueExpected && !head.http10)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_state = State::Body;
    m_bodyClock.start();
    armBodyTimer();
    readBody();
}

void HttpConnection::readBody() {
    bool progress = false;
    while (m_state == State::Body && m_socket->bytesAvailable() > 0) {
        progress = true;
        if (m_chunked) {
            const QByteArray input = m_socket->peek(kStreamChunkBytes);
            QByteArray decoded;
            m_socket->skip(m_decoder.feed(input, decoded));
            if (!decoded.isEmpty() && !takeBodyBytes(decoded))
                return;
            if (m_decoder.status() == ChunkedDecoder::Status::Error) {
                refuse(errorResponse(400, QStringLiteral("Malformed chunked body.")));
                return;
            }
            if (m_decoder.status() == ChunkedDecoder::Status::Done) {
                finishBody();
                return;
            }
        } else {
            const QByteArray bytes = m_socket->read(std::min(m_remaining, kStreamChunkBytes));
            m_remaining -= bytes.size();
            if (!takeBodyBytes(bytes))
                return;
            if (m_remaining == 0) {
                finishBody();
                return;
            }
        }
    }
    if (progress && m_state == State::Body) {
        m_lastBodyByteMs = m_bodyClock.elapsed();
        armBodyTimer();
    }
}

void HttpConnection::armBodyTimer() {
    const HttpLimits &limits = m_endpoint->limits;
    const qint64 due = std::min({m_lastBodyByteMs + limits.idleTimeoutMs,
                                 m_windowStartMs + limits.idleTimeoutMs, qint64(limits.bodyTimeoutMs)});
    m_timer.start(int(std::clamp<qint64>(due - m_bodyClock.elapsed(), 0, std::numeric_limits<int>::max())));
}

bool HttpConnection::bodyKeepsPace() {
    // A body must keep coming: no pause over the idle timeout, at least the least rate within each
    // idle timeout's window (bytes sent early buy no time later), and its end within the overall
    // deadline.
    const HttpLimits &limits = m_endpoint->limits;
    const qint64 now = m_bodyClock.elapsed();
    if (now >= limits.bodyTimeoutMs || now - m_lastBodyByteMs >= limits.idleTimeoutMs)
        return false;
    if (now - m_windowStartMs >= limits.idleTimeoutMs) {
        if (m_received - m_windowStartBytes < limits.minBodyBytesPerSecond * (now - m_windowStartMs) / 1000)
            return false;
        m_windowStartMs = now;
        m_windowStartBytes = m_received;
    }
    armBodyTimer();
    return true;
}

bool HttpConnection::takeBodyBytes(QByteArrayView bytes) {
    m_received += bytes.size();
    if (m_received > m_limit) {
        refuse(Router::payloadTooLarge(m_limit), 413);
        return false;
    }
    // A body that outgrows what is kept in memory goes on in a file (the route's, or a spill file
    // read back once the body is whole), so that unfinished bodies hold little memory.
    if (!m_spool && m_request.body.size() + bytes.size() > kBodyMemoryBytes) {
        if (!openSpool(QDir::tempPath() + QStringLiteral("/zelvora-body-XXXXXX")))
            return false;
        m_spilled = true;
        const QByteArray held = std::exchange(m_request.body, QByteArray());
        if (!writeSpool(held))
            return false;
    }
    if (m_spool)
        return writeSpool(bytes);
    m_request.body.append(bytes);
    return true;
}

bool HttpConnection::openSpool(const QString &fileTemplate) {
    m_spool = std::make_shared<QTemporaryFile>(fileTemplate);
    if (m_spool->open())
        return true;
    qCWarning(lcConnection) << "Cannot open a file for a request body:" << m_spool->errorString();
    refuse(Response::empty(500));
    return false;
}

bool HttpConnection::writeSpool(QByteArrayView bytes) {
    if (m_spool->write(bytes.data(), bytes.size()) == bytes.size())
        return true;
    qCWarning(lcConnection) << "Cannot write a request body:" << m_spool->errorString();
    refuse(Response::empty(500));
    return false;
}

void HttpConnection::finishBody() {
    if (m_spool) {
        if (!m_spool->flush()) {
            refuse(Response::empty(500));
            return;
        }
        if (m_spilled) {
            // The route takes its body in memory: only now, whole, is it read back.
            m_spool->seek(0);
            m_request.body = m_spool->readAll();
            m_spool.reset();
            if (m_request.body.size() != m_received) {
                refuse(Response::empty(500));
                return;
            }
        } else {
            m_request.bodyFile = std::move(m_spool);
        }
    }
    m_state = State::Handling;
    m_timer.stop();
    serve(std::move(m_request));
}

QCoro::Task<> HttpConnection::serve(Request request) {
    const QPointer<HttpConnection> self(this);
    const std::shared_ptr<HttpEndpointState> endpoint = m_endpoint;
    QElapsedTimer timer;
    timer.start();
    RequestLogEntry entry{methodName(request.method), request.encodedPath, 0, 0};
    Response response = co_await endpoint->router->handle(std::move(request));
    entry.status = response.status;
    if (self && self->m_socket->state() == QAbstractSocket::ConnectedState)
        self->writeResponse(std::move(response), !self->m_keepAlive);
    else
        entry.status = 499; // the client closed the connection before the answer
    entry.durationMs = double(timer.nsecsElapsed()) / 1e6;
    endpoint->log(entry);
}

QByteArray HttpConnection::serializeHead(const Response &response, qint64 length, bool close) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty() && isSafeHeaderText(response.contentType))
        head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &[name, value] : response.headers) {
        if (isToken(name) && isSafeHeaderText(value))
            head += name + ": " + value + "\r\n";
        else
            qCWarning(lcConnection) << "Dropped a malformed response header:" << name;
    }
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void HttpConnection::writeResponse(Response &&response, bool final) {
    if (response.file) {
        const qint64 available = std::max<qint64>(0, response.file->size() - response.fileOffset);
        const qint64 length = response.fileLength < 0 ? available : std::min(response.fileLength, available);
        m_socket->write(serializeHead(response, length, final));
        if (!m_isHead) {
            m_file = std::move(response.file);
            m_file->seek(response.fileOffset);
            m_fileRemaining = length;
            m_closeAfterFile = final;
            m_state = State::Writing;
            armTimer(m_endpoint->limits.idleTimeoutMs);
            pumpFile();
            return;
        }
    } else {
        m_socket->write(serializeHead(response, response.body.size(), final));
        if (!m_isHead)
            m_socket->write(response.body);
    }
    afterResponse(final);
}

void HttpConnection::pumpFile() {
    while (m_socket->bytesToWrite() < kStreamHighWater && m_fileRemaining > 0) {
        const QByteArray chunk = m_file->read(std::min<qint64>(kStreamChunkBytes, m_fileRemaining));
        if (chunk.isEmpty()) {
            // The file shrank under us: the promised length can't be kept, so end the connection
            // rather than let the client wait for bytes that will never come.
            qCWarning(lcConnection) << "A streamed file ended early:" << m_fileRemaining << "bytes short";
            m_file.reset();
            m_fileRemaining = 0;
            afterResponse(true);
            return;
        }
        m_fileRemaining -= chunk.size();
        m_socket->write(chunk);
    }
    if (m_fileRemaining > 0) {
        armTimer(m_endpoint->limits.idleTimeoutMs);
        return;
    }
    m_file.reset();
    afterResponse(m_closeAfterFile);
}

void HttpConnection::afterResponse(bool final) {
    if (final) {
        m_state = State::Closing;
        armTimer(m_endpoint->limits.idleTimeoutMs);
        m_socket->disconnectFromHost();
        return;
    }
    startHead(false);
    // A pipelined request may already wait in the buffer; no new readyRead will announce it.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::logEntry(int status) {
    const bool known = !m_request.encodedPath.isEmpty();
    m_endpoint->log(RequestLogEntry{known ? methodName(m_request.method) : QByteArray("?"),
                                    known ? m_request.encodedPath : QStringLiteral("?"), status, 0});
}

void HttpConnection::refuse(Response &&response, int loggedStatus) {
    logEntry(loggedStatus ? loggedStatus : response.status);
    m_spool.reset();
    m_state = State::Draining;
    m_socket->write(serializeHead(response, response.body.size(), true));
    m_socket->write(response.body);
    m_socket->skip(m_socket->bytesAvailable());
    armTimer(kRefusalLingerMs);
}

void HttpConnection::refuseBusy() {
    // Not counted against anyone: the peer gets its answer and the socket goes at once.
    unregister();
    const Response response = errorResponse(503, QStringLiteral("The server is busy; try again shortly."));
    Response withRetry = response;
    withRetry.withHeader("Retry-After", "1");
    m_socket->write(serializeHead(withRetry, withRetry.body.size(), true));
    m_socket->write(withRetry.body);
    m_state = State::Closing;
    armTimer(kCloseGraceMs);
    m_socket->disconnectFromHost();
    m_endpoint->log(RequestLogEntry{"?", QStringLiteral("?"), 503, 0});
}

void HttpConnection::evict() {
    unregister();
    m_state = State::Closing;
    m_timer.stop();
    m_socket->abort();
    m_socket->deleteLater();
}

void HttpConnection::upgrade(const QByteArray &connection, qsizetype headSize) {
    // Only a well-formed handshake is handed on, so that the websocket layer never has to refuse.
    if (!listContains(connection, "upgrade") || m_request.header("sec-websocket-key").isEmpty() ||
        m_request.header("sec-websocket-version") != "13" || !m_endpoint->webSockets) {
        Response response =
            errorResponse(426, QStringLiteral("A websocket handshake of version 13 is expected."));
        response.withHeader("Sec-WebSocket-Version", "13");
        refuse(std::move(response));
        return;
    }
    // The key is 16 random bytes in base64: anything else is no handshake to answer with 101.
    const auto key = QByteArray::fromBase64Encoding(m_request.header("sec-websocket-key"),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != 16 || m_request.header("sec-websocket-key").size() != 24) {
        refuse(errorResponse(400, QStringLiteral("Malformed Sec-WebSocket-Key.")));
        return;
    }
    m_state = State::Upgraded;
    m_timer.stop();
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    // The websocket reads frames on its own terms, through a guard that checks them first.
    m_socket->setReadBufferSize(0);
    if (QTcpSocket *guarded =
            WebSocketGuard::guard(m_socket, headSize, m_endpoint->limits.maxWebSocketMessageBytes)) {
        m_endpoint->webSockets->handleConnection(guarded);
    } else {
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void HttpConnection::onTimeout() {
    switch (m_state) {
    case State::Head:
        if (m_headStarted) {
            refuse(errorResponse(408, QStringLiteral("The request head did not arrive in time.")));
        } else {
            m_state = State::Closing;
            armTimer(kCloseGraceMs);
            m_socket->disconnectFromHost();
        }
        break;
    case State::Body:
        if (!bodyKeepsPace())
            refuse(errorResponse(
                408, QStringLiteral("The request body stalled, came too slowly or took too long.")));
        break;
    case State::Draining:
        m_state = State::Closing;
        armTimer(kCloseGraceMs);
        m_socket->disconnectFromHost();
        break;
    case State::Writing:
    case State::Closing:
        m_socket->abort();
        m_socket->deleteLater();
        break;
    case State::Handling:
    case State::Upgraded:
        break;
    }
}

} // namespace zelvora::server::http
