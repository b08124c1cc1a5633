#pragma once
// A real HTTP/1.1 peer on loopback for client tests: it records every request exactly as it
// arrived and answers each one from a handler, or else from a script (answer, stay silent, drop
// the connection, or drop it in the middle of the body).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTcpSocket;

class ScriptedHttpPeer : public QObject {
    Q_OBJECT
public:
    enum class Action { Answer, Silent, Drop, DropMidBody };

    struct Response {
        int status = 200;
        QByteArray body;
        Action action = Action::Answer;
        QByteArray contentType = "application/json; charset=utf-8";
        QList<std::pair<QByteArray, QByteArray>> headers; ///< sent after the status line
    };

    struct Request {
        QByteArray head;                       ///< request line and headers, as received
        QByteArray method;                     ///< e.g. "POST"
        QByteArray target;                     ///< path and query exactly as sent
        QHash<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;

        QByteArray requestLine() const { return head.left(head.indexOf("\r\n")); }
        QByteArray path() const {
            return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        }
        QByteArray query() const {
            return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1);
        }
        /// The value of a header (name compared case-insensitively), or nothing.
        std::optional<QByteArray> header(QByteArrayView name) const;
    };
    using Handler = std::function<Response(const Request &)>;

    explicit ScriptedHttpPeer(QObject *parent = nullptr);

    /// "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString &path = {}) const;
    /// Answers every request from now on (the script is then unused).
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    /// The next request without a handler gets this response; unscripted requests get a 599.
    void enqueue(Response response) { m_script.append(std::move(response)); }
    void enqueue(int status, QByteArray body) { enqueue(Response{status, std::move(body)}); }
    void answer(int status, QByteArray body) { enqueue(Response{status, std::move(body)}); }

    const QList<Request> &requests() const { return m_requests; }
    Request lastRequest() const { return m_requests.isEmpty() ? Request{} : m_requests.last(); }
    void clear() { m_requests.clear(); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    Handler m_handler;
    QList<Response> m_script;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
