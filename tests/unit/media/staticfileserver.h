/*
 * Runs a Worker object on a thread the server owns. The constructor starts the thread, moves the
 * Worker onto it and blocks until the Worker has bound a port. The destructor deletes the Worker
 * on that same thread before stopping it. The Worker buffers bytes per connection, answers once
 * the request headers are complete, then closes the connection, so each connection carries exactly
 * one request.
 */
#pragma once
// Serves the files of one folder over plain HTTP on a loopback port (GET only, whole files), so
// media tests load their clips over http as the app loads group media. It answers from a thread
// of its own: the media backend opens an address on the thread that sets it, and waits there.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace zelvora::test {

class StaticFileServer {
public:
    // The thread starts first so the blocking call finds an event loop. The blocking connection
    // also makes m_port final before the constructor returns: 0 if listening failed.
    explicit StaticFileServer(QString root) {
        m_thread.start();
        m_worker = new Worker(std::move(root));
        m_worker->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
    }
    // The Worker, with the server and sockets it parents, is deleted on its own thread. The
    // blocking call finishes that before the thread is told to quit.
    ~StaticFileServer() {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool isListening() const { return m_port != 0; }
    QString url(const QString &name) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }

private:
    class Worker : public QObject {
    public:
        explicit Worker(QString root)
            : m_root(std::move(root)) {}

        quint16 listen() {
            auto *server = new QTcpServer(this);
            QObject::connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    socket->setParent(this);
                    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                     [this, socket] { serve(socket); });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
            return server->listen(QHostAddress::LocalHost, 0) ? server->serverPort() : 0;
        }

    private:
        void serve(QTcpSocket *socket) {
            // A request may arrive over several readyRead calls; operator[] makes an empty buffer
            // on the first one.
            QByteArray &request = m_pending[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            m_pending.remove(socket);
            // mid(1) drops the leading slash and percent-escapes are decoded, so "/a%20b.mp4"
            // names "a b.mp4".
            const QString name = line.size() >= 2 ? QUrl::fromPercentEncoding(line.at(1).mid(1)) : QString();
            QFile file(QDir(m_root).filePath(name));
            QByteArray body;
            QByteArray status = "404 Not Found";
            // Only names directly inside the root are served. A name with a slash or "..", or a
            // file that cannot be opened, gets a 404 with an empty body.
            if (!name.contains(u'/') && !name.contains(QLatin1String("..")) &&
                file.open(QIODevice::ReadOnly)) {
                body = file.readAll();
                status = "200 OK";
            }
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: video/mp4\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
            if (line.value(0) != "HEAD")
                socket->write(body);
            socket->disconnectFromHost();
        }

        QString m_root;
        QHash<QTcpSocket *, QByteArray> m_pending;
    };

    QThread m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace zelvora::test
