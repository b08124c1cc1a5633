#pragma once
// The streaming side of the server protocol: method streams multiplexed over one websocket.

#include "authkeysource.h"
#include "errors.h"
#include "protocol.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

class QWebSocket;

namespace zelvora {

/// A failure of the streaming connection itself (as opposed to a refusal of one stream).
class StreamConnectionException : public ZelvoraError {
public:
    enum class Kind {
        connectFailed,     ///< the websocket could not be opened
        connectTimedOut,   ///< no first message within the connect deadline
        idleTimeout,       ///< no message at all within the idle limit
        connectionClosed,  ///< the server closed the socket, or closed a stream with an error
        protocolError,     ///< the server sent a message this side cannot handle
        badRequestMessage, ///< the server could not handle a message of this side ("brm")
    };
    StreamConnectionException(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message)) {}
    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    QString toString() const override { return QStringLiteral("StreamConnectionException: ") + m_message; }

private:
    Kind m_kind;
    QString m_message;
};

/// One method stream as its consumer sees it: items in arrival order, then at most one error,
/// then the end. After `cancel()` nothing more is emitted. The producer side (`add`,
/// `addError`, `close`) is used by the connection, and by tests that stand in for it.
class MethodStream : public QObject {
    Q_OBJECT
public:
    /// Runs when the consumer cancels an open stream (tells the server; may close the socket).
    using CancelHandler = std::function<QCoro::Task<void>()>;

    explicit MethodStream(QObject *parent = nullptr);
    /// Cancels the stream if it is still open, without waiting for the server side.
    ~MethodStream() override;

    /// Stops delivery and closes the stream on the server; completes once that is done.
    QCoro::Task<void> cancel();

    bool isCancelled() const { return m_cancelled; }
    bool isClosed() const { return m_closed; }
    /// The error the stream ended with, if any.
    std::exception_ptr error() const { return m_error; }

    void add(const ProtocolValue &item);
    void addError(std::exception_ptr error);
    void close();
    void setCancelHandler(CancelHandler handler) { m_cancelHandler = std::move(handler); }

    /// The text of a failure as shown to people ("ServerCallException: Forbidden, ...").
    static QString describe(std::exception_ptr error);

Q_SIGNALS:
    void itemReceived(const zelvora::ProtocolValue &item);
    void errorReceived(const QString &errorText);
    void finished();

private:
    CancelHandler m_cancelHandler;
    std::exception_ptr m_error;
    bool m_cancelled = false;
    bool m_closed = false;
};

/// Deadlines of the streaming connection; tests shorten them.
struct StreamConnectionTimings {
    /// Longest wait for the socket to open, and then for the first message after the first ping.
    std::chrono::milliseconds connectDeadline{5'000};
    std::chrono::milliseconds pingPeriod{20'000};
    std::chrono::milliseconds idleLimit{40'000};
};

/// The client side of the method-stream protocol: one websocket at base URL (ws/wss) +
/// "/v1/websocket", shared by all open streams, opened with the first stream and closed with
/// the last. Every failure of the connection ends every open stream with that failure. It
/// never reconnects by itself.
class MethodStreamConnection : public QObject {
    Q_OBJECT
public:
    /// `baseUrl` is the app server's origin (http/https); `authKeySource` may be null.
    MethodStreamConnection(const QString &baseUrl, AuthKeySource *authKeySource,
                           StreamConnectionTimings timings = {}, QObject *parent = nullptr);
    ~MethodStreamConnection() override;

    /// "https://host:port/..." → "wss://host:port/v1/websocket" (and http → ws).
    static QUrl websocketUrl(const QString &baseUrl);

    /// Opens the result stream of `endpoint`.`method`. Returns at once; opening runs on the next
    /// turn of the event loop and any failure of it arrives as the stream's error.
    /// `itemClassName`, when given, is the only class the stream's items may have.
    std::unique_ptr<MethodStream> openMethodStream(const QString &endpoint, const QString &method,
                                                   const QByteArray &argsJson = QByteArrayLiteral("{}"),
                                                   const QString &itemClassName = {});

    bool isConnected() const { return m_socket != nullptr; }
    /// Open (or opening) streams.
    int streamCount() const { return int(m_streams.size()); }

private:
    struct StreamEntry;
    using EntryPtr = std::shared_ptr<StreamEntry>;

    /// Serialises connecting and closing; waiters are resumed in arrival order.
    class Lock {
    public:
        /// Waiters are resumed through `context`'s event loop, and not at all once it is gone.
        explicit Lock(QObject *context)
            : m_context(context) {}
        class Guard {
        public:
            explicit Guard(Lock *lock)
                : m_lock(lock) {}
            Guard(Guard &&other) noexcept
                : m_lock(std::exchange(other.m_lock, nullptr)) {}
            Guard &operator=(Guard &&) = delete;
            ~Guard() {
                if (m_lock)
                    m_lock->unlock();
            }

        private:
            Lock *m_lock;
        };
        struct Awaiter {
            Lock &lock;
            bool await_ready() noexcept;
            void await_suspend(std::coroutine_handle<> waiter) { lock.m_waiters.push_back(waiter); }
            Guard await_resume() noexcept { return Guard(&lock); }
        };
        Awaiter acquire() { return Awaiter{*this}; }

    private:
        void unlock();
        QObject *m_context;
        bool m_locked = false;
        std::deque<std::coroutine_handle<>> m_waiters;
    };

    QCoro::Task<void> _runOpen(EntryPtr entry);
    QCoro::Task<void> _ensureConnected();
    QCoro::Task<void> _connectLocked();
    QCoro::Task<void> _cancelStream(EntryPtr entry);
    QCoro::Task<void> _closeIfIdle();
    QCoro::Task<void> _closeAll(QWebSocket *which, std::exception_ptr failure);
    void _closeAllLocked(std::exception_ptr failure);
    void _unregister(const EntryPtr &entry);

    void _onText(QWebSocket *socket, const QString &text);
    void _onSocketGone(QWebSocket *socket);
    void _onIdleDeadline();
    /// Stops reading `socket` and ends its connection with `failure`.
    void _failConnection(QWebSocket *socket, std::exception_ptr failure);
    void _send(QWebSocket *socket, const QByteArray &json);

    QString m_baseUrl;
    AuthKeySource *m_authKeySource;
    StreamConnectionTimings m_timings;
    QWebSocket *m_socket = nullptr;     ///< the connected socket
    QWebSocket *m_connecting = nullptr; ///< the socket between opening and its first message
    std::function<void(std::exception_ptr)> m_firstMessage; ///< settles the connect attempt
    QHash<QString, EntryPtr> m_streams;                     ///< result streams by cid:en:m
    QElapsedTimer m_lastMessage;
    QTimer m_connectTimer;
    QTimer m_pingTimer;
    QTimer m_idleTimer;
    Lock m_lock;
};

} // namespace zelvora
