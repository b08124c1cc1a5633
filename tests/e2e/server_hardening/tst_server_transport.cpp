// zelvora-server's transport facing hostile peers: dead and half-sent connections are closed, one
// address can't take every connection, bodies are judged from the request head, and the websocket
// answers unreadable messages briefly.

#include "rawpeer.h"
#include "serverharness.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <memory>

using namespace zelvora;
using namespace zelvora::test;

class TestServerTransport : public QObject {
    Q_OBJECT

private:
    // Short timeouts, so that the test can watch them act.
    ServerProcess m_quick;
    // Long timeouts and a small cap on connections per address.
    ServerProcess m_capped;
    static constexpr int kCap = 8;

private slots:
    void initTestCase() {
        QVERIFY(m_quick.start({}, {QStringLiteral("ZELVORA_SERVER_HEADER_TIMEOUT=1"),
                                   QStringLiteral("ZELVORA_SERVER_IDLE_TIMEOUT=1"),
                                   QStringLiteral("ZELVORA_SERVER_KEEP_ALIVE_TIMEOUT=1")}));
        QVERIFY(
            m_capped.start({}, {QStringLiteral("ZELVORA_SERVER_MAX_CONNECTIONS_PER_ADDRESS=%1").arg(kCap)}));
    }

    void deadConnectionsAreClosed_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("stopped mid-head") << QByteArray("GET /download HTTP/1.1\r\nHost: 127");
        QTest::newRow("stopped mid-body")
            << QByteArray("POST /group HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
        QTest::newRow("keep-alive, no next request")
            << QByteArray("GET /download HTTP/1.1\r\nHost: a\r\n\r\n");
        QTest::newRow("HTTP/1.0 after its answer") << QByteArray("GET /download HTTP/1.0\r\n\r\n");
    }
    void deadConnectionsAreClosed() {
        QFETCH(QByteArray, sent);
        RawPeer peer;
        QVERIFY(peer.open(m_quick.port()));
        peer.send(sent);
        // One second of timeout, at most two of lingering over a refusal, and some slack.
        QVERIFY2(peer.waitClosed(6000), "the server kept the connection open");
    }

    void addressCapKeepsRoomForWellBehavedClients() {
        // Idle connections fill the cap: a new client still gets its answer, in place of the oldest.
        std::vector<std::unique_ptr<RawPeer>> idle;
        for (int i = 0; i < kCap; ++i) {
            idle.push_back(std::make_unique<RawPeer>());
            QVERIFY(idle.back()->open(m_capped.port()));
        }
        QTest::qWait(100);
        QCOMPARE(m_capped.get(QStringLiteral("/download")).status, 200);
        const auto closed = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto &peer) {
                peer->waitClosed(10);
                return !peer->isOpen();
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 1, 3000);
        idle.clear();

        // Busy connections (bodies under way) fill it: a new one is told to come back later.
        std::vector<std::unique_ptr<RawPeer>> busy;
        for (int i = 0; i < kCap; ++i) {
            busy.push_back(std::make_unique<RawPeer>());
            QVERIFY(busy.back()->open(m_capped.port()));
            busy.back()->send("POST /group HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n{\"method\":");
        }
        QTest::qWait(200);
        RawPeer extra;
        QVERIFY(extra.open(m_capped.port()));
        extra.send("GET /download HTTP/1.1\r\nHost: a\r\n\r\n");
        QCOMPARE(statusOf(extra.readResponse()), 503);
        busy.clear();
        QTRY_COMPARE_WITH_TIMEOUT(m_capped.get(QStringLiteral("/download")).status, 200, 5000);
    }

    void unauthenticatedUploadsAreRefusedBeforeTheirBody() {
        // Four 150 MB uploads without credentials: each refused from its head, no body sent.
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 4; ++i) {
            peers.push_back(std::make_unique<RawPeer>());
            QVERIFY(peers.back()->open(m_quick.port()));
            peers.back()->send("POST /v0/b/zelvora.appspot.com/o?name=uploads%2Fbig.mp4 HTTP/1.1\r\n"
                               "Host: a\r\nContent-Type: video/mp4\r\nContent-Length: 157286400\r\n\r\n");
        }
        for (auto &peer : peers)
            QCOMPARE(statusOf(peer->readResponse(2000)), 401);
    }

    void chunkedBodiesCountAgainstTheRouteLimit() {
        RawPeer peer;
        QVERIFY(peer.open(m_quick.port()));
        peer.send("POST /group HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
        // 1 MiB, four times the limit of a remote call; the answer comes without the body's end.
        for (int i = 0; i < 16 && peer.isOpen(); ++i)
            peer.send(chunk);
        QCOMPARE(statusOf(peer.readResponse(3000)), 413);
    }

    void ambiguousFramingIsRefused_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::newRow("two lengths") << QByteArray("Content-Length: 2\r\nContent-Length: 40\r\n") << 400;
        QTest::newRow("length list") << QByteArray("Content-Length: 2, 40\r\n") << 400;
        QTest::newRow("length and chunked")
            << QByteArray("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") << 400;
        QTest::newRow("unknown coding") << QByteArray("Transfer-Encoding: gzip, chunked\r\n") << 501;
        QTest::newRow("folded header") << QByteArray("Content-Length: 2\r\n X-Folded: yes\r\n") << 400;
        QTest::newRow("blank before colon") << QByteArray("Content-Length : 2\r\n") << 400;
    }
    void ambiguousFramingIsRefused() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        RawPeer peer;
        QVERIFY(peer.open(m_quick.port()));
        peer.send("POST /versionControl HTTP/1.1\r\nHost: a\r\n" + head + "\r\n{}");
        QCOMPARE(statusOf(peer.readResponse()), status);
    }

    void pipelinedRequestsAreAnsweredInOrder() {
        RawPeer peer;
        QVERIFY(peer.open(m_quick.port()));
        const QByteArray call = R"({"version":"1.0.0","method":"checkVersionAllowed"})";
        const QByteArray request =
            "POST /versionControl HTTP/1.1\r\nHost: a\r\nContent-Length: " + QByteArray::number(call.size()) +
            "\r\n\r\n" + call;
        peer.send(request + "GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n" + request);
        QCOMPARE(statusOf(peer.readResponse()), 401);
        QCOMPARE(statusOf(peer.readResponse()), 404);
        QCOMPARE(statusOf(peer.readResponse()), 401);
    }

    void unreadableStreamMessagesAreEchoedBriefly() {
        QWebSocket socket;
        QSignalSpy received(&socket, &QWebSocket::textMessageReceived);
        QUrl url = m_quick.origin();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/v1/websocket"));
        socket.open(url);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 5000);
        // Control characters are escaped six bytes each: echoed whole, 60 KiB would come back as 360.
        socket.sendTextMessage(QString(60 * 1024, QChar(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 5000);
        const QString answer = received.first().first().toString();
        QVERIFY(answer.contains(QLatin1String("\"brm\"")));
        QVERIFY2(answer.size() < 1024, qPrintable(QString::number(answer.size())));
    }

    void clientFramesMustBeMasked_data() {
        QTest::addColumn<QList<bool>>("masks");
        QTest::addColumn<bool>("served");
        QTest::newRow("masked") << QList<bool>{true} << true;
        QTest::newRow("several masked") << QList<bool>{true, true, true} << true;
        QTest::newRow("unmasked") << QList<bool>{false} << false;
        QTest::newRow("unmasked after masked") << QList<bool>{true, true, false} << false;
    }
    void clientFramesMustBeMasked() {
        QFETCH(QList<bool>, masks);
        QFETCH(bool, served);
        RawPeer peer;
        QVERIFY(peer.open(m_capped.port()));
        QVERIFY(peer.upgradeToWebSocket());
        // Unreadable messages, each of which a served connection answers with a refusal.
        for (bool masked : masks)
            peer.send(webSocketFrame(0x1, "not json", masked));
        QByteArray received;
        const auto answers = [&] { return received.count("\x81") >= masks.size(); };
        QElapsedTimer clock;
        clock.start();
        while (peer.isOpen() && !(served && answers()) && clock.elapsed() < 5000) {
            peer.socket().waitForReadyRead(100);
            received += peer.socket().readAll();
        }
        received += peer.socket().readAll();
        if (served) {
            QVERIFY2(answers(), received.toHex(' ').constData());
            QVERIFY(peer.isOpen());
        } else {
            // A close with status 1002 (protocol error), then the end of the connection.
            QVERIFY2(received.contains(QByteArray("\x88\x02\x03\xea", 4)), received.toHex(' ').constData());
            QVERIFY(peer.waitClosed(5000));
        }
    }
};

QTEST_GUILESS_MAIN(TestServerTransport)
#include "tst_server_transport.moc"
