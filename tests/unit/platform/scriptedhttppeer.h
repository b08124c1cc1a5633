#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A loopback HTTP/1.1 peer for client tests: records every request and answers each with
// what the test's handler returns (or the next queued answer).
class ScriptedHttpPeer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query exactly as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray path() const {
            return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        }
        QByteArray query() const {
            return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1);
        }
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    using Handler = std::function<Response(const Request &)>;

    explicit ScriptedHttpPeer(QObject *parent = nullptr);

    QUrl url() const; // http://127.0.0.1:port
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void enqueue(Response response) { m_queue.append(std::move(response)); }
    void enqueue(int status, const QByteArray &body) { m_queue.append(Response{status, body}); }

    const QList<Request> &requests() const { return m_requests; }
    Request lastRequest() const { return m_requests.isEmpty() ? Request{} : m_requests.last(); }
    void clear() { m_requests.clear(); }

private:
    void serve(class QTcpSocket *socket);

    QTcpServer m_server;
    Handler m_handler;
    QList<Response> m_queue;
    QList<Request> m_requests;
};
