// The RPC client against a real HTTP peer on loopback: the bytes and headers the peer
// receives, how results are read, and every failure kind.

#include "awaittask.h"
#include "client.h"
#include "fixtures.h"
#include "samples.h"
#include "scriptedhttppeer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <functional>

using namespace zelvora;
using namespace std::chrono_literals;
using Action = ScriptedHttpPeer::Action;

namespace {

/// An auth-key source whose answer the test sets.
class FixedKeySource : public AuthKeySource {
public:
    std::optional<QString> value;
    // value is read at each call, so changing it between awaits changes the header of the next
    // request only.
    QCoro::Task<std::optional<QString>> authHeaderValue() override { co_return value; }
};

/// One endpoint call with its result dropped.
using Call = std::function<QCoro::Task<void>(Client &)>;

// Awaits the typed task and drops its value, so endpoints of every result type fit the one Call
// signature; an exception from the task still propagates to the caller.
template <class T> QCoro::Task<void> discard(QCoro::Task<T> task) {
    co_await task;
}

// An unknown class name aborts the run with qFatal rather than returning an empty body.
QByteArray sample(std::string_view className) {
    for (const auto &s : samples::kRecords)
        if (s.className == className)
            return QByteArray(s.json.data(), qsizetype(s.json.size()));
    qFatal("no sample");
}

/// Lets late network events (a resent request, say) arrive before counting.
void settle() {
    // Processes events for 150 ms, so any second request the client might send after the result
    // would already be recorded when requests() is counted.
    QTest::qWait(150);
}

} // namespace

// Lets a Call be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Call)

class TestClient : public QObject {
    Q_OBJECT
private slots:
    void requestOnTheWire_data();
    void requestOnTheWire();
    void baseUrl_data();
    void baseUrl();
    void authorization();
    void results();
    void failures_data();
    void failures();
    void transportFailures_data();
    void transportFailures();
    void refusedConnection();
    void overlappingCalls();
};

// What the peer receives: path, exact body bytes (argument order, nulls kept, compact UTF-8),
// content type and length; and that the answer is read as the call's result.
void TestClient::requestOnTheWire_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    // One encoded fixture group is the answer for every row whose call returns a group.
    const QByteArray group = fixtures::group().toJson();
    // Only three arguments are passed, yet four are sent: the omitted notifyActorOnSuccess and the
    // explicit nullopt both appear as JSON null instead of being left out, and "method" comes
    // last.
    QTest::newRow("group.setDelayStatus keeps nulls")
        << Call([](Client &c) { return discard(c.group.setDelayStatus(21, -5, std::nullopt)); })
        << QByteArray("/api/group")
        << QByteArray(
               R"({"hopSessionId":21,"delayMinutes":-5,"copiedFromGroupUserId":null,"notifyActorOnSuccess":null,"method":"setDelayStatus"})")
        << group;
    QTest::newRow("group.createNewHopSession: instant, UTF-8, doubles")
        << Call([](Client &c) {
               // 250 microseconds are written as ".000250Z", six fraction digits. The agenda's
               // typographic quotes and emoji arrive as raw UTF-8 with only the newline escaped,
               // and 50.0 keeps its ".0".
               return discard(c.group.createNewHopSession(1, makeInstant(2024, 5, 17, 18, 30, 0, 250),
                                                          QStringLiteral("Pivo „U tygra“ 🍺\n"), true,
                                                          std::nullopt, 50.0, 14.25));
           })
        << QByteArray("/api/group")
        << QByteArray(
               R"({"groupId":1,"proposedTime":"2024-05-17T18:30:00.000250Z","agenda":"Pivo „U tygra“ 🍺\n","isIrl":true,"gameCoverAsset":null,"destinationLatitude":50.0,"destinationLongitude":14.25,"method":"createNewHopSession"})")
        << group;
    QTest::newRow("group.updateGroupUserLocation")
        << Call([](Client &c) {
               return discard(c.group.updateGroupUserLocation(1, false, std::nullopt, std::nullopt));
           })
        << QByteArray("/api/group")
        << QByteArray(
               R"({"groupId":1,"isLocationSharingEnabled":false,"latitude":null,"longitude":null,"method":"updateGroupUserLocation"})")
        << group;
    // The answer is a bare JSON true, and disconnectAfterPlayback is sent as true even though the
    // call does not pass it.
    QTest::newRow("group.requestOutroPlayback")
        << Call([](Client &c) { return discard(c.group.requestOutroPlayback(21)); })
        << QByteArray("/api/group")
        << QByteArray(R"({"hopSessionId":21,"disconnectAfterPlayback":true,"method":"requestOutroPlayback"})")
        << QByteArray("true");
    QTest::newRow("group.getGroups without arguments")
        << Call([](Client &c) { return discard(c.group.getGroups()); }) << QByteArray("/api/group")
        << QByteArray(R"({"method":"getGroups"})") << QByteArray("[]");
    QTest::newRow("user.createUserSound: duration in ms")
        << Call([](Client &c) {
               // Duration(1'900'000) microseconds goes out as 1900 milliseconds.
               return discard(c.user.createUserSound(QStringLiteral("Intro"),
                                                     QStringLiteral("https://cdn.example/i.mp3"),
                                                     Duration(1'900'000), 4096));
           })
        << QByteArray("/api/user")
        << QByteArray("{\"name\":\"Intro\",\"audioUrl\":\"https://cdn.example/"
                      "i.mp3\",\"duration\":1900,\"fileSizeBytes\":4096,\"method\":\"createUserSound\"}")
        << sample("UserSound");
    QTest::newRow("user.changeIntroSoundUrl null")
        << Call([](Client &c) { return discard(c.user.changeIntroSoundUrl(std::nullopt)); })
        << QByteArray("/api/user") << QByteArray(R"({"audioUrl":null,"method":"changeIntroSoundUrl"})")
        << sample("User");
    QTest::newRow("user.getCalendarFeed")
        << Call([](Client &c) { return discard(c.user.getCalendarFeed()); }) << QByteArray("/api/user")
        << QByteArray(R"({"method":"getCalendarFeed"})") << sample("CalendarFeed");
    QTest::newRow("user.rotateCalendarFeed")
        << Call([](Client &c) { return discard(c.user.rotateCalendarFeed()); }) << QByteArray("/api/user")
        << QByteArray(R"({"method":"rotateCalendarFeed"})") << sample("CalendarFeed");
    QTest::newRow("auth.signInWithFirebaseIdToken")
        << Call([](Client &c) {
               return discard(c.auth.signInWithFirebaseIdToken(QStringLiteral("id-token")));
           })
        << QByteArray("/api/auth")
        << QByteArray(R"({"firebaseIdToken":"id-token","method":"signInWithFirebaseIdToken"})")
        << sample("AuthSessionResult");
    QTest::newRow("discord.getGateStatus")
        << Call([](Client &c) { return discard(c.discord.getGateStatus()); }) << QByteArray("/api/discord")
        << QByteArray(R"({"method":"getGateStatus"})") << sample("DiscordGateStatus");
    QTest::newRow("versionControl.checkVersionAllowed")
        << Call([](Client &c) {
               return discard(c.versionControl.checkVersionAllowed(QStringLiteral("1.4.0")));
           })
        << QByteArray("/api/versionControl")
        << QByteArray(R"({"version":"1.4.0","method":"checkVersionAllowed"})") << QByteArray("false");
}

void TestClient::requestOnTheWire() {
    QFETCH(Call, call);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    ScriptedHttpPeer peer;
    peer.answer(200, answer);
    // The base ends in "/api", so each endpoint name is appended as "/api/<endpoint>"; with no key
    // source, no authorization header may be sent.
    Client client(peer.url(QStringLiteral("/api")), nullptr);
    awaitTask(call(client));
    // settle before counting, so a late second request would make the count 2 and fail the check.
    settle();
    QCOMPARE(peer.requests().size(), 1);
    const auto &request = peer.requests().first();
    QCOMPARE(request.requestLine(), "POST " + path + " HTTP/1.1");
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("content-type"), std::optional<QByteArray>("application/json; charset=utf-8"));
    // content-length has to equal the body's byte count, which differs from its character count in
    // the UTF-8 row.
    QCOMPARE(request.header("content-length"), std::optional<QByteArray>(QByteArray::number(body.size())));
    QVERIFY(!request.header("authorization"));
}

void TestClient::baseUrl_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("origin without slash") << "" << QByteArray("/group");
    QTest::newRow("origin with slash") << "/" << QByteArray("/group");
    QTest::newRow("path without slash") << "/rpc/v1" << QByteArray("/rpc/v1/group");
    QTest::newRow("path with slash") << "/rpc/v1/" << QByteArray("/rpc/v1/group");
}

void TestClient::baseUrl() {
    QFETCH(QString, suffix);
    QFETCH(QByteArray, path);
    ScriptedHttpPeer peer;
    peer.answer(200, "[]");
    Client client(peer.url(suffix), nullptr);
    // The base URL is kept with a trailing slash whether or not one was given, so the endpoint is
    // joined with exactly one: "/rpc/v1" and "/rpc/v1/" both give "/rpc/v1/group".
    QVERIFY(client.baseUrl().endsWith(u'/'));
    awaitTask(client.group.getGroups());
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(peer.requests().first().requestLine(), "POST " + path + " HTTP/1.1");
}

// "authorization" is sent only when the source gives a value, and the source is asked on
// every call (a key saved or cleared counts from the next call).
void TestClient::authorization() {
    ScriptedHttpPeer peer;
    // Four answers for four calls. Each call is awaited before the next starts, so requests land
    // in call order.
    for (int i = 0; i < 4; ++i)
        peer.answer(200, "[]");
    FixedKeySource keys;
    Client withSource(peer.url(), &keys);
    Client withoutSource(peer.url(), nullptr);
    awaitTask(withSource.group.getGroups());
    keys.value = QStringLiteral("Bearer k-123");
    awaitTask(withSource.group.getGroups());
    keys.value.reset();
    awaitTask(withSource.group.getGroups());
    // A client with no source never sends the header, whatever the other client's source holds.
    awaitTask(withoutSource.group.getGroups());
    const auto &requests = peer.requests();
    QCOMPARE(requests.size(), 4);
    QVERIFY(!requests[0].header("authorization"));
    QCOMPARE(requests[1].header("authorization"), std::optional<QByteArray>("Bearer k-123"));
    QVERIFY(!requests[2].header("authorization"));
    QVERIFY(!requests[3].header("authorization"));
}

void TestClient::results() {
    ScriptedHttpPeer peer;
    Client client(peer.url(), nullptr);
    const Group g = fixtures::group();
    // The array is built from two encoded groups. Equality of the first decoded group with g
    // checks a full round trip, microseconds included.
    peer.answer(200, '[' + g.toJson() + ',' + fixtures::group(2).toJson() + ']');
    const QList<Group> groups = awaitTask(client.group.getGroups());
    QCOMPARE(groups.size(), 2);
    QVERIFY(groups[0] == g);

    // leaveGroup's result is optional: "null" gives an empty result, and an encoded group gives
    // that group back.
    peer.answer(200, "null");
    QVERIFY(!awaitTask(client.group.leaveGroup(1)));
    peer.answer(200, g.toJson());
    QVERIFY(awaitTask(client.group.leaveGroup(1)) == g);

    peer.answer(200, "[11,12]");
    QCOMPARE(awaitTask(client.group.getCurrentHopMutedGroupUserIds(21)), (QList<qint64>{11, 12}));
    // Whitespace around a bare JSON value is accepted.
    peer.answer(200, " true ");
    QVERIFY(awaitTask(client.user.isVoiceCuePlaybackEnabled()));

    // A void result ignores whatever body comes with the 200.
    peer.answer(200, "not JSON at all \xff");
    awaitTask(client.group.deleteGroup(1));
    peer.answer(200, "");
    awaitTask(client.user.deleteUserSound(61));
    // Seven awaited calls, seven recorded requests.
    QCOMPARE(peer.requests().size(), 7);
}

// Non-200 answers and undecodable results. Each fails exactly as listed, and the peer sees
// exactly one request (no retry).
void TestClient::failures_data() {
    // 400 becomes "Bad request", followed by ": <body>" when there is a body. 401, 403 and 404 get
    // fixed texts that drop any body, and so does 500 in the row below. Any other status, 201 and
    // 302 included, becomes "Unknown error, data: " followed by the body, even when it is empty.
    // code is the expected statusCode, and rows that are not server errors carry 0 there.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    const QByteArray refusal(
        R"({"className":"OperationNotAllowedException","data":{"message":"Hop already ended"}})");
    // A server row expects a ServerCallException whose statusCode equals the HTTP status.
    auto server = [](const char *name, int status, const QByteArray &body, const QString &message) {
        QTest::newRow(name) << status << body << "server" << message << status;
    };
    server("400 without body", 400, "", "Bad request");
    server("400 with body", 400, "hopSessionId missing", "Bad request: hopSessionId missing");
    server("400 with a JSON body that is no envelope", 400, R"({"error":"x"})",
           R"(Bad request: {"error":"x"})");
    server("401", 401, "", "Unauthorized");
    server("401 with body", 401, "expired", "Unauthorized");
    server("403", 403, "", "Forbidden");
    server("404", 404, "nothing here", "Not found");
    server("500 with empty body", 500, "", "Internal server error");
    server("418", 418, "I'm a teapot", "Unknown error, data: I'm a teapot");
    server("503 without body", 503, "", "Unknown error, data: ");
    server("201 is not 200", 201, "{}", "Unknown error, data: {}");
    server("302 is not followed", 302, "", "Unknown error, data: ");
    // An envelope counts as a refusal only when its className is OperationNotAllowedException and
    // its data carries a message; otherwise the usual status text applies.
    server("403 with an envelope of another class", 403,
           R"({"className":"User","data":)" + sample("User") + '}', "Forbidden");
    server("403 with a broken refusal", 403, R"({"className":"OperationNotAllowedException","data":{}})",
           "Forbidden");
    // A well-formed refusal envelope wins over the status, whether it is 400, 403 or 500.
    QTest::newRow("403 refusal") << 403 << refusal << "refusal"
                                 << "Hop already ended" << 0;
    QTest::newRow("400 refusal") << 400 << refusal << "refusal"
                                 << "Hop already ended" << 0;
    // Member order does not matter, and neither does an extra "__className__" inside data.
    QTest::newRow("500 refusal with members reordered")
        << 500
        << QByteArray(
               R"({"data":{"message":"Not your hop","__className__":"OperationNotAllowedException"},"className":"OperationNotAllowedException"})")
        << "refusal"
        << "Not your hop" << 0;
    // Every decoding row answers 200; their message and code columns are not read.
    auto decoding = [](const char *name, const QByteArray &body) {
        QTest::newRow(name) << 200 << body << "decoding" << QString() << 0;
    };
    decoding("200 not JSON", "<html>oops</html>");
    decoding("200 empty", "");
    // null is refused here because getGroup's result is not optional, unlike leaveGroup's in
    // results().
    decoding("200 null for a non-null result", "null");
    decoding("200 wrong shape", "[1]");
    decoding("200 another record", sample("User"));
    decoding("200 invalid UTF-8", "{\"name\":\"\xc3\x28\"}");
    // Dropping the last byte leaves the JSON unterminated.
    decoding("200 truncated", fixtures::group().toJson().chopped(1));
}

void TestClient::failures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, code);
    ScriptedHttpPeer peer;
    peer.answer(status, body);
    Client client(peer.url(), nullptr);
    // The kind column says which exception has to come. An exception caught by the wrong handler
    // fails the compare inside it, and one of any other type escapes and fails the test.
    try {
        awaitTask(client.group.getGroup(1));
        QFAIL("the call succeeded");
    } catch (const ServerCallException &e) {
        QCOMPARE(QStringLiteral("server"), kind);
        QCOMPARE(e.message(), message);
        QCOMPARE(e.statusCode(), code);
    } catch (const OperationNotAllowedException &e) {
        QCOMPARE(QStringLiteral("refusal"), kind);
        QCOMPARE(e.message, message);
    } catch (const DecodingException &e) {
        QVERIFY2(kind == QLatin1String("decoding"), qPrintable(e.toString()));
    }
    settle();
    QCOMPARE(peer.requests().size(), 1);
}

// A peer that never answers, or that goes away: timeout, or socket failure with code -1;
// never a second attempt.
void TestClient::transportFailures_data() {
    // Kept as int and cast back below, so Action needs no metatype declaration.
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("timeout");
    QTest::newRow("silent peer") << int(Action::Silent) << true;
    QTest::newRow("connection dropped after the request") << int(Action::Drop) << false;
    QTest::newRow("connection dropped in the body") << int(Action::DropMidBody) << false;
}

void TestClient::transportFailures() {
    QFETCH(int, action);
    QFETCH(bool, timeout);
    ScriptedHttpPeer peer;
    // Only the first request gets the failing action. The queued second answer would succeed, so a
    // second attempt would make the call pass and push the count below to 2.
    peer.enqueue({200, fixtures::group().toJson(), Action(action)});
    peer.answer(200, fixtures::group().toJson()); // what a second attempt would get
    // The two deadlines differ by more than tenfold, so the elapsed time shows which one fired.
    Client client(peer.url(), nullptr, nullptr, ClientTimeouts{.connection = 5s, .response = 300ms});
    QElapsedTimer clock;
    clock.start();
    try {
        awaitTask(client.group.getGroup(1));
        QFAIL("the call succeeded");
    } catch (const TimeoutException &) {
        QVERIFY(timeout);
        // The response deadline applies once the request is out, not the connection deadline.
        QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 3000,
                 qPrintable(QString::number(clock.elapsed())));
    } catch (const ServerCallException &e) {
        // Drops surface as a ServerCallException with statusCode -1 and a non-blank message, never
        // as a timeout.
        QVERIFY2(!timeout, qPrintable(e.toString()));
        QCOMPARE(e.statusCode(), -1);
        QVERIFY(!e.message().trimmed().isEmpty());
    }
    settle();
    QCOMPARE(peer.requests().size(), 1);
}

void TestClient::refusedConnection() {
    // Listening and then closing gives a loopback port that had no other owner a moment ago and
    // now has no listener, so the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    Client client(QStringLiteral("http://127.0.0.1:%1").arg(port), nullptr);
    try {
        awaitTask(client.discord.startLinkFlow());
        QFAIL("the call succeeded");
    } catch (const ServerCallException &e) {
        QCOMPARE(e.statusCode(), -1);
        // toString ends with the status code part, here -1.
        QVERIFY(e.toString().endsWith(QLatin1String(", statusCode = -1")));
    }
}

// Calls may overlap; each gets its own answer.
void TestClient::overlappingCalls() {
    ScriptedHttpPeer peer;
    peer.answer(200, "true");
    peer.answer(200, "false");
    Client client(peer.url(), nullptr);
    // Both tasks exist before either is awaited, and the peer answers in arrival order: true, then
    // false.
    auto first = client.versionControl.checkVersionAllowed(QStringLiteral("1"));
    auto second = client.versionControl.checkVersionAllowed(QStringLiteral("2"));
    const bool a = awaitTask(std::move(first));
    const bool b = awaitTask(std::move(second));
    QCOMPARE(peer.requests().size(), 2);
    // The test does not assume which request left first. The call whose body holds "1" must get
    // true exactly when its request reached the peer first, and the two results must differ.
    QCOMPARE(a ? 1 : 0, peer.requests()[0].body.contains("\"1\"") ? 1 : 0);
    QCOMPARE(a != b, true);
}

// QTEST_GUILESS_MAIN runs under a QCoreApplication; the sockets need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
