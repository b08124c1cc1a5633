#pragma once
// One websocket of the streaming protocol, server side: answers pings and sends its own, opens
// `realtime.watch` streams for an authenticated "omsc", delivers events as "msm" items, closes
// streams on "cmsc", answers what it can't read with "brm", and closes idle sockets.

#include "records.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QWebSocketProtocol>

#include <functional>
#include <memory>

class QWebSocket;

namespace zelvora::server {

class EventHub;

class StreamSession : public QObject {
    Q_OBJECT
public:
    using Authenticator = std::function<std::optional<qint64>(QByteArrayView authorization)>;

    static constexpr int kPingIntervalMs = 20'000;
    static constexpr int kIdleLimitMs = 40'000;
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;
    static constexpr int kMaxStreams = 16;
    /// Output queued for a peer that does not read; past it the connection is dropped.
    static constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
    /// How much of an unreadable message a "brm" answer repeats.
    static constexpr qsizetype kEchoedPrefixChars = 128;

    StreamSession(std::unique_ptr<QWebSocket> socket, EventHub &hub, Authenticator authenticate,
                  QObject *parent = nullptr);
    ~StreamSession() override;

    /// Sends one event as an item of the stream `cid`.
    void deliver(const QString &cid, const RealtimeEvent &event);
    /// Closes the connection: the sign-in behind its streams no longer counts.
    void revoke();
    /// Closes the connection with "going away": the server is stopping.
    void goAway();

signals:
    void finished();

private:
    void onText(const QString &text);
    void openStream(const QJsonObject &data);
    void closeStream(const QJsonObject &data);
    void sendTagged(const char *type, const QByteArray &dataJson = {});
    void badRequest(const QString &raw);
    void checkIdle();
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);
    // Sends, unless the peer has left more than kMaxQueuedBytes unread: then it is dropped.
    void send(const QByteArray &json);
    void end();

    std::unique_ptr<QWebSocket> m_socket;
    EventHub &m_hub;
    Authenticator m_authenticate;
    QSet<QString> m_streams;
    QTimer m_pingTimer;
    QTimer m_idleTimer;
    QElapsedTimer m_lastReceived;
    bool m_ended = false;
};

} // namespace zelvora::server
