#pragma once
// A real HTTP/1.1 peer on loopback for client tests: it records every request exactly as it
// arrived and answers each one from a script (answer, stay silent, drop the connection, or
// drop it in the middle of the body).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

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
    };

    struct Request {
        QByteArray head; ///< request line and headers, as received
        QByteArray body;
        QByteArray requestLine() const;
        /// The value of a header (name compared case-insensitively), or nothing.
        std::optional<QByteArray> header(QByteArrayView name) const;
    };

    explicit ScriptedHttpPeer(QObject *parent = nullptr);

    /// "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString &path = {}) const;
    /// The next request gets this response; unscripted requests get a 599.
    void enqueue(Response response) { m_script.append(std::move(response)); }
    void answer(int status, QByteArray body) { enqueue({status, std::move(body)}); }

    const QList<Request> &requests() const { return m_requests; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    QList<Response> m_script;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
