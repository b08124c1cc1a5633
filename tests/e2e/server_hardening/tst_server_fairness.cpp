// zelvora-server stays fair under a second round of attacks: a stop with streams open, throttles
// read from the call as it runs, bodies that trickle, tiles drawn off the event loop within a
// share of drawing time per address, and the corners of HTTP and websocket framing.

#include "rawpeer.h"
#include "serverharness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace zelvora;
using namespace zelvora::test;

namespace {

// The status of the first answer's head (a HEAD answer has no body to wait for); 0 without one.
int headStatus(RawPeer &peer, int timeoutMs = 5000) {
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (!received.contains("\r\n\r\n") && timer.elapsed() < timeoutMs && peer.isOpen()) {
        peer.socket().waitForReadyRead(50);
        received += peer.socket().readAll();
    }
    return statusOf(received);
}

// Reads until `wanted` has arrived or the connection has ended; what arrived.
QByteArray readUntil(RawPeer &peer, QByteArrayView wanted, int timeoutMs = 5000) {
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (!received.contains(wanted) && timer.elapsed() < timeoutMs) {
        peer.socket().waitForReadyRead(50);
        received += peer.socket().readAll();
        if (!peer.isOpen())
            break;
    }
    return received + peer.socket().readAll();
}

QByteArray streamOpening(const Member &member) {
    const QJsonObject data{
        {"en", "realtime"}, {"m", "watch"},       {"cid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"args", "{}"},     {"is", QJsonArray()}, {"auth", QString::fromUtf8(member.bearer())}};
    return webSocketFrame(
        0x1, QJsonDocument(QJsonObject{{"type", "omsc"}, {"data", data}}).toJson(QJsonDocument::Compact));
}

QByteArray tilePath(int zoom, int x, int y) {
    return "/styles/v1/mapbox/standard/tiles/512/" + QByteArray::number(zoom) + '/' + QByteArray::number(x) +
           '/' + QByteArray::number(y) + "@2x?access_token=t";
}

} // namespace

class TestServerFairness : public QObject {
    Q_OBJECT

private:
    ServerProcess m_server;
    // One-second timeouts and a drawing share of one millisecond a minute.
    ServerProcess m_quick;

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        QVERIFY(m_quick.start({}, {QStringLiteral("ZELVORA_SERVER_HEADER_TIMEOUT=1"),
                                   QStringLiteral("ZELVORA_SERVER_IDLE_TIMEOUT=1"),
                                   QStringLiteral("ZELVORA_SERVER_KEEP_ALIVE_TIMEOUT=1"),
                                   QStringLiteral("ZELVORA_SERVER_MAX_TILE_DRAWING_MS_PER_MINUTE=1"),
                                   QStringLiteral("ZELVORA_SERVER_MAX_PLACE_SEARCH_MS_PER_MINUTE=1")}));
    }

    void stoppingWithAStreamOpenSaysGoingAway() {
        ServerProcess server;
        QVERIFY(server.start());
        const Member member = signUp(server);
        RawPeer peer;
        QVERIFY(peer.open(server.port()));
        QVERIFY(peer.upgradeToWebSocket());
        peer.send(streamOpening(member));
        QVERIFY(readUntil(peer, "success").contains("success"));
        QVERIFY2(server.stop(), "the server did not exit by itself with status 0");
        // Close, status 1001 (going away).
        const QByteArray received = readUntil(peer, "server stopping");
        QVERIFY2(received.contains("\x03\xe9server stopping"), received.toHex(' ').constData());
    }

    // The throttle of wrong join codes sees the call the dispatcher runs.
    void joinThrottleReadsTheCallThatRuns() {
        const Member member = signUp(m_server);
        const auto join = [&](const QByteArray &body) {
            return m_server.post(QStringLiteral("/group"), body, member.bearer());
        };
        // The method name with an escape in it is still a join, counted as one.
        for (int i = 0; i < 10; ++i) {
            const HttpReply reply = join(R"({"code":999999999,"method":"join\u0047roup"})");
            QVERIFY2(reply.body.contains("No group has this code."), reply.body.constData());
        }
        QVERIFY(join(R"({"code":999999999,"method":"join\u0047roup"})").body.contains("Too many"));

        // A second "method" member makes no call at all.
        const Member other = signUp(m_server);
        for (const QByteArray body :
             {QByteArray(R"({"method":"joinGroup","code":999999999,"method":"getCurrentUser"})"),
              QByteArray(R"({"method":"joinGroup","code":1,"code":999999999})")}) {
            const HttpReply reply = m_server.post(QStringLiteral("/group"), body, other.bearer());
            QCOMPARE(reply.status, 400);
            QVERIFY2(reply.body.contains("named twice"), reply.body.constData());
        }
    }

    void trickledBodiesAreCutOff() {
        // A byte every 300 ms never lets the one-second pause run out, but is far below the least
        // rate a body must keep.
        RawPeer peer;
        QVERIFY(peer.open(m_quick.port()));
        peer.send("POST /group HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n");
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        for (int sent = 0; sent < 40 && peer.isOpen() && status == 0; ++sent) {
            peer.send("{");
            peer.socket().waitForReadyRead(300);
            status = statusOf(peer.socket().peek(64));
        }
        QCOMPARE(status, 408);
    }

    void drawingTimeIsSharedOutPerAddress() {
        RawPeer first;
        QVERIFY(first.open(m_quick.port()));
        first.send("GET " + tilePath(2, 1, 1) + " HTTP/1.1\r\nHost: a\r\n\r\n");
        QCOMPARE(statusOf(first.readResponse(20000)), 200);
        // Past its share: a new drawing is refused, the drawn tile still served.
        first.send("GET " + tilePath(2, 2, 1) + " HTTP/1.1\r\nHost: a\r\n\r\n");
        QCOMPARE(statusOf(first.readResponse(20000)), 429);
        first.send("GET " + tilePath(2, 1, 1) + " HTTP/1.1\r\nHost: a\r\n\r\n");
        QCOMPARE(statusOf(first.readResponse(20000)), 200);
        // Another address has a share of its own.
        RawPeer second;
        QVERIFY(second.open(m_quick.port(), QHostAddress(QStringLiteral("127.0.0.2"))));
        second.send("GET " + tilePath(2, 2, 1) + " HTTP/1.1\r\nHost: a\r\n\r\n");
        QCOMPARE(statusOf(second.readResponse(20000)), 200);
    }

    void searchTimeIsSharedOutPerAddress() {
        const QByteArray search = "GET /search/searchbox/v1/forward?access_token=t&q=prague HTTP/1.1\r\n"
                                  "Host: a\r\n\r\n";
        RawPeer first;
        QVERIFY(first.open(m_quick.port(), QHostAddress(QStringLiteral("127.0.0.3"))));
        first.send(search);
        QCOMPARE(statusOf(first.readResponse(20000)), 200);
        // Past its share of search time: refused until the minute has passed.
        first.send(search);
        QCOMPARE(statusOf(first.readResponse(20000)), 429);
        // Another address has a share of its own.
        RawPeer second;
        QVERIFY(second.open(m_quick.port(), QHostAddress(QStringLiteral("127.0.0.4"))));
        second.send(search);
        QCOMPARE(statusOf(second.readResponse(20000)), 200);
    }

    void drawingLeavesOtherRequestsServed() {
        // Large tiles asked for at once, then a cheap request: its answer does not wait for them.
        std::vector<std::unique_ptr<RawPeer>> tiles;
        for (int i = 0; i < 12; ++i) {
            tiles.push_back(std::make_unique<RawPeer>());
            QVERIFY(tiles.back()->open(m_server.port()));
            tiles.back()->send("GET " + tilePath(4, 4 + i % 6, 4 + i / 6) + " HTTP/1.1\r\nHost: a\r\n\r\n");
        }
        RawPeer cheap;
        QVERIFY(cheap.open(m_server.port()));
        cheap.send("GET /download HTTP/1.1\r\nHost: a\r\n\r\n");
        QCOMPARE(statusOf(cheap.readResponse(30000)), 200);
        int waiting = 0;
        for (auto &tile : tiles)
            waiting += tile->socket().bytesAvailable() == 0 && !tile->socket().waitForReadyRead(0);
        QVERIFY2(waiting > 0, "every tile was drawn before the cheap request was answered");
        for (auto &tile : tiles)
            QCOMPARE(statusOf(tile->readResponse(30000)), 200);
    }

    void requestsAreReadAsHttpSays_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray get = "GET /download HTTP/1.1\r\nHost: a\r\n";
        QTest::newRow("HEAD of a GET route")
            << QByteArray("HEAD /download HTTP/1.1\r\nHost: a\r\n\r\n") << 200;
        QTest::newRow("absolute-form target")
            << QByteArray("GET http://a/download HTTP/1.1\r\nHost: a\r\n\r\n") << 200;
        QTest::newRow("absolute-form, other scheme")
            << QByteArray("GET ftp://a/download HTTP/1.1\r\nHost: a\r\n\r\n") << 400;
        QTest::newRow("no Host") << QByteArray("GET /download HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("two Hosts") << QByteArray(get + "Host: b\r\n\r\n") << 400;
        QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /download HTTP/1.0\r\n\r\n") << 200;
        QTest::newRow("HTTP/1.0 chunked")
            << QByteArray("POST /versionControl HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 400;
        QTest::newRow("tab around a value") << QByteArray(get + "X-Note:\tvalue\t\r\n\r\n") << 200;
        QTest::newRow("vertical tab") << QByteArray(get + "X-Note: \x0bvalue\r\n\r\n") << 400;
        QTest::newRow("form feed") << QByteArray(get + "X-Note: value\x0c\r\n\r\n") << 400;
        QTest::newRow("lone CR") << QByteArray(get + "X-Note: value\r\r\n\r\n") << 400;
        QTest::newRow("Expect 100-continue") << QByteArray(get + "Expect: 100-continue\r\n\r\n") << 200;
        QTest::newRow("other Expect") << QByteArray(get + "Expect: 200-ok\r\n\r\n") << 417;
        QByteArray hundred = get, hundredAndOne = get;
        for (int i = 0; i < 99; ++i)
            hundred += "X-" + QByteArray::number(i) + ": v\r\n";
        hundredAndOne = hundred + "X-last: v\r\n";
        QTest::newRow("100 header lines") << QByteArray(hundred + "\r\n") << 200;
        QTest::newRow("101 header lines") << QByteArray(hundredAndOne + "\r\n") << 431;
        QTest::newRow("10 kB websocket key")
            << QByteArray(
                   "GET /v1/websocket HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: " +
                   QByteArray(10000, 'A') + "\r\nSec-WebSocket-Version: 13\r\n\r\n")
            << 400;
    }
    void requestsAreReadAsHttpSays() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        peer.send(request);
        QCOMPARE(headStatus(peer), status);
    }

    void fragmentedMessagesAreReadWhole() {
        // A ping in three fragments, the first two splitting a character between them.
        const QByteArray message = QStringLiteral(R"({"type":"ping","note":"\u00e9"})").toUtf8();
        const qsizetype split = message.indexOf('\xc3') + 1;
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        QVERIFY(peer.upgradeToWebSocket());
        QByteArray first = webSocketFrame(0x1, message.first(split));
        QByteArray middle = webSocketFrame(0x0, message.mid(split, 3));
        first[0] = char(0x01);
        middle[0] = char(0x00);
        peer.send(first + webSocketFrame(0x9, "between") + middle +
                  webSocketFrame(0x0, message.mid(split + 3)));
        const QByteArray received = readUntil(peer, "pong");
        QVERIFY2(received.contains(R"("type":"pong")"), received.toHex(' ').constData());
        QVERIFY(peer.isOpen());
    }

    void overlongFragmentedMessagesCloseAsTooBig_data() {
        QTest::addColumn<QList<QByteArray>>("fragments");
        // Over the 64 KiB a message may have, counted in bytes, whatever its characters.
        const QByteArray e = QStringLiteral("\u00e9").toUtf8();
        QTest::newRow("two-byte characters") << QList<QByteArray>{e.repeated(20000), e.repeated(20000)};
        QTest::newRow("a character split between fragments") << QList<QByteArray>{
            QByteArray(30001, 'x') + e.first(1), e.mid(1) + QByteArray(30000, 'x'), QByteArray(10000, 'x')};
    }
    void overlongFragmentedMessagesCloseAsTooBig() {
        QFETCH(QList<QByteArray>, fragments);
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        QVERIFY(peer.upgradeToWebSocket());
        for (qsizetype i = 0; i < fragments.size(); ++i) {
            QByteArray frame = webSocketFrame(i == 0 ? 0x1 : 0x0, fragments[i]);
            if (i + 1 < fragments.size())
                frame[0] = char(frame[0] & 0x7f); // not the last fragment
            peer.send(frame);
        }
        // Close, status 1009 (message too big).
        const QByteArray received = readUntil(peer, QByteArray("\x03\xf1", 2));
        const qsizetype close = received.indexOf('\x88');
        QVERIFY2(close >= 0 && received.mid(close + 2, 2) == QByteArray("\x03\xf1", 2),
                 received.left(64).toHex(' ').constData());
        QVERIFY(peer.waitClosed(5000));
    }
};

QTEST_GUILESS_MAIN(TestServerFairness)
#include "tst_server_fairness.moc"
