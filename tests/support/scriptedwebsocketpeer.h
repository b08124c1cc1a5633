#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

// A loopback websocket server that plays the server side of the method-stream protocol as
// far as a test wants: by default it answers "ping" with "pong" and every "omsc" with an
// "omsr" of `openResult`; the test switches either off, or adds its own handling.
class ScriptedWebSocketPeer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedWebSocketPeer(QObject *parent = nullptr);

    /// "http://127.0.0.1:<port>/" — what a client is given as its base URL.
    QString baseUrl() const;

    bool answerPings = true;
    bool answerOpens = true;
    QString openResult = QStringLiteral("success");
    /// Called for every message after the default handling.
    std::function<void(const QJsonObject &message)> onMessage;

    /// Every text received, in order, from any client.
    const QList<QString> &received() const { return m_received; }
    QList<QJsonObject> receivedOfType(const QString &type) const;
    int connectionCount() const { return m_connections; }
    QString lastRequestPath() const { return m_lastPath; }
    /// The client of the latest connection, while it is connected.
    QWebSocket *client() const { return m_client; }
    bool clientConnected() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }

    void send(const QString &text);
    /// "msm" of the realtime stream `cid` carrying `envelopeJson`.
    void sendItem(const QString &cid, const QByteArray &envelopeJson);
    void sendClose(const QString &cid, const QString &reason);
    void closeClient();

Q_SIGNALS:
    void messageReceived(const QJsonObject &message);
    void clientDisconnected();

private:
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_client;
    QList<QString> m_received;
    QString m_lastPath;
    int m_connections = 0;
};
