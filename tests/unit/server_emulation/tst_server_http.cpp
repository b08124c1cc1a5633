// The HTTP layer on its own: routing, asynchronous handlers, body limits, failures, the request
// log and the websocket hook, through real connections.

#include "testserver.h"

#include "http/httpserver.h"

#include <QCoroTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <chrono>
#include <stdexcept>

using namespace zelvora::server::http;
using namespace std::chrono_literals;

// Tests HttpServer directly, without the emulation. One server built in `initTestCase` serves
// every slot, so `m_log` is cleared before the log checks and handler calls are compared as
// differences.
class TestHttpLayer : public QObject {
    Q_OBJECT

private:
    QUrl url(const QString &pathAndQuery) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(pathAndQuery));
    }

    std::unique_ptr<HttpServer> m_server;
    QNetworkAccessManager m_network;
    QStringList m_log;
    // Counts calls to the "/limited" handler so the tests can prove that a refused body never
    // reached it.
    int m_limitedCalls = 0;
    // Accepted sockets are kept here; without this, the unique_ptr would destroy each socket as
    // soon as the callback returns.
    std::vector<std::unique_ptr<QWebSocket>> m_accepted;

private slots:
    void initTestCase() {
        m_server = std::make_unique<HttpServer>();
        m_server->setRequestLogger([this](const RequestLogEntry &e) {
            m_log.append(QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(e.method), e.path).arg(e.status));
        });
        Router &router = m_server->router();
        // Each handler replies with its name, "|", and the path remainder. Exact routes have an
        // empty remainder, for example "get-a|".
        const auto answer = [](QString name) {
            return
                [name](const Request &r) { return Response::text((name + u'|' + r.pathRemainder).toUtf8()); };
        };
        router.route(Method::Get, QStringLiteral("/a"), answer(QStringLiteral("get-a")));
        router.route(Method::Post, QStringLiteral("/a"), answer(QStringLiteral("post-a")));
        router.routePrefix(Method::Get, QStringLiteral("/files/"), answer(QStringLiteral("files")));
        router.routePrefix(Method::Get, QStringLiteral("/files/special/"), answer(QStringLiteral("special")));
        // Both methods get a body limit of 1000. The log tests expect the remainder of these
        // "/feeds/" paths to be hidden.
        for (const Method method : {Method::Get, Method::Post})
            router.routePrefix(method, QStringLiteral("/feeds/"), answer(QStringLiteral("feed")),
                               {1000, {}, {}, true});
        // The coroutine waits 300 ms without blocking the event loop, which the concurrency and
        // abort tests rely on.
        router.route(Method::Get, QStringLiteral("/slow"), Handler([](Request) -> QCoro::Task<Response> {
                         co_await QCoro::sleepFor(300ms);
                         co_return Response::text("slow");
                     }));
        router.route(Method::Get, QStringLiteral("/throws"),
                     [](const Request &) -> Response { throw std::runtime_error("broken handler"); });
        // The third argument sets a body limit of 1000 bytes on this route. The handler replies
        // with the size of the body it received.
        router.route(Method::Post, QStringLiteral("/limited"),
                     [this](const Request &r) {
                         ++m_limitedCalls;
                         return Response::text(QByteArray::number(r.body.size()));
                     },
                     {1000});
        m_server->addWebSocketRoute(
            QStringLiteral("/v1/websocket"), [this](std::unique_ptr<QWebSocket> socket) {
                QWebSocket *raw = socket.get();
                // The echo includes the Authorization header of the upgrade request, proving that
                // the handshake headers reach the route.
                connect(raw, &QWebSocket::textMessageReceived, raw, [raw](const QString &text) {
                    raw->sendTextMessage(QStringLiteral("echo:") + text + u'|' +
                                         QString::fromLatin1(raw->request().rawHeader("Authorization")));
                });
                m_accepted.push_back(std::move(socket));
            });
        QVERIFY(m_server->listen(QHostAddress(QHostAddress::LocalHost), 0));
    }

    void routing_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("exact") << QByteArray("GET") << "/a" << 200 << QByteArray("get-a|");
        // The query string plays no part in matching.
        QTest::newRow("query ignored") << QByteArray("GET") << "/a?x=1" << 200 << QByteArray("get-a|");
        QTest::newRow("other method") << QByteArray("POST") << "/a" << 200 << QByteArray("post-a|");
        // A path that is known but called with another method gets 405, while an unknown path gets
        // 404.
        QTest::newRow("known path, wrong method") << QByteArray("DELETE") << "/a" << 405 << QByteArray();
        QTest::newRow("exact is not a prefix") << QByteArray("GET") << "/a/b" << 404 << QByteArray();
        // The remainder is passed on still percent-encoded.
        QTest::newRow("prefix") << QByteArray("GET") << "/files/x%2Fy" << 200 << QByteArray("files|x%2Fy");
        // "/files/" is registered before "/files/special/", yet the longer prefix is expected to
        // match.
        QTest::newRow("longest prefix wins")
            << QByteArray("GET") << "/files/special/z" << 200 << QByteArray("special|z");
        // An encoded slash does not separate segments, so "/files%2Fx" does not match "/files/".
        QTest::newRow("encoded slash is no separator")
            << QByteArray("GET") << "/files%2Fx" << 404 << QByteArray();
        QTest::newRow("unknown") << QByteArray("GET") << "/nowhere" << 404 << QByteArray();
    }
    void routing() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const Reply reply = httpRequest(m_network, verb, url(path));
        QCOMPARE(reply.status, status);
        if (!body.isEmpty())
            QCOMPARE(reply.body, body);
    }

    void slowHandlerDoesNotBlockOthers() {
        // The slow request is sent first. Expecting the fast answer to finish first shows that the
        // handlers run concurrently.
        QNetworkReply *slow = m_network.get(QNetworkRequest(url(QStringLiteral("/slow"))));
        QNetworkReply *fast = m_network.get(QNetworkRequest(url(QStringLiteral("/a"))));
        QStringList finished;
        for (QNetworkReply *reply : {slow, fast})
            connect(reply, &QNetworkReply::finished, this,
                    [&finished, reply] { finished.append(reply->readAll()); });
        // QTRY keeps the event loop running until both replies finish or 5 seconds pass.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QCOMPARE(finished, (QStringList{QStringLiteral("get-a|"), QStringLiteral("slow")}));
        slow->deleteLater();
        fast->deleteLater();
    }

    void bodyLimits_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        // The limit is inclusive: exactly 1000 bytes is accepted and 1001 is refused.
        QTest::newRow("at the limit") << 1000 << 200;
        QTest::newRow("one byte over") << 1001 << 413;
        // Far beyond any route's limit: refused from the declared length, before it is buffered.
        QTest::newRow("far over") << 3 * 1024 * 1024 << 413;
    }
    void bodyLimits() {
        QFETCH(int, size);
        QFETCH(int, status);
        const int callsBefore = m_limitedCalls;
        const Reply reply =
            httpRequest(m_network, "POST", url(QStringLiteral("/limited")), QByteArray(size, 'x'),
                        {{"Content-Type", "application/octet-stream"}});
        QCOMPARE(reply.status, status);
        // The handler runs only for accepted bodies, so a refusal adds no call.
        QCOMPARE(m_limitedCalls - callsBefore, status == 200 ? 1 : 0);
        // The JSON error message is expected to state the 1000-byte limit.
        if (status == 413)
            QVERIFY(reply.json().value("error").toObject().value("message").toString().contains("1000"));
        // The server keeps serving.
        QCOMPARE(httpRequest(m_network, "GET", url(QStringLiteral("/a"))).status, 200);
    }

    void oversizedDeclarationRefusedBeforeTheBody() {
        // Only the head arrives: a server that waited for the body to refuse it would never answer.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_server->serverPort());
        QVERIFY(socket.waitForConnected(5000));
        // The request declares 500,000,000 bytes but sends none of them.
        socket.write("POST /limited HTTP/1.1\r\nHost: localhost\r\nContent-Length: 500000000\r\n\r\n");
        QByteArray answer;
        // Data is collected until the end of the answer's header block.
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n"), 5000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
    }

    void failingHandlerAnswers500() {
        const Reply reply = httpRequest(m_network, "GET", url(QStringLiteral("/throws")));
        QCOMPARE(reply.status, 500);
        // A throwing handler gets a bare 500 with an empty body, and the next request is still
        // served.
        QVERIFY(reply.body.isEmpty());
        QCOMPARE(httpRequest(m_network, "GET", url(QStringLiteral("/a"))).status, 200);
    }

    void requestLogLeavesOutTheQuery() {
        m_log.clear();
        // The token in the query string must not appear in the log.
        httpRequest(m_network, "GET", url(QStringLiteral("/a?token=very-secret-value")));
        QCOMPARE(m_log, QStringList{QStringLiteral("GET /a 200")});
    }

    // A route whose remainder is secret: every way a request to it is logged leaves the remainder out.
    void requestLogLeavesOutSecretRemainders_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<QString>("logged");
        // The hidden remainder is logged as "…". An empty remainder and other prefixes are logged
        // unchanged.
        QTest::newRow("served") << QByteArray("GET") << "/feeds/s3cret.ics" << 0 << "GET /feeds/… 200";
        QTest::newRow("refused before the body")
            << QByteArray("POST") << "/feeds/s3cret.ics" << 5000 << "POST /feeds/… 413";
        QTest::newRow("method not allowed")
            << QByteArray("DELETE") << "/feeds/s3cret" << 0 << "DELETE /feeds/… 405";
        QTest::newRow("nothing after the prefix") << QByteArray("GET") << "/feeds/" << 0 << "GET /feeds/ 200";
        QTest::newRow("other prefixes unchanged")
            << QByteArray("GET") << "/files/s3cret" << 0 << "GET /files/s3cret 200";
    }
    void requestLogLeavesOutSecretRemainders() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, bodySize);
        QFETCH(QString, logged);
        m_log.clear();
        httpRequest(m_network, verb, url(path), QByteArray(bodySize, 'x'));
        // The test waits up to 3 seconds, because the log entry may be written only after the
        // reply has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), 1, 3000);
        QCOMPARE(m_log.first(), logged);
    }

    void clientLeavingBeforeTheAnswer() {
        m_log.clear();
        QNetworkReply *reply = m_network.get(QNetworkRequest(url(QStringLiteral("/slow"))));
        // The client waits 50 ms so the request is inside the 300 ms handler when it aborts.
        QTest::qWait(50);
        reply->abort();
        reply->deleteLater();
        QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), 1, 3000);
        // A client that leaves before the answer is logged with status 499.
        QCOMPARE(m_log.first(), QStringLiteral("GET /slow 499"));
        QCOMPARE(httpRequest(m_network, "GET", url(QStringLiteral("/a"))).status, 200);
    }

    void webSocketRoute() {
        QWebSocket client;
        QNetworkRequest request(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/websocket").arg(m_server->serverPort())));
        request.setRawHeader("Authorization", "Bearer key-1");
        QSignalSpy connected(&client, &QWebSocket::connected);
        QSignalSpy received(&client, &QWebSocket::textMessageReceived);
        client.open(request);
        QVERIFY(connected.wait(5000));
        client.sendTextMessage(QStringLiteral("ping"));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.first().first().toString(), QStringLiteral("echo:ping|Bearer key-1"));

        // A plain request to the stream's address is told to upgrade.
        QCOMPARE(httpRequest(m_network, "GET", url(QStringLiteral("/v1/websocket"))).status, 426);
    }

    void loopbackDetection_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("IPv4") << "127.0.0.1" << true;
        QTest::newRow("IPv6") << "::1" << true;
        // An IPv4 address mapped into IPv6 counts as loopback only when the mapped address is
        // 127.0.0.1.
        QTest::newRow("IPv4 mapped") << "::ffff:127.0.0.1" << true;
        QTest::newRow("LAN") << "192.168.1.20" << false;
        QTest::newRow("LAN mapped") << "::ffff:10.0.0.1" << false;
    }
    void loopbackDetection() {
        QFETCH(QString, address);
        QFETCH(bool, loopback);
        // Only the remote address is set on the Request; nothing else is needed for the check.
        Request request;
        request.remoteAddress = QHostAddress(address);
        QCOMPARE(request.isFromLoopback(), loopback);
    }
};

QTEST_GUILESS_MAIN(TestHttpLayer)
#include "tst_server_http.moc"
