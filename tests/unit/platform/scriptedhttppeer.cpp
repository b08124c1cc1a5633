/*
 * Serves HTTP/1.1 on a loopback port for tests: the constructor accepts connections and wires each
 * socket's readyRead to serve, which parses every complete request that has arrived, records it
 * and writes one scripted response for it. Bytes of an unfinished request are kept on the socket
 * as a dynamic property between reads, so a request split over several packets is handled once
 * whole.
 */
#include "scriptedhttppeer.h"

#include <QTcpSocket>

ScriptedHttpPeer::ScriptedHttpPeer(QObject *parent)
    : QObject(parent) {
    // With no port given the system picks a free one, which url() reads back through serverPort.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several queued sockets, so all of them are taken.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl ScriptedHttpPeer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ScriptedHttpPeer::serve(QTcpSocket *socket) {
    // Joins the leftover from earlier reads with the new bytes.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            break;
        }
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // Waits for the whole body: with headerEnd 40 and length 5, at least 49 bytes must be
        // buffered.
        if (buffer.size() < headerEnd + 4 + length) {
            break;
        }
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);

        Response response;
        // A handler wins over the queue; with neither, a 500 JSON error answers.
        if (m_handler) {
            response = m_handler(request);
        } else if (!m_queue.isEmpty()) {
            response = m_queue.takeFirst();
        } else {
            response = Response{500, R"({"error":{"code":500,"message":"NO_SCRIPTED_RESPONSE"}})"};
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        // An empty body gets no Content-Type header.
        if (!response.body.isEmpty()) {
            head += "Content-Type: " + response.contentType + "\r\n";
        }
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body);
    }
    // Keeps any unfinished request for the next readyRead.
    socket->setProperty("buffer", buffer);
}
