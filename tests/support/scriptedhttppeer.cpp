/*
 * Accepts loopback connections, buffers each socket's bytes, and parses as many complete requests
 * as the buffer holds. Each parsed request is recorded, then answered by the handler when one is
 * set, else by the next scripted response, else with a 599. Buffers are keyed by socket and
 * removed when it disconnects.
 */
#include "scriptedhttppeer.h"

#include <QHostAddress>
#include <QTcpSocket>

ScriptedHttpPeer::ScriptedHttpPeer(QObject *parent)
    : QObject(parent) {
    // With no port given the system picks one, which url() reads back.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("ScriptedHttpPeer: cannot listen on loopback");
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpPeer::onNewConnection);
}

QString ScriptedHttpPeer::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + path;
}

std::optional<QByteArray> ScriptedHttpPeer::Request::header(QByteArrayView name) const {
    // Names are stored lower-cased when parsed, so the asked name is lower-cased too:
    // Content-Length finds content-length.
    const auto it = headers.constFind(name.toByteArray().toLower());
    if (it == headers.cend())
        return std::nullopt;
    return *it;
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
        // A head without its closing blank line stays buffered until more bytes arrive.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        // The head keeps the last header line's CRLF but not the blank line after it.
        request.head = buffer.left(headEnd + 2);
        // Split on LF only; each line's trailing CR goes with the trimming below.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing length means no body. E.g. a head ending at 40 with length 5 needs 49 bytes:
        // 40, 4 for the blank line, and 5.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Removing the consumed request lets the loop parse the next one already in the buffer.
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        Response response;
        if (m_handler)
            response = m_handler(request);
        else if (!m_script.isEmpty())
            response = m_script.takeFirst();
        else
            response = Response{599, "unscripted request"};
        respond(socket, response);
        // After a silent or dropping response the loop stops, leaving any further buffered
        // requests unanswered.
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
        // DropMidBody announces 100 bytes more than it sends, so a 20-byte body is announced as
        // 120 and the connection ends before the client has it all.
        const qsizetype announced = response.body.size() + (response.action == Action::DropMidBody ? 100 : 0);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        // Content-Type is sent only with a non-empty body.
        if (!response.body.isEmpty())
            out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n" + response.body;
        socket->write(out);
        if (response.action == Action::DropMidBody) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    }
}
