#pragma once

#include "http/chunkeddecoder.h"
#include "http/httplimits.h"
#include "http/router.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;
class QTemporaryFile;
class QWebSocketServer;

namespace zelvora::server::http {

struct RequestLogEntry;
class HttpConnection;

// What every connection of one HTTP endpoint shares: the routes, the limits, the request log and
// the table of open connections by client address.
struct HttpEndpointState {
    std::shared_ptr<Router> router;
    std::function<void(const RequestLogEntry &)> log;
    HttpLimits limits;
    QSet<QString> webSocketPaths;
    QPointer<QWebSocketServer> webSockets;

    QSet<HttpConnection *> connections;
    QHash<QString, int> perAddress;

    // The key under which an address is counted (IPv4-mapped IPv6 counts as IPv4).
    static QString addressKey(const QHostAddress &address);
    // The idle connection (waiting for a request) that has waited longest; of `address` only when
    // given. Null when every candidate is busy.
    HttpConnection *longestIdle(const QString *address = nullptr) const;
};

// One HTTP/1.1 connection, from its first byte to its close or its upgrade to a websocket.
//
// The request head is read under a deadline and a size limit; the route then judges the request
// from its head (limits, credentials) before a byte of the body is read. Bodies with a
// Content-Length or chunked framing are counted against the route's limit as they arrive and go to
// memory (a large one spills to a file until it is whole) or, for spooling routes, to a temporary
// file; they must arrive at a minimum rate within an overall deadline. While a handler runs, and
// while the peer leaves too much of its answers unread, nothing more is read, so a pipelining
// client is held back by the socket's bounded buffers. Lives as a child of its socket.
class HttpConnection : public QObject {
public:
    HttpConnection(QTcpSocket *socket, std::shared_ptr<HttpEndpointState> endpoint);
    ~HttpConnection() override;

    // Waiting for a request (nothing of one has arrived, or its head is incomplete).
    bool isIdle() const { return m_state == State::Head; }
    qint64 idleSinceMs() const { return m_since.elapsed(); }
    const QString &addressKey() const { return m_addressKey; }
    // Answers 503 and closes: the server or this address has no room for the connection.
    void refuseBusy();
    // Closes at once (an idle connection making room for a new one).
    void evict();

private:
    enum class State { Head, Body, Handling, Writing, Draining, Closing, Upgraded };

    void onReadyRead();
    void readHead();
    void readBody();
    bool takeBodyBytes(QByteArrayView bytes);
    bool openSpool(const QString &fileTemplate);
    bool writeSpool(QByteArrayView bytes);
    void armBodyTimer();
    // On the body timer: whether the body keeps its pace (the timer is then set again).
    bool bodyKeepsPace();
    // More unsent output than the connection may hold: nothing more is read until it drains.
    bool outputBacklogged() const;
    void finishBody();
    QCoro::Task<> serve(Request request);
    void startHead(bool firstRequest);
    void onTimeout();
    // Writes a response; `final` closes the connection once it is sent.
    void writeResponse(Response &&response, bool final);
    static QByteArray serializeHead(const Response &response, qint64 length, bool close);
    void pumpFile();
    void afterResponse(bool final);
    void logEntry(int status);
    void unregister();
    static void releaseFreedMemorySoon();
    // Answers a request that could not be read or is refused before its body, then closes.
    void refuse(Response &&response, int loggedStatus = 0);
    void upgrade(const QByteArray &connection, qsizetype headSize);
    void armTimer(int ms);

    QTcpSocket *m_socket;
    std::shared_ptr<HttpEndpointState> m_endpoint;
    QString m_addressKey;
    State m_state = State::Head;
    QTimer m_timer;
    QElapsedTimer m_since;
    bool m_headStarted = false;
    bool m_firstRequest = true;
    bool m_registered = false;
    bool m_isHead = false;

    // The request being read.
    Request m_request;
    bool m_keepAlive = true;
    bool m_chunked = false;
    qint64 m_remaining = 0;
    qint64 m_received = 0;
    qint64 m_limit = 0;
    ChunkedDecoder m_decoder;
    std::shared_ptr<QTemporaryFile> m_spool;
    // The body went to m_spool for want of memory, not because the route spools.
    bool m_spilled = false;
    QElapsedTimer m_bodyClock;
    qint64 m_lastBodyByteMs = 0;
    // Where the current window of the least-rate check began: its time and the bytes by then.
    qint64 m_windowStartMs = 0;
    qint64 m_windowStartBytes = 0;

    // The response being streamed from a file.
    std::shared_ptr<QIODevice> m_file;
    qint64 m_fileRemaining = 0;
    bool m_closeAfterFile = false;
};

} // namespace zelvora::server::http
