// zelvora-server refuses what an attacker tries through its ordinary calls: a deleted account's
// leftovers, guessed join codes, development calls from web pages, names that show nothing,
// non-numbers as coordinates and sign-in links that lead elsewhere.

#include "rawpeer.h"
#include "serverharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

namespace {

// The HTTP status a call fails with, 200 when it succeeds.
template <class T> int statusOfCall(QCoro::Task<T> task) {
    try {
        sync(std::move(task));
        return 200;
    } catch (const ServerCallException &e) {
        return e.statusCode();
    } catch (const OperationNotAllowedException &) {
        // A refusal raised as OperationNotAllowedException is reported as 400, like a 400 from the
        // server, so rows compare one number. Any other exception propagates and fails the test.
        return 400;
    }
}

// Returns the refusal's message, and an empty string when the call succeeds. Other exceptions pass
// through.
QString refusalOf(QCoro::Task<Group> task) {
    try {
        sync(std::move(task));
    } catch (const OperationNotAllowedException &e) {
        return e.message;
    }
    return {};
}

} // namespace

class TestServerAbuse : public QObject {
    Q_OBJECT

private:
    // The server with default limits, shared by every test that needs no throttle settings.
    ServerProcess m_server;

    // Uses a fresh connection per request so requests don't share a socket. A failed connection or
    // a timed-out read both come back as 0.
    int raw(const QByteArray &request) {
        RawPeer peer;
        if (!peer.open(m_server.port()))
            return 0;
        peer.send(request);
        return statusOf(peer.readResponse());
    }

    // Small identity throttles, so that the test can reach them.
    ServerProcess m_throttled;
    // Kept small so the fourth sign-up from one client is already refused within the minute.
    static constexpr int kSignUps = 3;
    /// Behind a proxy at 127.0.0.5 (as instances behind nginx are), with the sign-up throttle on.
    ServerProcess m_proxied;

    // A request to m_proxied from 127.0.0.`source`, with an X-Forwarded-For header when given.
    int proxiedCall(int source, const QByteArray &forwardedFor, const QByteArray &pathAndBody) {
        // Connecting from 127.0.0.`source` decides whether the peer is the trusted proxy (5) or an
        // ordinary client.
        RawPeer peer;
        if (!peer.open(m_proxied.port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(source))))
            return 0;
        // Splits at the first space: "/dev/clock/advance {\"seconds\":1}" becomes path
        // "/dev/clock/advance" and body {"seconds":1}. Content-Length is computed from that body.
        const qsizetype split = pathAndBody.indexOf(' ');
        const QByteArray body = pathAndBody.mid(split + 1);
        peer.send("POST " + pathAndBody.left(split) +
                  " HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n" +
                  (forwardedFor.isEmpty() ? QByteArray() : "X-Forwarded-For: " + forwardedFor + "\r\n") +
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return statusOf(peer.readResponse());
    }
    // kEmailsPerClient and kEmailsPerRecipient are passed to m_throttled at start, so the loops
    // below reach them exactly.
    static constexpr int kEmailsPerClient = 3;
    static constexpr int kEmailsPerRecipient = 2;

    // An identity call from the loopback address 127.0.0.`source`: its status and body.
    std::pair<int, QByteArray> identityCall(int source, const QByteArray &operation, const QByteArray &body) {
        RawPeer peer;
        if (!peer.open(m_throttled.port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(source))))
            return {0, {}};
        peer.send("POST /identitytoolkit.googleapis.com/v1/accounts:" + operation +
                  "?key=test HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const QByteArray response = peer.readResponse();
        // The body is everything after the blank line, so the JSON error can be read.
        return {statusOf(response), response.mid(response.indexOf("\r\n\r\n") + 4)};
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        QVERIFY(m_throttled.start(
            {},
            {QStringLiteral("ZELVORA_SERVER_MAX_SIGN_UPS_PER_MINUTE=%1").arg(kSignUps),
             QStringLiteral("ZELVORA_SERVER_MAX_SIGN_IN_EMAILS_PER_HOUR=%1").arg(kEmailsPerClient),
             QStringLiteral("ZELVORA_SERVER_MAX_SIGN_IN_EMAILS_PER_RECIPIENT=%1").arg(kEmailsPerRecipient)}));
        QVERIFY(
            m_proxied.start({}, {QStringLiteral("ZELVORA_SERVER_MAX_SIGN_UPS_PER_MINUTE=%1").arg(kSignUps),
                                 QStringLiteral("ZELVORA_SERVER_TRUSTED_PROXIES=127.0.0.5")}));
    }

    // Behind a trusted proxy each client has its own allowance (the proxy's last X-Forwarded-For
    // entry, which a client can't forge), and a client from outside is not loopback for the
    // development calls. Other peers' X-Forwarded-For counts for nothing.
    void clientsBehindATrustedProxyAreTheirOwn() {
        // The text after the space is the request body, here an empty JSON object.
        const QByteArray signUp = "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=t {}";
        const QByteArray advance = R"(/dev/clock/advance {"seconds":1})";
        // Through the proxy, the client is the X-Forwarded-For entry 198.51.100.7. Its three
        // sign-ups are served and the fourth is refused.
        for (int i = 0; i < kSignUps; ++i)
            QCOMPARE(proxiedCall(5, "198.51.100.7", signUp), 200);
        QCOMPARE(proxiedCall(5, "198.51.100.7", signUp), 400);
        // Only the last entry counts. With "…7, …8" the client is the fresh …8 and is served. With
        // "…8, …7" it is the spent …7 and is refused.
        QCOMPARE(proxiedCall(5, "198.51.100.7, 198.51.100.8", signUp), 200);
        QCOMPARE(proxiedCall(5, "198.51.100.8, 198.51.100.7", signUp), 400);
        // Development calls answer 404 to a client outside loopback, and 200 when the forwarded
        // client is 127.0.0.1.
        QCOMPARE(proxiedCall(5, "198.51.100.7", advance), 404);
        QCOMPARE(proxiedCall(5, "127.0.0.1", advance), 200);
        QCOMPARE(proxiedCall(6, "198.51.100.9", advance), 200);
        for (int i = 0; i < kSignUps; ++i)
            QCOMPARE(proxiedCall(6, QByteArray("198.51.100.1") + QByteArray::number(i), signUp), 200);
        QCOMPARE(proxiedCall(6, "198.51.100.20", signUp), 400);
    }

    // Each row spends one throttle from fresh loopback addresses (the row's own) and recipients:
    // the calls up to the limit are served, the next is refused, and a call outside the throttled
    // key (another client address, or another recipient) is still served.
    void identityCallsAreThrottled_data() {
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("perRecipient");
        QTest::addColumn<int>("firstSource");
        // The first sources 10, 20 and 30 keep each row's addresses apart on m_throttled, and they
        // also go into the e-mail addresses, so rows never share a recipient.
        QTest::newRow("sign-ups per address") << QByteArray("signUp") << kSignUps << false << 10;
        QTest::newRow("e-mails per address") << QByteArray("sendOobCode") << kEmailsPerClient << false << 20;
        QTest::newRow("e-mails per recipient")
            << QByteArray("sendOobCode") << kEmailsPerRecipient << true << 30;
    }
    void identityCallsAreThrottled() {
        QFETCH(QByteArray, operation);
        QFETCH(int, limit);
        QFETCH(bool, perRecipient);
        QFETCH(int, firstSource);
        const QString continueUrl = m_throttled.url(QStringLiteral("/auth/email-link")).toString();
        // Sign-ups need no recipient. An e-mail body names recipient
        // "r<recipient>-<firstSource>@example.com" and a continueUrl on m_throttled's own origin.
        const auto bodyFor = [&](int recipient) {
            if (operation == "signUp")
                return QByteArray(R"({"returnSecureToken":true})");
            const QString email = QStringLiteral("r%1-%2@example.com").arg(recipient).arg(firstSource);
            return QJsonDocument(QJsonObject{{"requestType", "EMAIL_SIGNIN"},
                                             {"email", email},
                                             {"continueUrl", continueUrl},
                                             {"canHandleCodeInApp", true}})
                .toJson(QJsonDocument::Compact);
        };
        // Throttled per recipient: one recipient, a new address each time; else one address.
        const auto call = [&](int i) {
            // Per recipient, the address moves (firstSource + i) and the recipient stays r0.
            // Otherwise the address stays and the recipient changes with each call.
            return perRecipient ? identityCall(firstSource + i, operation, bodyFor(0))
                                : identityCall(firstSource, operation, bodyFor(i));
        };
        for (int i = 0; i < limit; ++i) {
            const auto [status, body] = call(i);
            QVERIFY2(status == 200, body.constData());
        }
        const auto [status, body] = call(limit);
        QCOMPARE(status, 400);
        QCOMPARE(QJsonDocument::fromJson(body)["error"]["message"].toString(),
                 QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));
        // Example, "e-mails per recipient": sources 30 and 31 are served, 32 is refused, then
        // source 33 with recipient r1 is served. Per address, the second key is source firstSource
        // + 1.
        const auto [otherStatus, otherBody] =
            perRecipient ? identityCall(firstSource + limit + 1, operation, bodyFor(1))
                         : identityCall(firstSource + 1, operation, bodyFor(limit + 1));
        QVERIFY2(otherStatus == 200, otherBody.constData());
    }

    void deletedAccountLosesAccessAtOnce() {
        Member member = signUp(m_server);
        QVERIFY(!member.authKey.isEmpty());
        QCOMPARE(statusOfCall(member.client->user.getCurrentUser()), 200);
        StreamProbe stream(m_server);
        QVERIFY(stream.connectAndPing());
        QCOMPARE(stream.open(member.bearer()), QStringLiteral("success"));

        // Deletes the account through the identity endpoint using the member's still-valid
        // idToken.
        const HttpReply deleted =
            m_server.post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:delete?key=test"),
                          QJsonDocument(QJsonObject{{"idToken", member.idToken}}).toJson());
        QCOMPARE(deleted.status, 200);

        // The app key, the unexpired identity token and the open stream all stop counting.
        QCOMPARE(statusOfCall(member.client->user.getCurrentUser()), 401);
        QCOMPARE(statusOfCall(member.client->auth.signInWithFirebaseIdToken(member.idToken)), 401);
        // The open stream must be dropped by the server within five seconds, not only refused on
        // its next call.
        QTRY_VERIFY_WITH_TIMEOUT(!stream.isConnected(), 5000);
        const QByteArray upload = "POST /v0/b/zelvora.appspot.com/o?name=uploads%2Fafter.png HTTP/1.1\r\n"
                                  "Host: a\r\nAuthorization: Firebase " +
                                  member.idToken.toUtf8() +
                                  "\r\nContent-Type: image/png\r\nContent-Length: 3\r\n\r\npng";
        // A storage upload carrying the deleted account's token is also refused with 401.
        QCOMPARE(raw(upload), 401);
    }

    void joinCodesCantBeGuessed() {
        Member owner = signUp(m_server), stranger = signUp(m_server), friendOnSameAddress = signUp(m_server);
        const Group group = sync(owner.client->group.createGroup(QStringLiteral("Guess me")));
        // Any code other than the group's own will do. The conditional only keeps the two apart.
        const qint64 wrong = group.code == 123456789012 ? 123456789013 : 123456789012;
        // Ten wrong codes use up the stranger's attempts, each answered with the ordinary
        // not-found message.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(refusalOf(stranger.client->group.joinGroup(wrong)),
                     QStringLiteral("No group has this code."));
        // Out of attempts: even the right code is refused, with a reason.
        QVERIFY(
            refusalOf(stranger.client->group.joinGroup(group.code)).startsWith(QLatin1String("Too many")));
        // Someone else on the same address keeps their own allowance.
        QCOMPARE(statusOfCall(friendOnSameAddress.client->group.joinGroup(group.code)), 200);
        // The window moves on.
        advanceClock(m_server, 16 * 60);
        QCOMPARE(statusOfCall(stranger.client->group.joinGroup(group.code)), 200);
    }

    void developmentCallsComeOnlyFromThisMachinesTools_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray json = "Content-Type: application/json\r\n";
        // With JSON and no foreign Origin the advance is served. Plain text or form content, or a
        // foreign Origin, gets 404, as if the route did not exist.
        QTest::newRow("json, no origin") << json << QByteArray(R"({"seconds":1})") << 200;
        QTest::newRow("json, loopback origin") << json + "Origin: http://localhost:3000\r\n"
                                               << QByteArray(R"({"seconds":1})") << 200;
        QTest::newRow("plain text") << QByteArray("Content-Type: text/plain\r\n")
                                    << QByteArray(R"({"seconds":1})") << 404;
        QTest::newRow("form") << QByteArray("Content-Type: application/x-www-form-urlencoded\r\n")
                              << QByteArray(R"({"seconds":1})") << 404;
        QTest::newRow("foreign origin") << json + "Origin: https://evil.example\r\n"
                                        << QByteArray(R"({"seconds":1})") << 404;
        // Values that aren't a sane positive advance are refused with 400. 347155200 s is 4018
        // days, about eleven years.
        QTest::newRow("huge advance") << json << QByteArray(R"({"seconds":1e300})") << 400;
        QTest::newRow("eleven years") << json << QByteArray(R"({"seconds":347155200})") << 400;
        QTest::newRow("negative") << json << QByteArray(R"({"seconds":-5})") << 400;
    }
    void developmentCallsComeOnlyFromThisMachinesTools() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Content-Length is computed from the row's body, so each row differs only in headers and
        // body.
        QCOMPARE(raw("POST /dev/clock/advance HTTP/1.1\r\nHost: a\r\n" + headers +
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body),
                 status);
    }

    void namesThatShowNothingAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // Visible text, emoji included, is accepted. Names made only of NUL, control, zero-width
        // or direction characters are refused.
        QTest::newRow("plain") << QStringLiteral("Friday crew") << true;
        QTest::newRow("emoji") << QStringLiteral("\U0001F389") << true;
        QTest::newRow("NUL") << QStringLiteral(u"\u0000\u0000") << false;
        QTest::newRow("controls") << QStringLiteral(u"\u0001\u0007\u001b") << false;
        QTest::newRow("zero-width") << QStringLiteral(u"\u200b\u200c\u200d\u2060") << false;
        QTest::newRow("direction marks") << QStringLiteral(u"\u202e\u200f") << false;
    }
    void namesThatShowNothingAreRefused() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // Each row signs up a new member, so rows never share an account's groups.
        Member member = signUp(m_server);
        QCOMPARE(statusOfCall(member.client->group.createGroup(name)), accepted ? 200 : 400);
    }

    void placeSearchRefusesNonNumbers() {
        const QString search =
            QStringLiteral("/search/searchbox/v1/forward?q=prague&access_token=t&proximity=");
        // A numeric proximity is served. The words nan and inf are refused even though they parse
        // as floating-point values.
        QCOMPARE(m_server.get(search + QStringLiteral("14.4,50.1")).status, 200);
        QCOMPARE(m_server.get(search + QStringLiteral("nan,nan")).status, 400);
        QCOMPARE(m_server.get(search + QStringLiteral("inf,1")).status, 400);
    }

    void signInLinksLeadOnlyToThisOrigin_data() {
        QTest::addColumn<QString>("continueUrl");
        QTest::addColumn<int>("status");
        QTest::newRow("this origin") << m_server.url(QStringLiteral("/auth/email-link")).toString() << 200;
        // Only the server's own origin is accepted. Another port on the same host, the name
        // localhost or a foreign host each get 400.
        QTest::newRow("another local port") << QStringLiteral("http://127.0.0.1:1/steal") << 400;
        QTest::newRow("localhost") << QStringLiteral("http://localhost:9/steal") << 400;
        QTest::newRow("elsewhere") << QStringLiteral("https://evil.example/steal") << 400;
    }
    void signInLinksLeadOnlyToThisOrigin() {
        QFETCH(QString, continueUrl);
        QFETCH(int, status);
        const QJsonObject body{{"requestType", "EMAIL_SIGNIN"},
                               {"email", "someone@example.com"},
                               {"canHandleCodeInApp", true},
                               {"continueUrl", continueUrl}};
        QCOMPARE(m_server
                     .post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:sendOobCode?key=test"),
                           QJsonDocument(body).toJson())
                     .status,
                 status);
    }
};

QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_server_abuse.moc"
