// The client side of the method-stream protocol against a scripted websocket server.

#include "client.h"
#include "methodstreamconnection.h"
#include "scriptedwebsocketpeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace zelvora;
using namespace std::chrono_literals;
using Kind = StreamConnectionException::Kind;

namespace {

// Auth key source that hands back the value given at construction on every call; an empty optional
// means no key, and the watch test expects the open message to carry no "auth" field then.
class FixedAuthKey : public AuthKeySource {
public:
    explicit FixedAuthKey(std::optional<QString> value)
        : m_value(std::move(value)) {}
    // Completes at once with the stored value, so the connection never waits on a real key lookup.
    QCoro::Task<std::optional<QString>> authHeaderValue() override { co_return m_value; }

private:
    // Copied into each answer; never changed after construction.
    std::optional<QString> m_value;
};

/// What a stream delivered.
struct StreamLog {
    // Decoded items in the order the stream emitted them.
    QList<ProtocolValue> items;
    // The text of each error signal; the failure tests expect exactly one entry per stream.
    QStringList errors;
    // A count rather than a flag, so a stream that ended twice shows as 2 and fails the checks for
    // 1.
    int finished = 0;
    // Kept so errorAs() can read the stream's stored exception; null until watch() is called.
    MethodStream *stream = nullptr;

    // The stream is the context object of each connection, so they drop when the stream is
    // destroyed; the lambdas capture this, so the log must stay alive as long as the stream can
    // emit.
    void watch(MethodStream *s) {
        stream = s;
        QObject::connect(s, &MethodStream::itemReceived, s,
                         [this](const ProtocolValue &v) { items.append(v); });
        QObject::connect(s, &MethodStream::errorReceived, s, [this](const QString &e) { errors.append(e); });
        QObject::connect(s, &MethodStream::finished, s, [this] { ++finished; });
    }
    bool ended() const { return finished > 0; }
    // Gets a typed copy of the stream's failure by rethrowing its exception_ptr and catching it as
    // E; gives nullopt when nothing is watched, there is no error, or the error is of another
    // type.
    template <class E> std::optional<E> errorAs() const {
        try {
            if (stream && stream->error())
                std::rethrow_exception(stream->error());
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// A groupId picks groupInvalidated and its absence picks groupsInvalidated; occurredAt is fixed so
// an event that went over the wire compares equal to a freshly built one.
RealtimeEvent realtimeEvent(const QString &id, std::optional<qint64> groupId, bool highFrequency = false) {
    RealtimeEvent e;
    e.id = id;
    e.type = groupId ? RealtimeEventType::groupInvalidated : RealtimeEventType::groupsInvalidated;
    e.groupId = groupId;
    e.occurredAt = makeInstant(2025, 3, 14, 12, 30, 5);
    e.highFrequency = highFrequency;
    return e;
}

// The event serialized together with its class name, the payload form the peer sends inside an
// item.
QByteArray envelope(const RealtimeEvent &e) {
    return Protocol::instance().wrapWithClassName(ProtocolValue(e));
}

// Reads data.cid from a client message; gives an empty string when either level is missing.
QString cidOf(const QJsonObject &message) {
    return message.value(QStringLiteral("data")).toObject().value(QStringLiteral("cid")).toString();
}

/// The stream ids of the opens the peer has received so far.
QStringList openedCids(const ScriptedWebSocketPeer &peer) {
    // In the order the peer received them, so at(0) is the first stream opened.
    QStringList cids;
    // "omsc" is the message type the client sends to open a stream.
    for (const auto &m : peer.receivedOfType(QStringLiteral("omsc")))
        cids.append(cidOf(m));
    return cids;
}

// Default timings except a 2 s connect deadline, so a broken setup fails well inside the QTRY
// timeouts.
StreamConnectionTimings quick() {
    StreamConnectionTimings t;
    t.connectDeadline = 2000ms;
    return t;
}

} // namespace

class TestMethodStreamConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows cover both schemes (https→wss, http→ws), a kept port, and a base path that is dropped
    // in favour of /v1/websocket.
    void websocketUrl_data() {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://api.example.org/"
                               << "wss://api.example.org/v1/websocket";
        QTest::newRow("http with port") << "http://127.0.0.1:8085/"
                                        << "ws://127.0.0.1:8085/v1/websocket";
        QTest::newRow("path replaced") << "https://example.org:444/rpc/"
                                       << "wss://example.org:444/v1/websocket";
    }
    void websocketUrl() {
        QFETCH(QString, baseUrl);
        QFETCH(QString, expected);
        QCOMPARE(MethodStreamConnection::websocketUrl(baseUrl).toString(), expected);
    }

    // client.realtime.watch(): the handshake on the wire, the items, and the keep-alive answer.
    void watchOpensAStreamAndDeliversItemsInOrder_data() {
        // An empty optional means the client has no key to send.
        QTest::addColumn<std::optional<QString>>("auth");
        QTest::newRow("with key") << std::optional<QString>(QStringLiteral("Bearer k-1"));
        QTest::newRow("without key") << std::optional<QString>();
    }
    void watchOpensAStreamAndDeliversItemsInOrder() {
        QFETCH(std::optional<QString>, auth);
        ScriptedWebSocketPeer peer;
        FixedAuthKey key(auth);
        // The trailing slash is chopped off; the path check below shows the client still requests
        // /v1/websocket.
        Client client(peer.baseUrl().chopped(1), &key); // without the trailing slash
        StreamLog log;
        auto stream = client.realtime.watch();
        log.watch(stream.get());

        QTRY_COMPARE(peer.receivedOfType(QStringLiteral("omsc")).size(), 1);
        QCOMPARE(peer.lastRequestPath(), QStringLiteral("/v1/websocket"));
        // The ping is the first thing the client sends, and only after it does the open follow at
        // index 1.
        QCOMPARE(peer.received().first(), QString::fromUtf8(R"({"type":"ping"})"));
        const QString omsc = peer.received().at(1);
        // {"type":"omsc","data":{"en":"realtime","m":"watch","cid":<uuid>,"args":"{}","is":[](,"auth":…)}}
        const QRegularExpression shape(
            QStringLiteral("^\\{\"type\":\"omsc\",\"data\":\\{\"en\":\"realtime\",\"m\":\"watch\","
                           "\"cid\":\"([0-9a-f-]{36})\",\"args\":\"\\{\\}\",\"is\":\\[\\]"
                           "(,\"auth\":\"([^\"]*)\")?\\}\\}$"));
        // Group 1 is the 36-character cid; group 3 is the auth value, present only when the
        // optional auth part matched.
        const auto match = shape.match(omsc);
        QVERIFY2(match.hasMatch(), qPrintable(omsc));
        // The cid must be a random (version 4) UUID.
        QCOMPARE(QUuid::fromString(match.captured(1)).version(), QUuid::Random);
        // When no auth part matched, group 3 is absent, so nullopt is compared with the empty auth
        // of the "without key" row.
        QCOMPARE(match.hasCaptured(3) ? std::optional<QString>(match.captured(3)) : std::nullopt, auth);

        const QString cid = match.captured(1);
        // Two items on the same cid, the second high-frequency and without a group, then a server
        // ping that must get a pong.
        peer.sendItem(cid, envelope(realtimeEvent(QStringLiteral("e1"), 7)));
        peer.sendItem(cid, envelope(realtimeEvent(QStringLiteral("e2"), std::nullopt, true)));
        peer.send(QString::fromUtf8(R"({"type":"ping"})"));
        // Items are delivered in the order sent and decode back to equal events.
        QTRY_COMPARE(log.items.size(), 2);
        QCOMPARE(std::get<RealtimeEvent>(log.items[0]), realtimeEvent(QStringLiteral("e1"), 7));
        QCOMPARE(std::get<RealtimeEvent>(log.items[1]),
                 realtimeEvent(QStringLiteral("e2"), std::nullopt, true));
        QTRY_COMPARE(peer.receivedOfType(QStringLiteral("pong")).size(), 1);
        QVERIFY(log.errors.isEmpty());
        // The stream stays open: no error and no end signal.
        QCOMPARE(log.finished, 0);
    }

    void cancelSendsDoneClosesTheSocketAndALaterOpenConnectsAnew() {
        ScriptedWebSocketPeer peer;
        // A null auth source; no key goes with the open.
        MethodStreamConnection connection(peer.baseUrl(), nullptr, quick());
        StreamLog log;
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        // Both conditions are waited on together, since the open is sent only once the socket is
        // up.
        QTRY_VERIFY(connection.isConnected() && openedCids(peer).size() == 1);
        QSignalSpy gone(&peer, &ScriptedWebSocketPeer::clientDisconnected);
        // Without this wait the cancel could overtake the server's open confirmation, which a
        // later test covers separately.
        QTest::qWait(50); // let the "omsr" arrive

        // The cancel task is kept so its completion can be checked after the socket has closed.
        auto cancelling = stream->cancel();
        QTRY_COMPARE(peer.receivedOfType(QStringLiteral("cmsc")).size(), 1);
        const QJsonObject data =
            peer.receivedOfType(QStringLiteral("cmsc")).first().value(QStringLiteral("data")).toObject();
        // The close message repeats the stream's en, m and cid and gives "done" as the reason.
        QCOMPARE(data, (QJsonObject{{QStringLiteral("en"), QStringLiteral("realtime")},
                                    {QStringLiteral("m"), QStringLiteral("watch")},
                                    {QStringLiteral("cid"), openedCids(peer).first()},
                                    {QStringLiteral("cr"), QStringLiteral("done")}}));
        // Cancelling the only stream makes the client close the socket, and only after that does
        // the cancel task complete.
        QTRY_COMPARE(gone.size(), 1);
        QTRY_VERIFY(cancelling.isReady());
        QVERIFY(!connection.isConnected());
        // Cancelling emits no finished signal on the stream.
        QCOMPARE(log.finished, 0); // a cancelled stream is silent

        // An open after the socket closed dials a new connection: the peer counts a second one.
        auto again = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        QTRY_COMPARE(openedCids(peer).size(), 2);
        QCOMPARE(peer.connectionCount(), 2);
    }

    // Cancelled before the server confirmed the open: once it does, the stream is closed there too.
    void cancelWhileOpeningClosesTheStreamOnceOpen() {
        ScriptedWebSocketPeer peer;
        // The peer leaves opens unanswered, so the stream is still waiting for "omsr" when it is
        // cancelled.
        peer.answerOpens = false;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, quick());
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        QTRY_COMPARE(openedCids(peer).size(), 1);
        QSignalSpy gone(&peer, &ScriptedWebSocketPeer::clientDisconnected);
        // Cancel is called before the confirmation; the client must not send "cmsc" until the open
        // succeeds.
        auto cancelling = stream->cancel();
        const QString cid = openedCids(peer).first();
        // The success confirmation sent by hand, naming the cid the client chose.
        peer.send(QString::fromUtf8(
                      R"({"type":"omsr","data":{"cid":"%1","en":"realtime","m":"watch","res":"success"}})")
                      .arg(cid));
        // Only after the confirmation does the client close the stream on the server, and with the
        // last stream gone it drops the socket and forgets the stream.
        QTRY_COMPARE(peer.receivedOfType(QStringLiteral("cmsc")).size(), 1);
        QCOMPARE(cidOf(peer.receivedOfType(QStringLiteral("cmsc")).first()), cid);
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(connection.streamCount(), 0);
    }

    // Each refusal code becomes a ServerCallException with the matching HTTP-style status and
    // message, for example "authenticationFailed" → 401 "Unauthorized".
    void openRefusalsFailTheStream_data() {
        QTest::addColumn<QString>("res");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("endpointNotFound") << "endpointNotFound" << 404 << "Not found";
        QTest::newRow("authenticationFailed") << "authenticationFailed" << 401 << "Unauthorized";
        QTest::newRow("authorizationDeclined") << "authorizationDeclined" << 403 << "Forbidden";
        QTest::newRow("invalidArguments") << "invalidArguments" << 400 << "Bad request";
    }
    void openRefusalsFailTheStream() {
        QFETCH(QString, res);
        QFETCH(int, status);
        QFETCH(QString, message);
        ScriptedWebSocketPeer peer;
        // The peer answers every open with this result instead of success.
        peer.openResult = res;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, quick());
        QSignalSpy gone(&peer, &ScriptedWebSocketPeer::clientDisconnected);
        StreamLog log;
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        // A refused open emits one error and then ends the stream.
        QTRY_VERIFY(log.ended());
        QCOMPARE(log.errors.size(), 1);
        const auto error = log.errorAs<ServerCallException>();
        QVERIFY(error);
        QCOMPARE(error->statusCode(), status);
        QCOMPARE(error->message(), message);
        // The refused stream was the only one, so the client closes the socket.
        QTRY_COMPARE(gone.size(), 1); // no stream remains
    }

    // Every failure of the connection reaches every open stream once, as an error and then its end.
    void connectionFailuresEndEveryStream_data() {
        // Besides raw text, "close", "bad item" and "user item" are actions that the switch below
        // carries out.
        QTest::addColumn<QString>("script"); // what the server does once both streams are open
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");     // expected failure text ("" = not checked)
        QTest::addColumn<QString>("answeredBrm"); // the "req" the client must answer with, or ""
        const QString notJson = QStringLiteral("hello, not json");
        const QString unknownTag = QString::fromUtf8(R"({"type":"hello","data":{}})");
        // A socket dropped by the server ends the streams as connectionClosed, and the client
        // answers with nothing.
        QTest::newRow("server closes") << "close" << int(Kind::connectionClosed) << ""
                                       << "";
        // Text that is not JSON, or JSON with an unknown type, is a protocolError, and the client
        // echoes the raw message back in a "brm".
        QTest::newRow("not JSON") << notJson << int(Kind::protocolError) << "" << notJson;
        QTest::newRow("unknown tag") << unknownTag << int(Kind::protocolError) << "" << unknownTag;
        // An item whose payload can't be decoded, or whose class isn't the expected one, is a
        // protocolError; the client's "brm" then quotes its own reading of the "msm" message.
        QTest::newRow("undecodable item") << "bad item" << int(Kind::protocolError) << ""
                                          << "bad item";
        QTest::newRow("item of another class") << "user item" << int(Kind::protocolError) << ""
                                               << "user item";
        // A "brm" from the server ends the streams as badRequestMessage, with its req in the text,
        // and the client sends no "brm" back.
        QTest::newRow("brm from the server")
            << "{\"type\":\"brm\",\"data\":{\"req\":\"{\\\"x\\\":1}\"}}" << int(Kind::badRequestMessage)
            << R"(Bad request message: {"x":1}, closing connection)"
            << "";
    }
    void connectionFailuresEndEveryStream() {
        QFETCH(QString, script);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, answeredBrm);
        ScriptedWebSocketPeer peer;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, quick());
        StreamLog first, second;
        // The last argument names the item class these streams expect, and the "item of another
        // class" row depends on it.
        auto a = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"), "{}",
                                             QStringLiteral("RealtimeEvent"));
        auto b = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"), "{}",
                                             QStringLiteral("RealtimeEvent"));
        first.watch(a.get());
        second.watch(b.get());
        QTRY_COMPARE(openedCids(peer).size(), 2);
        // Both streams share a single socket.
        QCOMPARE(peer.connectionCount(), 1);
        // Gives the peer time to confirm both opens before the failure is scripted.
        QTest::qWait(50);
        QSignalSpy gone(&peer, &ScriptedWebSocketPeer::clientDisconnected);

        // Items are sent on the first stream only, yet both streams must fail.
        const QString cid = openedCids(peer).first();
        if (script == u"close") {
            peer.closeClient();
        } else if (script == u"bad item") {
            QByteArray bad = envelope(realtimeEvent(QStringLiteral("e"), 1));
            // A valid envelope whose event type is replaced with an unknown name, so decoding
            // fails.
            bad.replace("groupInvalidated", "groupRenamed");
            peer.sendItem(cid, bad);
        } else if (script == u"user item") {
            // A well-formed item whose class is User rather than the expected RealtimeEvent.
            peer.sendItem(
                cid, R"({"className":"User","data":{"uid":"u","dateCreated":"2025-01-01T00:00:00.000Z"}})");
        } else {
            peer.send(script);
        }

        QTRY_VERIFY(first.ended() && second.ended());
        // Each stream, including the one whose cid was never used, gets exactly one error followed
        // by one end.
        for (const StreamLog *log : {&first, &second}) {
            QCOMPARE(log->errors.size(), 1);
            QCOMPARE(log->finished, 1);
            const auto error = log->errorAs<StreamConnectionException>();
            QVERIFY(error);
            QCOMPARE(int(error->kind()), kind);
            // An empty expected message skips the text check, since only the server's brm has a
            // fixed text.
            if (!message.isEmpty())
                QCOMPARE(error->message(), message);
        }
        QVERIFY(!connection.isConnected());
        // The client's answer is in flight when its streams end; the peer reads it a moment later.
        if (!answeredBrm.isEmpty())
            QTRY_COMPARE(peer.receivedOfType(QStringLiteral("brm")).size(), 1);
        const auto brms = peer.receivedOfType(QStringLiteral("brm"));
        if (answeredBrm.isEmpty()) {
            QVERIFY(brms.isEmpty());
        } else {
            QCOMPARE(brms.size(), 1);
            const QString req =
                brms.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("req")).toString();
            // For item failures the client rewrites the message, so only the "msm" type and the
            // cid are checked rather than an exact echo.
            if (script == u"bad item" || script == u"user item")
                QVERIFY2(req.contains(u"\"msm\"") && req.contains(cid), qPrintable(req));
            else
                QCOMPARE(req, answeredBrm);
        }
        // In the "close" row the peer dropped the client itself, so no disconnect is awaited.
        if (script != u"close")
            QTRY_COMPARE(gone.size(), 1);
    }

    // The server ends one stream; the other stays, and the socket closes with the last one.
    void serverEndsOneStream_data() {
        // The message template; %1 is filled with the cid of the stream to end.
        QTest::addColumn<QString>("message"); // %1 = cid
        QTest::addColumn<QString>("error");   // expected error text, "" for none
        // "msse" carries an exception object; its text form becomes the stream's error.
        QTest::newRow("msse")
            << R"({"type":"msse","data":{"en":"realtime","m":"watch","cid":"%1",)"
               R"("ex":{"className":"OperationNotAllowedException","data":{"message":"nope"}}}})"
            << "OperationNotAllowedException(message: nope)";
        // A server "cmsc" with reason "error" gives a generic StreamConnectionException.
        QTest::newRow("cmsc error")
            << R"({"type":"cmsc","data":{"en":"realtime","m":"watch","cid":"%1","cr":"error"}})"
            << "StreamConnectionException: Stream closed by the server with an error";
        // A server "cmsc" with reason "done" ends the stream with no error.
        QTest::newRow("cmsc done")
            << R"({"type":"cmsc","data":{"en":"realtime","m":"watch","cid":"%1","cr":"done"}})"
            << "";
    }
    void serverEndsOneStream() {
        QFETCH(QString, message);
        QFETCH(QString, error);
        ScriptedWebSocketPeer peer;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, quick());
        StreamLog first, second;
        auto a = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        first.watch(a.get());
        // The first open is awaited before the second is made, so at(0) is known to be stream a.
        QTRY_COMPARE(openedCids(peer).size(), 1);
        auto b = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        second.watch(b.get());
        QTRY_COMPARE(openedCids(peer).size(), 2);
        // Lets both opens be confirmed before the server ends one of them.
        QTest::qWait(50);
        QSignalSpy gone(&peer, &ScriptedWebSocketPeer::clientDisconnected);

        peer.send(message.arg(openedCids(peer).at(0)));
        QTRY_VERIFY(first.ended());
        QCOMPARE(first.errors, error.isEmpty() ? QStringList() : QStringList{error});
        // The wait gives a wrongly shared end or disconnect time to show up.
        QTest::qWait(50);
        QVERIFY(!second.ended());
        QVERIFY(connection.isConnected());
        // One stream is still open, so the socket stays up.
        QCOMPARE(gone.size(), 0);

        peer.send(message.arg(openedCids(peer).at(1)));
        QTRY_VERIFY(second.ended());
        // Ending the last stream closes the socket.
        QTRY_COMPARE(gone.size(), 1);
        // Streams ended by the server are not protocol errors, so the client sends no "brm".
        QVERIFY(peer.receivedOfType(QStringLiteral("brm")).isEmpty());
    }

    void itemForAnUnknownStreamIsAnsweredWithCmscError() {
        ScriptedWebSocketPeer peer;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, quick());
        StreamLog log;
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        QTRY_COMPARE(openedCids(peer).size(), 1);
        // A cid the client never opened.
        const QString stranger = QUuid::createUuid().toString(QUuid::WithoutBraces);
        peer.sendItem(stranger, envelope(realtimeEvent(QStringLiteral("e"), 1)));
        // The client rejects the stray item with a "cmsc" of reason "error" for that cid.
        QTRY_COMPARE(peer.receivedOfType(QStringLiteral("cmsc")).size(), 1);
        const QJsonObject data =
            peer.receivedOfType(QStringLiteral("cmsc")).first().value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("cid")).toString(), stranger);
        QCOMPARE(data.value(QStringLiteral("cr")).toString(), QStringLiteral("error"));
        // The item is neither delivered to the real stream nor allowed to end it or the
        // connection.
        QVERIFY(log.items.isEmpty());
        QVERIFY(!log.ended());
        QVERIFY(connection.isConnected());
    }

    void unansweredFirstPingFailsAfterTheConnectDeadline() {
        ScriptedWebSocketPeer peer;
        // The peer never answers pings, so the client's first ping gets no pong.
        peer.answerPings = false;
        StreamConnectionTimings timings;
        timings.connectDeadline = 300ms;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, timings);
        QSignalSpy gone(&peer, &ScriptedWebSocketPeer::clientDisconnected);
        StreamLog log;
        QElapsedTimer clock;
        clock.start();
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 3000);
        // The failure must not come before the 300 ms deadline.
        QVERIFY(clock.elapsed() >= 300);
        const auto error = log.errorAs<StreamConnectionException>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::connectTimedOut);
        // No open was sent, since opens wait for the first ping to be answered.
        QVERIFY(openedCids(peer).isEmpty());
        // After the timeout the client closes the socket it opened.
        QTRY_COMPARE(gone.size(), 1);
    }

    // A peer that accepts the TCP connection but never completes the websocket handshake.
    void handshakeThatNeverCompletesFailsAfterTheConnectDeadline() {
        // Accepts TCP connections but never answers, so the websocket handshake hangs.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        StreamConnectionTimings timings;
        timings.connectDeadline = 300ms;
        // The same port through a base URL, so the client connects to the mute server.
        MethodStreamConnection connection(QStringLiteral("http://127.0.0.1:%1/").arg(mute.serverPort()),
                                          nullptr, timings);
        StreamLog log;
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 3000);
        const auto error = log.errorAs<StreamConnectionException>();
        QVERIFY(error);
        // A stalled handshake is reported as connectFailed, not connectTimedOut.
        QCOMPARE(error->kind(), Kind::connectFailed);
    }

    void silenceFailsAllStreamsAlthoughPingsGoOut() {
        ScriptedWebSocketPeer peer;
        StreamConnectionTimings timings = quick();
        // Pings every 50 ms; 400 ms without anything from the server counts as idle.
        timings.pingPeriod = 50ms;
        timings.idleLimit = 400ms;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, timings);
        StreamLog first, second;
        auto a = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        auto b = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        first.watch(a.get());
        second.watch(b.get());
        QTRY_COMPARE(openedCids(peer).size(), 2);
        // Lets the open confirmations arrive before the server goes quiet.
        QTest::qWait(20);
        // From here the server sends nothing, not even pongs.
        peer.answerPings = false; // from now on the server says nothing
        QElapsedTimer quiet;
        quiet.start();
        const int pingsBefore = int(peer.receivedOfType(QStringLiteral("ping")).size());

        QTRY_VERIFY_WITH_TIMEOUT(first.ended() && second.ended(), 3000);
        // Quiet is measured from a moment after the last server message, so 350 ms of it already
        // covers the 400 ms idle limit with slack.
        QVERIFY(quiet.elapsed() >= 350);
        // Over at least 350 ms at a 50 ms period about seven pings fit, and at least three are
        // required: pinging goes on during the silence.
        QVERIFY(peer.receivedOfType(QStringLiteral("ping")).size() >= pingsBefore + 3);
        for (const StreamLog *log : {&first, &second}) {
            const auto error = log->errorAs<StreamConnectionException>();
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::idleTimeout);
        }
        QVERIFY(!connection.isConnected());
    }

    void answeredPingsKeepTheConnectionAlive() {
        ScriptedWebSocketPeer peer;
        StreamConnectionTimings timings = quick();
        // Pongs every 40 ms keep the gap well under the 200 ms idle limit.
        timings.pingPeriod = 40ms;
        timings.idleLimit = 200ms;
        MethodStreamConnection connection(peer.baseUrl(), nullptr, timings);
        StreamLog log;
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        QTRY_COMPARE(openedCids(peer).size(), 1);
        // Four idle limits long; without answered pings the stream would have failed.
        QTest::qWait(800);
        QVERIFY(!log.ended());
        QVERIFY(connection.isConnected());
    }

    // Listening and then closing takes a port that is free, so the connect is refused.
    void unreachableServerFailsTheStream() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        MethodStreamConnection connection(QStringLiteral("http://127.0.0.1:%1/").arg(port), nullptr, quick());
        StreamLog log;
        auto stream = connection.openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"));
        log.watch(stream.get());
        QTRY_VERIFY(log.ended());
        const auto error = log.errorAs<StreamConnectionException>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::connectFailed);
        // The refused connect leaves the connection down.
        QVERIFY(!connection.isConnected());
    }
};

QTEST_GUILESS_MAIN(TestMethodStreamConnection)
#include "tst_methodstreamconnection.moc"
