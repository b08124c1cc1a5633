/*
 * Runs a loopback websocket server that records every text a client sends and answers some of it
 * by script. The constructor starts listening on a free port and, for each accepted socket, makes
 * it the current client, counts the connection and keeps its request path. Each text message is
 * appended to the received list, parsed as JSON and answered with a "pong" or an "omsr" when the
 * matching switch is on. It is then handed to onMessage and to the messageReceived signal, in that
 * order. The send helpers reach only the latest client and do nothing while there is none.
 */
#include "scriptedwebsocketpeer.h"

#include <QJsonDocument>

ScriptedWebSocketPeer::ScriptedWebSocketPeer(QObject *parent)
    : QObject(parent)
    , m_server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode) {
    // Port 0 lets the system pick a free port, and baseUrl() reads back the one actually bound, so
    // peers in tests running side by side never share a port.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        // One newConnection signal can stand for several sockets, so all pending ones are drained.
        // Each new socket replaces m_client: an earlier client is still answered by the handlers
        // below, but send() no longer reaches it.
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_connections;
            m_client = socket;
            m_lastPath = socket->requestUrl().path();
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                // Only the latest client's disconnect is reported; a socket that was already
                // replaced closes silently.
                if (socket == m_client)
                    Q_EMIT clientDisconnected();
            });
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
                m_received.append(text);
                // Text that is not a JSON object yields an empty object, so type is empty and no
                // default answer fires, though the raw text was still recorded above.
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString type = message.value(QStringLiteral("type")).toString();
                if (type == u"ping" && answerPings)
                    socket->sendTextMessage(QString::fromUtf8(R"({"type":"pong"})"));
                if (type == u"omsc" && answerOpens) {
                    const QJsonObject data = message.value(QStringLiteral("data")).toObject();
                    // The reply copies cid, en and m from the request's data and adds res. For
                    // example, data {"cid":"a","en":"realtime","m":"watch"} gives an omsr carrying
                    // those three and "res":"success".
                    const QJsonObject reply{
                        {QStringLiteral("type"), QStringLiteral("omsr")},
                        {QStringLiteral("data"),
                         QJsonObject{{QStringLiteral("cid"), data.value(QStringLiteral("cid"))},
                                     {QStringLiteral("en"), data.value(QStringLiteral("en"))},
                                     {QStringLiteral("m"), data.value(QStringLiteral("m"))},
                                     {QStringLiteral("res"), openResult}}}};
                    socket->sendTextMessage(
                        QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
                }
                // The handler runs after the default answer has been sent, so it cannot suppress
                // that answer; only the answerPings and answerOpens switches can.
                if (onMessage)
                    onMessage(message);
                Q_EMIT messageReceived(message);
            });
        }
    });
}

QString ScriptedWebSocketPeer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

QList<QJsonObject> ScriptedWebSocketPeer::receivedOfType(const QString &type) const {
    QList<QJsonObject> out;
    for (const QString &text : m_received) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value(QStringLiteral("type")).toString() == type)
            out.append(message);
    }
    return out;
}

void ScriptedWebSocketPeer::send(const QString &text) {
    if (m_client)
        m_client->sendTextMessage(text);
}

void ScriptedWebSocketPeer::sendItem(const QString &cid, const QByteArray &envelopeJson) {
    // envelopeJson is inserted unquoted as the value of "o", so it must itself be a JSON value.
    // Both placeholders are filled in one pass, so a '%' inside cid is not expanded again.
    send(QString::fromUtf8(R"({"type":"msm","data":{"en":"realtime","m":"watch","cid":"%1","o":%2}})")
             .arg(cid, QString::fromUtf8(envelopeJson)));
}

void ScriptedWebSocketPeer::sendClose(const QString &cid, const QString &reason) {
    send(QString::fromUtf8(R"({"type":"cmsc","data":{"en":"realtime","m":"watch","cid":"%1","cr":"%2"}})")
             .arg(cid, reason));
}

// A graceful close: once the socket reports disconnected, the handler above emits
// clientDisconnected.
void ScriptedWebSocketPeer::closeClient() {
    if (m_client)
        m_client->close();
}
