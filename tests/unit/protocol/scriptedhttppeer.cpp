/*
 * Serves HTTP on a loopback port picked by the system. Each accepted socket gets its own byte
 * buffer; onReadyRead appends to it, cuts out each complete request using the blank line and
 * Content-Length, records it, and answers it with the next scripted response, or with a 599 once
 * the script is empty. Requests pipelined into one buffer are answered in turn, but the loop stops
 * after any response other than a plain answer. Sockets are parented to the peer, and a socket's
 * buffer is dropped when it disconnects.
 */
#include "scriptedhttppeer.h"

#include <QHostAddress>
#include <QTcpSocket>

ScriptedHttpPeer::ScriptedHttpPeer(QObject *parent)
    : QObject(parent) {
    // A port of 0 is requested implicitly, so every peer gets a free port and tests never collide.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("ScriptedHttpPeer: cannot listen on loopback");
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpPeer::onNewConnection);
}

QString ScriptedHttpPeer::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + path;
}

QByteArray ScriptedHttpPeer::Request::requestLine() const {
    // head keeps the CRLF that ends the last header line, so even a head with only a request line
    // still contains a CRLF to cut at.
    return head.left(head.indexOf("\r\n"));
}

std::optional<QByteArray> ScriptedHttpPeer::Request::header(QByteArrayView name) const {
    // Splitting on '\n' and then trimming also removes each '\r'; index 0 holds the request line
    // and is skipped. The first header with the given name wins.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // colon > 0 ignores lines with an empty name or no colon at all.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

void ScriptedHttpPeer::onNewConnection() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpPeer::onReadyRead(QTcpSocket *socket) {
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request{buffer.left(headEnd + 2), {}};
        // A missing Content-Length counts as an empty body, and a value that does not parse also
        // gives 0.
        const qsizetype length = request.header("content-length").value_or("0").toLongLong();
        // When only part of the body has arrived, the request stays in the buffer until the next
        // readyRead.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        const Response response =
            m_script.isEmpty() ? Response{599, "unscripted request"} : m_script.takeFirst();
        respond(socket, response);
        if (response.action != Action::Answer)
            return;
    }
}

void ScriptedHttpPeer::respond(QTcpSocket *socket, const Response &response) {
    switch (response.action) {
    case Action::Silent:
        return;
    case Action::Drop:
        socket->disconnectFromHost();
        return;
    case Action::Answer:
    case Action::DropMidBody: {
        // DropMidBody announces 100 bytes more than it sends and then disconnects, so the client
        // receives a body cut short.
        const qsizetype announced = response.body.size() + (response.action == Action::DropMidBody ? 100 : 0);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) +
                         " Scripted\r\n"
                         "Content-Type: application/json; charset=utf-8\r\n"
                         "Content-Length: " +
                         QByteArray::number(announced) + "\r\n\r\n" + response.body;
        socket->write(out);
        if (response.action == Action::DropMidBody) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    }
}
