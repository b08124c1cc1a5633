/*
 * Wraps one QWebSocket and the EventHub it registers streams with. Incoming text must be a JSON
 * object with a string "type": "omsc" opens a stream after checks, "cmsc" removes one, and the hub
 * calls deliver to send events as "msm" items. Every outgoing frame passes through sendTagged and
 * send, which do nothing after end and drop a peer that stops reading. end is the single teardown
 * point, reached through close, the socket's disconnected signal or the send overflow; m_ended
 * makes it run once, unsubscribes from the hub and emits finished.
 */
#include "realtime/streamsession.h"

#include "endpoints.h"
#include "jsonwriter.h"
#include "protocol.h"
#include "realtime/eventhub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUuid>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcStream, "zelvora.realtime")

namespace zelvora::server {

namespace {

const QString kEndpoint = QStringLiteral("realtime");
const QString kMethod = QStringLiteral("watch");

} // namespace

StreamSession::StreamSession(std::unique_ptr<QWebSocket> socket, EventHub &hub, Authenticator authenticate,
                             QObject *parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_hub(hub)
    , m_authenticate(std::move(authenticate)) {
    // Size limits let the socket itself refuse oversized messages and frames before they reach
    // onText.
    m_socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &StreamSession::onText);
    // Binary messages are not part of the protocol; their bytes are read as UTF-8 and echoed back
    // in a "brm".
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { badRequest(QString::fromUtf8(bytes)); });
    // A websocket-level pong moves the idle clock but not the idle timer; checkIdle accounts for
    // the difference when the timer fires.
    connect(m_socket.get(), &QWebSocket::pong, this, [this] { m_lastReceived.restart(); });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &StreamSession::end);
    m_lastReceived.start();
    m_pingTimer.setInterval(kPingIntervalMs);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { sendTagged("ping"); });
    m_pingTimer.start();
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &StreamSession::checkIdle);
    m_idleTimer.start(kIdleLimitMs);
}

// Removes the hub's entries for this session whether or not end ran.
StreamSession::~StreamSession() {
    m_hub.unsubscribeAll(this);
}

// When the timer fires at 40 s but the last pong came 15 s ago, quiet is 15000, so the timer is
// rearmed for the 25000 ms still left instead of closing.
void StreamSession::checkIdle() {
    const qint64 quiet = m_lastReceived.elapsed();
    if (quiet >= kIdleLimitMs) {
        qCInfo(lcStream) << "Closing an idle stream connection";
        close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("idle"));
        return;
    }
    m_idleTimer.start(int(kIdleLimitMs - quiet));
}

void StreamSession::revoke() {
    close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("signed out"));
}

void StreamSession::goAway() {
    close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("server stopping"));
    // No event loop may run after this: the close frame goes to the network now.
    m_socket->flush();
}

// The guard keeps a second close from reaching the socket; end runs now instead of waiting for
// disconnected, whose later call then returns early.
void StreamSession::close(QWebSocketProtocol::CloseCode code, const QString &reason) {
    if (m_ended)
        return;
    m_socket->close(code, reason);
    end();
}

// m_ended is set first so a re-entrant call returns at once; the hub forgets this session before
// finished is emitted, so no event reaches it afterwards.
void StreamSession::end() {
    if (m_ended)
        return;
    m_ended = true;
    m_pingTimer.stop();
    m_idleTimer.stop();
    m_hub.unsubscribeAll(this);
    m_streams.clear();
    emit finished();
}

// dataJson is inserted as raw JSON under "data"; when empty the key is omitted.
void StreamSession::sendTagged(const char *type, const QByteArray &dataJson) {
    if (m_ended)
        return;
    JsonWriter w;
    w.beginObject();
    w.key("type");
    w.stringValue(std::string_view(type));
    if (!dataJson.isEmpty()) {
        w.key("data");
        w.rawValue(std::string_view(dataJson.constData(), size_t(dataJson.size())));
    }
    w.endObject();
    send(w.data());
}

void StreamSession::send(const QByteArray &json) {
    if (m_ended)
        return;
    // bytesToWrite is output still queued for the peer; past 1 MiB the socket is aborted without a
    // close handshake.
    if (m_socket->bytesToWrite() > kMaxQueuedBytes) {
        qCInfo(lcStream) << "Dropping a stream connection that has stopped reading";
        m_socket->abort();
        end();
        return;
    }
    m_socket->sendTextMessage(QString::fromUtf8(json));
}

// The echo keeps up to 128 UTF-16 units; if the cut would fall right after a high surrogate, one
// unit is dropped so a surrogate pair is never split: a pair at positions 127 and 128 leaves 127
// units.
void StreamSession::badRequest(const QString &raw) {
    JsonWriter w;
    w.beginObject();
    w.key("req");
    qsizetype keep = std::min(raw.size(), kEchoedPrefixChars);
    if (keep < raw.size() && keep > 0 && raw.at(keep - 1).isHighSurrogate())
        --keep;
    w.stringValue(raw.first(keep));
    w.endObject();
    sendTagged("brm", w.data());
}

// Any text counts as activity and rearms the idle timer in full. A type needing data answers "brm"
// when its data is not an object.
void StreamSession::onText(const QString &text) {
    m_lastReceived.restart();
    m_idleTimer.start(kIdleLimitMs);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value("type").isString()) {
        badRequest(text);
        return;
    }
    const QJsonObject message = doc.object();
    const QString type = message.value("type").toString();
    const QJsonValue dataValue = message.value("data");
    if (type == QLatin1String("ping")) {
        sendTagged("pong");
    } else if (type == QLatin1String("pong")) {
        // keep-alive answered
    } else if (type == QLatin1String("omsc") && dataValue.isObject()) {
        openStream(dataValue.toObject());
    } else if (type == QLatin1String("cmsc") && dataValue.isObject()) {
        closeStream(dataValue.toObject());
    } else if (type == QLatin1String("msm") && dataValue.isObject()) {
        // This server takes no client-to-server streams: whatever stream this is, it is closed.
        const QJsonObject data = dataValue.toObject();
        JsonWriter w;
        w.beginObject();
        w.key("en");
        w.stringValue(data.value("en").toString());
        w.key("m");
        w.stringValue(data.value("m").toString());
        w.key("cid");
        w.stringValue(data.value("cid").toString());
        if (data.contains("p")) {
            w.key("p");
            w.stringValue(data.value("p").toString());
        }
        w.key("cr");
        w.stringValue(std::string_view("error"));
        w.endObject();
        sendTagged("cmsc", w.data());
    } else if (type == QLatin1String("brm")) {
        qCInfo(lcStream) << "The client could not read a message; closing its connection";
        close(QWebSocketProtocol::CloseCodeNormal, {});
    } else {
        badRequest(text);
    }
}

// Every outcome is answered with one "omsr". The order of checks decides which error the client
// sees: a malformed cid wins over a wrong endpoint, and authentication is checked before
// arguments.
void StreamSession::openStream(const QJsonObject &data) {
    const QString en = data.value("en").toString();
    const QString m = data.value("m").toString();
    const QString cid = data.value("cid").toString();
    const QJsonValue args = data.value("args");
    auto answer = [&](std::string_view result) {
        JsonWriter w;
        w.beginObject();
        w.key("cid");
        w.stringValue(cid);
        w.key("en");
        w.stringValue(en);
        w.key("m");
        w.stringValue(m);
        w.key("res");
        w.stringValue(result);
        w.endObject();
        sendTagged("omsr", w.data());
    };
    if (QUuid::fromString(cid).isNull()) {
        answer("invalidArguments");
        return;
    }
    if (en != kEndpoint || m != kMethod) {
        answer("endpointNotFound");
        return;
    }
    const auto userId = m_authenticate(data.value("auth").toString().toUtf8());
    if (!userId) {
        answer("authenticationFailed");
        return;
    }
    bool argsOk = args.isString();
    if (argsOk) {
        try {
            // The decoded arguments are discarded; decoding serves only as validation.
            endpoints::realtime_watch::decodeArgs(args.toString().toUtf8());
        } catch (const DecodingException &) {
            argsOk = false;
        }
    }
    // A missing "is" reads as an empty array and passes.
    if (!argsOk || !data.value("is").toArray().isEmpty()) {
        answer("invalidArguments");
        return;
    }
    // Reopening a cid this socket already holds answers "success" without subscribing again;
    // kMaxStreams caps this socket, and the hub caps the user across sockets.
    if (!m_streams.contains(cid)) {
        if (m_streams.size() >= kMaxStreams) {
            answer("authorizationDeclined");
            return;
        }
        if (!m_hub.subscribe(*userId, this, cid)) {
            answer("authorizationDeclined");
            return;
        }
        m_streams.insert(cid);
    }
    answer("success");
}

// A cid this socket does not hold is ignored, and no answer is sent either way.
void StreamSession::closeStream(const QJsonObject &data) {
    if (data.contains("p"))
        return; // no client-to-server streams to cancel
    const QString cid = data.value("cid").toString();
    if (m_streams.remove(cid))
        m_hub.unsubscribe(this, cid);
}

void StreamSession::deliver(const QString &cid, const RealtimeEvent &event) {
    JsonWriter w;
    w.beginObject();
    w.key("en");
    w.stringValue(kEndpoint);
    w.key("m");
    w.stringValue(kMethod);
    w.key("cid");
    w.stringValue(cid);
    w.key("o");
    // The event goes through the protocol's class-name envelope and is placed raw under "o".
    const QByteArray envelope = Protocol::instance().wrapWithClassName(ProtocolValue(event));
    w.rawValue(std::string_view(envelope.constData(), size_t(envelope.size())));
    w.endObject();
    sendTagged("msm", w.data());
}

} // namespace zelvora::server
