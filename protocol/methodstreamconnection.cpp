/*
 * Multiplexes server-to-client method streams over one websocket that is opened on demand.
 * openMethodStream hands the caller a MethodStream and schedules _runOpen. _runOpen connects under
 * a coroutine lock, sends the open request with an optional authorization value, and waits on the
 * entry's openResult. _onText settles that wait, routes items and stream ends to the MethodStream,
 * and answers pings. m_streams holds every live entry, and the socket is closed once it is empty.
 * Connection failures, idle silence and protocol errors all end in _closeAllLocked, which finishes
 * the streams bound to that socket and keeps not-yet-attached ones for the next connection.
 */
#include "methodstreamconnection.h"

#include "streammessages.h"

#include <QUuid>
#include <QWebSocket>

#include <optional>

namespace zelvora {

namespace msg = streammessages;
using msg::Tag;

namespace {

/// Resumes a suspended coroutine on the next turn of the event loop, so that it never runs
/// inside the signal emission (or the unlock) that released it. Nothing is resumed once
/// `context` is gone: the waiter belongs to it.
void resumeLater(QObject *context, std::coroutine_handle<> waiter) {
    QTimer::singleShot(0, context, [waiter] { waiter.resume(); });
}

/// A value that arrives once; one coroutine may wait for it.
template <class T> class Completion {
public:
    explicit Completion(QObject *context)
        : m_context(context) {}
    bool isSet() const { return m_value.has_value(); }
    void set(T value) {
        // Only the first value counts. Once _closeAllLocked has set an ended outcome, a late reply
        // for the same entry is ignored.
        if (m_value)
            return;
        m_value = std::move(value);
        if (m_waiter)
            resumeLater(m_context, std::exchange(m_waiter, {}));
    }
    auto operator co_await() {
        struct Awaiter {
            Completion &c;
            bool await_ready() const noexcept { return c.m_value.has_value(); }
            // There is a single waiter slot: a second coroutine awaiting the same Completion would
            // replace the first, and the first would never resume.
            void await_suspend(std::coroutine_handle<> h) noexcept { c.m_waiter = h; }
            // Returns a copy and keeps the value, so any later co_await is ready at once.
            T await_resume() { return *c.m_value; }
        };
        return Awaiter{*this};
    }

private:
    QObject *m_context;
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

// An already finished task, returned by a cancel handler whose connection no longer exists.
QCoro::Task<void> nothingToDo() {
    co_return;
}

std::exception_ptr connectionFailure(StreamConnectionException::Kind kind, const QString &message) {
    return std::make_exception_ptr(StreamConnectionException(kind, message));
}

// Maps the res text of a refused open to a ServerCallException. Any other text, including an empty
// one, becomes a plain 400.
std::exception_ptr openRefusal(const QString &res) {
    if (res == u"endpointNotFound")
        return std::make_exception_ptr(ServerCallException::notFound());
    if (res == u"authenticationFailed")
        return std::make_exception_ptr(ServerCallException::unauthorized());
    if (res == u"authorizationDeclined")
        return std::make_exception_ptr(ServerCallException::forbidden());
    return std::make_exception_ptr(ServerCallException::badRequest());
}

} // namespace

// ---- MethodStream ---------------------------------------------------------------------------

MethodStream::MethodStream(QObject *parent)
    : QObject(parent) {}

MethodStream::~MethodStream() {
    // A stream dropped without cancel() or close() still calls its handler, so the connection
    // closes or unregisters the entry. The task the handler returns is not awaited.
    if (!m_cancelled && !m_closed && m_cancelHandler) {
        auto handler = std::exchange(m_cancelHandler, {});
        handler(); // runs on without us
    }
}

QCoro::Task<void> MethodStream::cancel() {
    // After the first call, cancel() returns at once. The handler is taken out before it runs, so
    // it runs at most once, and not at all after close().
    if (m_cancelled)
        co_return;
    m_cancelled = true;
    auto handler = std::exchange(m_cancelHandler, {});
    if (handler && !m_closed)
        co_await handler();
}

void MethodStream::add(const ProtocolValue &item) {
    if (!m_cancelled && !m_closed)
        Q_EMIT itemReceived(item);
}

void MethodStream::addError(std::exception_ptr error) {
    if (m_cancelled || m_closed)
        return;
    // m_error keeps the latest error; errorReceived carries only its text.
    m_error = error;
    Q_EMIT errorReceived(describe(error));
}

void MethodStream::close() {
    if (m_closed)
        return;
    m_closed = true;
    // Dropping the handler leaves a later cancel() nothing to call. A cancelled stream never gets
    // finished.
    m_cancelHandler = {};
    if (!m_cancelled)
        Q_EMIT finished();
}

QString MethodStream::describe(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const ZelvoraError &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// ---- MethodStreamConnection -----------------------------------------------------------------

struct OpenOutcome {
    // True when the stream or its connection ended before a reply; false when res carries the
    // server's answer to the open.
    bool connectionEnded = false;
    QString res;
};

struct MethodStreamConnection::StreamEntry {
    // key is cid, endpoint and method joined by colons, and it indexes m_streams. cid is a fresh
    // UUID for each stream, so two opens of one method get distinct keys.
    QString key, cid, endpoint, method, itemClassName;
    QByteArray args;
    QPointer<MethodStream> stream;
    bool attached = false;        ///< belongs to the current socket ("omsc" may have been sent)
    bool opened = false;          ///< "omsr" said success
    bool cancelRequested = false; ///< cancelled before it was open
    // Settled exactly once: by the omsr handling in _onText, by an msse or cmsc for this stream,
    // or by _closeAllLocked.
    Completion<OpenOutcome> openResult;

    explicit StreamEntry(QObject *context)
        : openResult(context) {}
};

bool MethodStreamConnection::Lock::Awaiter::await_ready() noexcept {
    // When the lock is held, this returns false and the coroutine suspends. When it is free, the
    // lock is taken here without suspending.
    if (lock.m_locked)
        return false;
    lock.m_locked = true;
    return true;
}

void MethodStreamConnection::Lock::unlock() {
    // With no waiter the lock is simply freed. Otherwise m_locked stays true during the handover,
    // so no new acquirer slips in. Waiters resume in FIFO order on a later loop turn.
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the next waiter.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    resumeLater(m_context, next);
}

MethodStreamConnection::MethodStreamConnection(const QString &baseUrl, AuthKeySource *authKeySource,
                                               StreamConnectionTimings timings, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_authKeySource(authKeySource)
    , m_timings(timings)
    , m_lock(this) {
    // The connect and idle timers are one-shot. The ping timer keeps the default and repeats every
    // pingPeriod once started.
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_firstMessage) {
            // Fails only an attempt that is still waiting for its first message. The exchange
            // makes that callback run at most once.
            std::exchange(m_firstMessage,
                          {})(connectionFailure(StreamConnectionException::Kind::connectTimedOut,
                                                QStringLiteral("Connection attempt timed out")));
        }
    });
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            _send(m_socket, msg::ping());
    });
    connect(&m_idleTimer, &QTimer::timeout, this, &MethodStreamConnection::_onIdleDeadline);
}

MethodStreamConnection::~MethodStreamConnection() {
    // Streams that outlive the connection can no longer reach it.
    for (const auto &entry : std::as_const(m_streams)) {
        // Streams the caller still holds lose their handler, so their cancel() or destructor does
        // nothing further.
        if (entry->stream)
            entry->stream->setCancelHandler({});
    }
}

QUrl MethodStreamConnection::websocketUrl(const QString &baseUrl) {
    QUrl url(baseUrl);
    url.setScheme(url.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/websocket"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

std::unique_ptr<MethodStream> MethodStreamConnection::openMethodStream(const QString &endpoint,
                                                                       const QString &method,
                                                                       const QByteArray &argsJson,
                                                                       const QString &itemClassName) {
    // The caller owns the stream. The entry is shared by m_streams, the cancel handler and the
    // open coroutine; it can outlive the stream, which it tracks through a QPointer.
    auto stream = std::make_unique<MethodStream>();
    auto entry = std::make_shared<StreamEntry>(this);
    entry->cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry->endpoint = endpoint;
    entry->method = method;
    entry->key = entry->cid + u':' + endpoint + u':' + method;
    entry->args = argsJson;
    entry->itemClassName = itemClassName;
    entry->stream = stream.get();
    // Registered at once, so that a connection with no other stream is not closed under it.
    m_streams.insert(entry->key, entry);
    stream->setCancelHandler(
        [self = QPointer(this), entry] { return self ? self->_cancelStream(entry) : nothingToDo(); });
    // The open runs on a later loop turn, so the caller can connect to the stream's signals before
    // any item or error is emitted.
    QTimer::singleShot(0, this, [this, entry] { _runOpen(entry); });
    return stream;
}

void MethodStreamConnection::_unregister(const EntryPtr &entry) {
    auto it = m_streams.find(entry->key);
    // Erases only this very entry, so a stale pointer never removes a different entry stored under
    // the same key.
    if (it != m_streams.end() && *it == entry)
        m_streams.erase(it);
}

QCoro::Task<void> MethodStreamConnection::_runOpen(EntryPtr entry) {
    // Covers the stream being cancelled, or deleted, before the deferred open began.
    if (entry->cancelRequested || !entry->stream) {
        _unregister(entry);
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await _ensureConnected();
    } catch (...) {
        failure = std::current_exception();
    }
    // A connect that returns without a current socket counts as a closed connection.
    if (!failure && !m_socket) {
        failure = connectionFailure(StreamConnectionException::Kind::connectionClosed,
                                    QStringLiteral("Connection closed while opening the stream"));
    }
    if (failure) {
        _unregister(entry);
        // The local QPointer copy keeps the check valid across addError, whose slots may delete
        // the stream; entry->stream is read again before close().
        if (auto stream = entry->stream; stream && !entry->cancelRequested) {
            stream->addError(failure);
            if (entry->stream)
                entry->stream->close();
        }
        co_return;
    }
    if (entry->cancelRequested || !entry->stream) {
        _unregister(entry);
        co_await _closeIfIdle();
        co_return;
    }
    // From here on, _closeAllLocked treats the entry as bound to the current socket and ends it
    // together with that socket.
    entry->attached = true;

    std::optional<QString> authorization;
    if (m_authKeySource) {
        QPointer<MethodStreamConnection> self(this);
        try {
            // If the key cannot be read, the open is sent without authorization. The connection
            // may be destroyed during the await, hence the self check below.
            authorization = co_await m_authKeySource->authHeaderValue();
        } catch (...) {
            authorization.reset(); // a key that cannot be read is no key
        }
        if (!self)
            co_return;
    }
    if (entry->openResult.isSet())
        co_return; // the connection ended meanwhile and told the stream
    if (entry->cancelRequested || !entry->stream) {
        _unregister(entry);
        co_await _closeIfIdle();
        co_return;
    }

    _send(m_socket, msg::openStream(entry->endpoint, entry->method, entry->cid, entry->args, authorization));

    // Resumed by an omsr reply, by an msse or cmsc for this stream, or by _closeAllLocked with
    // connectionEnded set.
    const OpenOutcome outcome = co_await entry->openResult;
    if (outcome.connectionEnded)
        co_return;
    if (outcome.res == u"success") {
        entry->opened = true;
        // Cancelled while the reply was in flight. The server stream is open now, so it is closed
        // with "done" here, since _cancelStream left that to this coroutine.
        if (entry->cancelRequested || !entry->stream) {
            _send(m_socket,
                  msg::closeStream(entry->cid, entry->endpoint, entry->method, std::nullopt, "done"));
            _unregister(entry);
            co_await _closeIfIdle();
        }
        co_return;
    }
    // A refusal: the entry is removed and the socket may close before the error, mapped by
    // openRefusal, reaches the stream.
    _unregister(entry);
    co_await _closeIfIdle();
    if (auto stream = entry->stream; stream && !entry->cancelRequested) {
        stream->addError(openRefusal(outcome.res));
        if (entry->stream)
            entry->stream->close();
    }
}

QCoro::Task<void> MethodStreamConnection::_ensureConnected() {
    // The lock serializes connecting. A second caller waits, then finds m_socket already set by
    // the first message and returns.
    auto guard = co_await m_lock.acquire();
    if (m_socket)
        co_return;
    co_await _connectLocked();
}

QCoro::Task<void> MethodStreamConnection::_connectLocked() {
    const QUrl url = websocketUrl(m_baseUrl);
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // The first message may come as soon as the socket is open; _onText keeps the socket then.
    auto first = std::make_shared<Completion<std::exception_ptr>>(this);
    m_connecting = socket;
    // The completion and its callback exist before open(), so a first message that arrives right
    // after the socket connects still settles the attempt.
    m_firstMessage = [first](std::exception_ptr failure) { first->set(failure); };
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { _onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray &bytes) { _onText(socket, QString::fromUtf8(bytes)); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _onSocketGone(socket); });
    // Removes every trace of this socket from the connection's state and aborts it; both failure
    // paths below use it.
    auto giveUp = [this, socket] {
        if (m_connecting == socket)
            m_connecting = nullptr;
        m_firstMessage = {};
        if (m_socket == socket)
            m_socket = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    };

    // 1. Open the socket.
    auto opened = std::make_shared<Completion<QString>>(this); // empty: connected; else the error
    {
        // This local context object ends the four connections when the block exits, so later
        // connected, error or disconnected signals no longer reach opened.
        QObject context;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(socket, &QWebSocket::connected, &context, [opened] { opened->set(QString()); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &context,
                [opened, socket] { opened->set(socket->errorString()); });
        connect(socket, &QWebSocket::disconnected, &context,
                [opened] { opened->set(QStringLiteral("The connection was closed")); });
        connect(&deadline, &QTimer::timeout, &context,
                [opened] { opened->set(QStringLiteral("The connection was not established in time")); });
        // Whichever comes first, connected, error, disconnected or the deadline, decides the
        // outcome; Completion ignores the rest.
        deadline.start(m_timings.connectDeadline);
        socket->open(url);
        const QString error = co_await *opened;
        if (!error.isEmpty()) {
            giveUp();
            throw StreamConnectionException(
                StreamConnectionException::Kind::connectFailed,
                QStringLiteral("Could not connect to %1: %2").arg(url.toString(), error));
        }
    }

    // 2.-3. Ping, then wait for the first message.
    _send(socket, msg::ping());
    // While opened resumed on a later loop turn, the first message may already have settled first.
    // The timer starts only if it has not.
    if (!first->isSet())
        m_connectTimer.start(m_timings.connectDeadline);
    // Null after a good first message. Otherwise it holds the failure from _onText, the connect
    // timer or _onSocketGone.
    const std::exception_ptr failure = co_await *first;
    m_connectTimer.stop();
    if (failure) {
        giveUp();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> MethodStreamConnection::_cancelStream(EntryPtr entry) {
    // An entry that is no longer registered has already been closed or ended.
    if (m_streams.value(entry->key) != entry)
        co_return;
    if (!entry->opened) {
        entry->cancelRequested = true; // the open finishes it
        co_return;
    }
    _send(m_socket, msg::closeStream(entry->cid, entry->endpoint, entry->method, std::nullopt, "done"));
    _unregister(entry);
    co_await _closeIfIdle();
}

QCoro::Task<void> MethodStreamConnection::_closeIfIdle() {
    auto guard = co_await m_lock.acquire();
    // Runs under the lock so a close cannot interleave with a connect. An open that registered
    // meanwhile keeps m_streams non-empty and the socket alive.
    if (m_streams.isEmpty() && m_socket)
        _closeAllLocked(nullptr);
}

QCoro::Task<void> MethodStreamConnection::_closeAll(QWebSocket *which, std::exception_ptr failure) {
    auto guard = co_await m_lock.acquire();
    // A failure reported for an older socket must not close the current one.
    if (which && which != m_socket)
        co_return; // that connection has already ended
    _closeAllLocked(failure);
}

void MethodStreamConnection::_closeAllLocked(std::exception_ptr failure) {
    m_connectTimer.stop();
    m_pingTimer.stop();
    m_idleTimer.stop();
    m_lastMessage.invalidate();
    // m_socket is cleared first, so sends made from the signals below find no socket and do
    // nothing.
    QWebSocket *socket = std::exchange(m_socket, nullptr);

    // Streams still waiting to connect belong to the next connection and stay.
    QList<EntryPtr> ended;
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        // For example, with entry A attached and entry B still waiting for the lock in _runOpen,
        // only A ends here. B then connects anew.
        if ((*it)->attached) {
            ended.append(*it);
            it = m_streams.erase(it);
        } else {
            ++it;
        }
    }
    // Handlers are cleared before any signal fires, so a slot that calls cancel() finds nothing to
    // run.
    for (const auto &entry : ended) {
        if (entry->stream)
            entry->stream->setCancelHandler({});
    }
    for (const auto &entry : ended) {
        if (failure && entry->stream)
            entry->stream->addError(failure);
        if (entry->stream)
            entry->stream->close();
        // Wakes a _runOpen still waiting for its reply. connectionEnded makes it return without
        // touching the stream.
        entry->openResult.set(OpenOutcome{true, {}});
    }
    if (socket) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        // Deleted once the closing handshake is over (or given up on).
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_timings.connectDeadline, socket, &QObject::deleteLater);
        socket->close();
    }
}

void MethodStreamConnection::_failConnection(QWebSocket *socket, std::exception_ptr failure) {
    // Disconnecting first stops further messages and the disconnected signal from this socket
    // while _closeAll waits for the lock.
    QObject::disconnect(socket, nullptr, this, nullptr);
    m_pingTimer.stop();
    m_idleTimer.stop();
    _closeAll(socket, failure);
}

void MethodStreamConnection::_onSocketGone(QWebSocket *socket) {
    // During a connect, a dropped socket fails the wait for the first message. For the current
    // socket, all attached streams fail. Any older socket is ignored.
    if (socket == m_connecting) {
        m_connecting = nullptr;
        if (m_firstMessage) {
            std::exchange(m_firstMessage, {})(
                connectionFailure(StreamConnectionException::Kind::connectFailed,
                                  QStringLiteral("The connection was closed before the server answered")));
        }
    } else if (socket == m_socket) {
        _failConnection(socket, connectionFailure(StreamConnectionException::Kind::connectionClosed,
                                                  QStringLiteral("Connection closed by the server")));
    }
}

void MethodStreamConnection::_onIdleDeadline() {
    if (!m_socket)
        return;
    const qint64 limit = m_timings.idleLimit.count();
    // With no message recorded, the full limit counts as elapsed. For example, a limit of 30000 ms
    // with the last message 12000 ms ago restarts the timer for 18000 ms.
    const qint64 quiet = m_lastMessage.isValid() ? m_lastMessage.elapsed() : limit;
    if (quiet >= limit) {
        _failConnection(m_socket,
                        connectionFailure(StreamConnectionException::Kind::idleTimeout,
                                          QStringLiteral("No message from the server for %1 ms").arg(limit)));
    } else {
        m_idleTimer.start(int(limit - quiet));
    }
}

void MethodStreamConnection::_send(QWebSocket *socket, const QByteArray &json) {
    // With no socket connected, the send is a no-op.
    if (socket)
        socket->sendTextMessage(QString::fromUtf8(json));
}

void MethodStreamConnection::_onText(QWebSocket *socket, const QString &text) {
    const bool first = socket == m_connecting;
    // Messages from a socket that is neither connecting nor current are dropped.
    if (!first && socket != m_socket)
        return;
    if (!first) {
        m_lastMessage.start();
        // Every message from the current socket restarts the idle deadline.
        m_idleTimer.start(m_timings.idleLimit);
    }

    std::exception_ptr fatal;
    try {
        const msg::Message message = msg::parse(text.toUtf8());
        switch (message.tag) {
        case Tag::ping:
            _send(socket, msg::pong());
            break;
        case Tag::pong:
        case Tag::omsc:
            break;
        case Tag::omsr: {
            // A reply for an unknown or not yet attached entry is ignored.
            const EntryPtr entry = m_streams.value(message.key());
            if (entry && entry->attached)
                entry->openResult.set(OpenOutcome{false, message.res});
            break;
        }
        case Tag::msm: {
            const EntryPtr entry = m_streams.value(message.key());
            // Items for a stream this side no longer knows are answered by closing that stream
            // with "error".
            if (!entry || !entry->attached) {
                _send(socket,
                      msg::closeStream(message.cid, message.endpoint, message.method, std::nullopt, "error"));
                break;
            }
            // An empty itemClassName accepts any class. A mismatch becomes a protocol error that
            // ends the whole connection.
            if (!entry->itemClassName.isEmpty() && message.itemClassName != entry->itemClassName)
                throw msg::BadMessage{QStringLiteral("item of class \"%1\" on a stream of \"%2\"")
                                          .arg(message.itemClassName, entry->itemClassName)};
            if (entry->stream && !entry->cancelRequested)
                entry->stream->add(message.item);
            break;
        }
        case Tag::msse:
        case Tag::cmsc: {
            if (message.tag == Tag::cmsc && message.parameter)
                break; // closes a client-to-server stream argument; this side opens none
            const EntryPtr entry = m_streams.value(message.key());
            if (entry && entry->attached) {
                _unregister(entry);
                // Wakes a _runOpen still waiting on this entry with connectionEnded set, so it
                // leaves the stream alone.
                entry->openResult.set(OpenOutcome{true, {}});
                if (auto stream = entry->stream) {
                    stream->setCancelHandler({});
                    if (message.tag == Tag::msse)
                        stream->addError(message.exception);
                    else if (message.cr == u"error")
                        stream->addError(
                            connectionFailure(StreamConnectionException::Kind::connectionClosed,
                                              QStringLiteral("Stream closed by the server with an error")));
                    if (entry->stream)
                        entry->stream->close();
                }
            }
            // When the last stream is gone, the socket is closed; the returned task is not
            // awaited.
            if (m_streams.isEmpty() && socket == m_socket)
                _closeIfIdle();
            break;
        }
        case Tag::brm:
            // A brm from the server ends the connection once the switch is done.
            fatal = connectionFailure(StreamConnectionException::Kind::badRequestMessage,
                                      QStringLiteral("Bad request message: ") + message.req +
                                          QStringLiteral(", closing connection"));
            break;
        }
    } catch (const msg::BadMessage &bad) {
        // The offending text is sent back in a bad-request message before the connection fails.
        _send(socket, msg::badRequest(text));
        fatal = connectionFailure(
            StreamConnectionException::Kind::protocolError,
            QStringLiteral("Could not handle a message from the server (%1): %2").arg(bad.reason, text));
    }

    if (first) {
        // Connecting, step 4: the first message settles the attempt and keeps the socket.
        m_connecting = nullptr;
        // Only a first message handled without error makes the socket current and starts the ping
        // and idle timers.
        if (!fatal) {
            m_socket = socket;
            m_lastMessage.start();
            m_pingTimer.start(m_timings.pingPeriod);
            m_idleTimer.start(m_timings.idleLimit);
        } else {
            QObject::disconnect(socket, nullptr, this, nullptr);
        }
        // Resumes _connectLocked with null on success, or with the failure, in which case it gives
        // up the socket.
        if (m_firstMessage)
            std::exchange(m_firstMessage, {})(fatal);
        return;
    }
    // Once connected, a fatal message ends the connection only if it came from the current socket.
    if (fatal && socket == m_socket)
        _failConnection(socket, fatal);
}

} // namespace zelvora
