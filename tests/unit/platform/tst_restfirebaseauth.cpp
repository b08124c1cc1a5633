/*
 * Tests RestFirebaseAuth, a REST client for an identity service, against ScriptedHttpPeer. The
 * peer's handler routes each request by the last segment of its path, such as accounts:lookup or
 * token, to a per-operation queue of scripted answers. A test therefore scripts each operation on
 * its own and can read back every request sent. A MemorySecureKeyStore holds the persisted session
 * and a ManualClock controls token expiry, both reset for each test. The tests trace sign-in,
 * restore, token renewal, forced sign-out, anonymity rules, linking, unlinking, deletion, and
 * failures of the store or the network.
 */
#include "awaittask.h"
#include "platform/firebaseauthexception.h"
#include "platform/restfirebaseauth.h"
#include "platform/securekeystore.h"
#include "scriptedhttppeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace zelvora::platform;
using namespace std::chrono_literals;

namespace {

// The secure-store key for the persisted session; its presence in m_store tells whether a session
// is kept.
const QString PersistKey = QStringLiteral("firebase_session");

QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// expiresIn is a string of seconds; the renewal test's clock advance is measured against this
// 3600.
QByteArray tokenResponse(const QString &uid, const QString &idToken, const QString &refreshToken) {
    return json(
        {{"localId", uid}, {"idToken", idToken}, {"refreshToken", refreshToken}, {"expiresIn", "3600"}});
}

// Each provider becomes a providerUserInfo entry carrying the e-mail; passwordHash is added only
// when non-empty, a difference the anonymity test relies on.
QByteArray lookupResponse(const QString &uid, const QString &email = {}, const QString &passwordHash = {},
                          const QStringList &providers = {}) {
    QJsonArray infos;
    for (const QString &provider : providers) {
        infos.append(QJsonObject{{"providerId", provider}, {"rawId", email}, {"email", email}});
    }
    QJsonObject user{{"localId", uid}, {"email", email}, {"providerUserInfo", infos}};
    if (!passwordHash.isEmpty()) {
        user.insert("passwordHash", passwordHash);
    }
    return json({{"users", QJsonArray{user}}});
}

// Every error uses status code 400, so the client must derive its own codes from the message text.
QByteArray errorBody(const char *message) {
    return json({{"error", QJsonObject{{"code", 400}, {"message", message}}}});
}

// A body that is not JSON gives an empty object, so a comparison against expected fields fails
// instead of crashing.
QJsonObject bodyOf(const ScriptedHttpPeer::Request &request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// The REST client against a scripted peer: what it sends, how it reads answers, how it
// keeps, renews and drops the session.
class TestRestFirebaseAuth : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpPeer> m_peer;
    // Answers per operation ("accounts:signUp", "token", ...), taken in order.
    QHash<QByteArray, QList<ScriptedHttpPeer::Response>> m_script;
    MemorySecureKeyStore m_store;
    // A fixed start time; the client reads time from this clock, so tests move past expiry by
    // advancing it instead of waiting.
    ManualClock m_clock{Clock::TimePoint(std::chrono::seconds(1'700'000'000))};
    QNetworkAccessManager m_network;

    void script(const QByteArray &operation, int status, const QByteArray &body) {
        m_script[operation].append(ScriptedHttpPeer::Response{status, body});
    }

    // Both service URLs sit below path segments on the peer, one with a trailing slash and one
    // without; requests are expected at .../v1/... under each.
    FirebaseAuthConfig config() const {
        FirebaseAuthConfig config;
        config.apiKey = QStringLiteral("test-key");
        config.identityToolkitUrl = QUrl(m_peer->url() + "/identitytoolkit.googleapis.com");
        config.secureTokenUrl = QUrl(m_peer->url() + "/securetoken.googleapis.com/");
        config.persistenceKey = PersistKey;
        return config;
    }

    std::unique_ptr<RestFirebaseAuth> makeAuth() {
        return std::make_unique<RestFirebaseAuth>(config(), m_store, m_clock, &m_network);
    }

    // Reduces each recorded request to the last segment of its path:
    // /identitytoolkit.googleapis.com/v1/accounts:lookup gives accounts:lookup.
    QList<QByteArray> operations() const {
        QList<QByteArray> result;
        for (const auto &request : m_peer->requests()) {
            result.append(request.path().mid(request.path().lastIndexOf('/') + 1));
        }
        return result;
    }

    // Signs in anonymously as "anon-uid" with tokens id-1 / refresh-1.
    std::unique_ptr<RestFirebaseAuth> signedInAnonymously() {
        auto auth = makeAuth();
        script("accounts:signUp", 200, tokenResponse("anon-uid", "id-1", "refresh-1"));
        script("accounts:lookup", 200, lookupResponse("anon-uid"));
        awaitTask(auth->signInAnonymously());
        // Clearing here leaves only the calling test's own traffic in requests() and
        // lastRequest().
        m_peer->clear();
        return auth;
    }

private Q_SLOTS:
    // A fresh peer per test; any operation whose queue is empty gets a 500 UNSCRIPTED error, so an
    // unexpected or extra call fails the operation that made it.
    void init() {
        m_peer = std::make_unique<ScriptedHttpPeer>();
        m_script.clear();
        m_store = MemorySecureKeyStore();
        // The clock is reset because tests advance it.
        m_clock.set(Clock::TimePoint(std::chrono::seconds(1'700'000'000)));
        m_peer->setHandler([this](const ScriptedHttpPeer::Request &request) {
            const QByteArray operation = request.path().mid(request.path().lastIndexOf('/') + 1);
            if (m_script.value(operation).isEmpty()) {
                return ScriptedHttpPeer::Response{500, errorBody("UNSCRIPTED")};
            }
            return m_script[operation].takeFirst();
        });
    }

    void anonymousSignInSendsProtocolAndPersists() {
        auto auth = makeAuth();
        QSignalSpy authState(auth.get(), &FirebaseAuth::authStateChanged);
        script("accounts:signUp", 200, tokenResponse("anon-uid", "id-1", "refresh-1"));
        script("accounts:lookup", 200, lookupResponse("anon-uid"));

        const FirebaseUser user = awaitTask(auth->signInAnonymously());
        QCOMPARE(user.uid, QStringLiteral("anon-uid"));
        QVERIFY(user.isAnonymous);
        QCOMPARE(authState.count(), 1);

        const auto signUp = m_peer->requests().at(0);
        QCOMPARE(signUp.method, QByteArray("POST"));
        QCOMPARE(signUp.path(), QByteArray("/identitytoolkit.googleapis.com/v1/accounts:signUp"));
        QCOMPARE(signUp.query(), QByteArray("key=test-key"));
        QVERIFY(signUp.headers.value("content-type").startsWith("application/json"));
        // signUp sends only returnSecureToken, and the lookup that follows sends the ID token
        // signUp returned.
        QCOMPARE(bodyOf(signUp), QJsonObject({{"returnSecureToken", true}}));
        QCOMPARE(bodyOf(m_peer->requests().at(1)), QJsonObject({{"idToken", "id-1"}}));

        // The session lives in the secure store only, and a new process restores it offline.
        QVERIFY(m_store.values().value(PersistKey).contains(QStringLiteral("refresh-1")));
        m_peer->clear();
        // A second client on the same store restores the user from it: restore emits one state
        // change, and idToken(false) gives the stored id-1 without any request, as the clock has
        // not moved.
        auto restarted = makeAuth();
        QSignalSpy restoredState(restarted.get(), &FirebaseAuth::authStateChanged);
        awaitTask(restarted->restore());
        QCOMPARE(restarted->currentUser(), std::optional<FirebaseUser>(user));
        QCOMPARE(restoredState.count(), 1);
        QCOMPARE(awaitTask(restarted->idToken(false)), QStringLiteral("id-1"));
        QVERIFY(m_peer->requests().isEmpty());
    }

    void signInMethodsSendTheirFields_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("password") << "password" << QByteArray("accounts:signInWithPassword")
                                  << QJsonObject{{"email", "r@x.example"},
                                                 {"password", "pw"},
                                                 {"returnSecureToken", true}};
        QTest::newRow("custom token") << "custom" << QByteArray("accounts:signInWithCustomToken")
                                      << QJsonObject{{"token", "ct"}, {"returnSecureToken", true}};
        QTest::newRow("email link") << "link" << QByteArray("accounts:signInWithEmailLink")
                                    << QJsonObject{{"email", "r@x.example"},
                                                   {"oobCode", "OOB"},
                                                   {"returnSecureToken", true}};
    }

    void signInMethodsSendTheirFields() {
        QFETCH(QString, method);
        QFETCH(QByteArray, operation);
        QFETCH(QJsonObject, body);
        auto auth = makeAuth();
        script(operation, 200, tokenResponse("u1", "id-1", "refresh-1"));
        // The lookup reports a password hash and provider, so the user comes back not anonymous.
        script("accounts:lookup", 200, lookupResponse("u1", "r@x.example", "hash", {"password"}));
        // The client sends the link's oobCode, OOB, with the e-mail; the link's apiKey and mode
        // are not in the body.
        const QString link =
            QStringLiteral("https://h.example/action?apiKey=test-key&oobCode=OOB&mode=signIn");
        const FirebaseUser user =
            awaitTask(method == "password" ? auth->signInWithEmailAndPassword("r@x.example", "pw")
                      : method == "custom" ? auth->signInWithCustomToken("ct")
                                           : auth->signInWithEmailLink("r@x.example", link));
        QCOMPARE(bodyOf(m_peer->requests().at(0)), body);
        QCOMPARE(user.uid, QStringLiteral("u1"));
        QVERIFY(!user.isAnonymous);
        QCOMPARE(user.email, QStringLiteral("r@x.example"));
        QVERIFY(user.hasProvider(QStringLiteral("password")));
    }

    void failedSignInKeepsTheCurrentAccount() {
        auto auth = signedInAnonymously();
        QSignalSpy authState(auth.get(), &FirebaseAuth::authStateChanged);
        // INVALID_LOGIN_CREDENTIALS becomes invalid-credential, and the anonymous account stays
        // current with no state change.
        script("accounts:signInWithPassword", 400, errorBody("INVALID_LOGIN_CREDENTIALS"));
        const auto failure =
            taskFailure<FirebaseAuthException>(auth->signInWithEmailAndPassword("a@b.c", "x"));
        QVERIFY(failure);
        QCOMPARE(failure->code(), QStringLiteral("invalid-credential"));
        QCOMPARE(auth->currentUser()->uid, QStringLiteral("anon-uid"));
        QCOMPARE(authState.count(), 0);
    }

    // idToken(false) returns the held token while it is fresh and renews it only near expiry.
    void idTokenIsRenewedWhenExpiringOrForced() {
        auto auth = signedInAnonymously();
        QCOMPARE(awaitTask(auth->idToken(false)), QStringLiteral("id-1"));
        QVERIFY(m_peer->requests().isEmpty());

        m_clock.advance(3600s - 10s); // inside the renewal margin
        // 3590 s after sign-in, the id-1 token has 10 s left of its 3600.
        script("token", 200,
               json({{"access_token", "id-2"},
                     {"id_token", "id-2"},
                     {"refresh_token", "refresh/2+"},
                     {"expires_in", "3600"},
                     {"token_type", "Bearer"},
                     {"user_id", "anon-uid"}}));
        QCOMPARE(awaitTask(auth->idToken(false)), QStringLiteral("id-2"));
        const auto refresh = m_peer->lastRequest();
        QCOMPARE(refresh.path(), QByteArray("/securetoken.googleapis.com/v1/token"));
        QCOMPARE(refresh.query(), QByteArray("key=test-key"));
        QCOMPARE(refresh.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // Renewal posts a form, not JSON, carrying the stored refresh token.
        QCOMPARE(refresh.body, QByteArray("grant_type=refresh_token&refresh_token=refresh-1"));

        // The renewed refresh token is used next time, form-encoded, and persisted.
        script("token", 200,
               json({{"access_token", "id-3"},
                     {"refresh_token", "refresh-3"},
                     {"expires_in", "3600"},
                     {"user_id", "anon-uid"}}));
        // This answer has no id_token, yet id-3 is returned, so access_token alone is enough;
        // idToken(true) renews even though the token is fresh.
        QCOMPARE(awaitTask(auth->idToken(true)), QStringLiteral("id-3"));
        // refresh/2+ is form-encoded as refresh%2F2%2B.
        QCOMPARE(m_peer->lastRequest().body,
                 QByteArray("grant_type=refresh_token&refresh_token=refresh%2F2%2B"));
        QVERIFY(m_store.values().value(PersistKey).contains(QStringLiteral("refresh-3")));
    }

    void revokedOrDisabledAccountIsSignedOut_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("signedOut");
        // TOKEN_EXPIRED and USER_NOT_FOUND share user-token-expired; these four messages end the
        // session, while INVALID_GRANT_TYPE, returned as invalid-grant-type, keeps it.
        QTest::newRow("token expired") << QByteArray("TOKEN_EXPIRED") << "user-token-expired" << true;
        QTest::newRow("account deleted") << QByteArray("USER_NOT_FOUND") << "user-token-expired" << true;
        QTest::newRow("disabled") << QByteArray("USER_DISABLED") << "user-disabled" << true;
        QTest::newRow("refresh token refused")
            << QByteArray("INVALID_REFRESH_TOKEN") << "invalid-refresh-token" << true;
        QTest::newRow("other failure") << QByteArray("INVALID_GRANT_TYPE") << "invalid-grant-type" << false;
    }

    void revokedOrDisabledAccountIsSignedOut() {
        QFETCH(QByteArray, message);
        QFETCH(QString, code);
        QFETCH(bool, signedOut);
        auto auth = signedInAnonymously();
        QSignalSpy authState(auth.get(), &FirebaseAuth::authStateChanged);
        script("token", 400, errorBody(message.constData()));
        const auto failure = taskFailure<FirebaseAuthException>(auth->idToken(true));
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        // Signing out clears the user, deletes the persisted session and emits one state change;
        // otherwise none of the three happens.
        QCOMPARE(!auth->currentUser().has_value(), signedOut);
        QCOMPARE(m_store.values().contains(PersistKey), !signedOut);
        QCOMPARE(authState.count(), signedOut ? 1 : 0);
    }

    // A session the identity service no longer knows (its data was reset): the refused ID token
    // is renewed once; a refused refresh token ends the session instead of failing every start.
    void reloadWithARefusedIdTokenRenewsItOnce_data() {
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("renewed") << 200 << true;
        QTest::newRow("refresh token refused too") << 400 << false;
    }

    void reloadWithARefusedIdTokenRenewsItOnce() {
        QFETCH(int, tokenStatus);
        QFETCH(bool, signedIn);
        auto auth = signedInAnonymously();
        // Each operation has its own queue, so the first lookup is refused, the token call answers
        // as the row says, and the retried lookup gets the third answer.
        script("accounts:lookup", 400, errorBody("INVALID_ID_TOKEN"));
        script("token", tokenStatus,
               tokenStatus == 200 ? json({{"access_token", "id-9"},
                                          {"refresh_token", "refresh-9"},
                                          {"expires_in", "3600"},
                                          {"user_id", "anon-uid"}})
                                  : errorBody("INVALID_REFRESH_TOKEN"));
        script("accounts:lookup", 200, lookupResponse("anon-uid"));
        if (signedIn) {
            QCOMPARE(awaitTask(auth->reload()).uid, QStringLiteral("anon-uid"));
            // The retried lookup carries the renewed id-9.
            QCOMPARE(m_peer->lastRequest().body.contains("id-9"), true);
        } else {
            const auto failure = taskFailure<FirebaseAuthException>(auth->reload());
            QVERIFY(failure);
            // A refused refresh token ends the session: the user and the persisted key are both
            // gone.
            QCOMPARE(failure->code(), QStringLiteral("invalid-refresh-token"));
        }
        QCOMPARE(auth->currentUser().has_value(), signedIn);
        QCOMPARE(m_store.values().contains(PersistKey), signedIn);
    }

    void reloadDecidesAnonymity_data() {
        QTest::addColumn<QByteArray>("lookup");
        QTest::addColumn<bool>("anonymous");
        // An e-mail alone leaves the account anonymous; a password hash or any provider entry
        // makes it not anonymous.
        QTest::newRow("nothing linked") << lookupResponse("anon-uid") << true;
        QTest::newRow("e-mail without password") << lookupResponse("anon-uid", "a@b.c") << true;
        QTest::newRow("e-mail and password hash") << lookupResponse("anon-uid", "a@b.c", "hash") << false;
        QTest::newRow("a provider") << lookupResponse("anon-uid", "a@b.c", {}, {"password"}) << false;
    }

    void reloadDecidesAnonymity() {
        QFETCH(QByteArray, lookup);
        QFETCH(bool, anonymous);
        auto auth = signedInAnonymously();
        script("accounts:lookup", 200, lookup);
        QCOMPARE(awaitTask(auth->reload()).isAnonymous, anonymous);
        QCOMPARE(auth->currentUser()->isAnonymous, anonymous);
        // Once not anonymous, never anonymous again.
        script("accounts:lookup", 200, lookupResponse("anon-uid"));
        // For the anonymous rows this second reload stays anonymous too.
        QCOMPARE(awaitTask(auth->reload()).isAnonymous, anonymous);
    }

    void linkingAnEmailLinkKeepsTheAccount() {
        auto auth = signedInAnonymously();
        const QString link = QStringLiteral("http://h/emulator/action?mode=signIn&oobCode=OOB&apiKey=k");

        // Linking first reloads to check providers, then signs in with the link carrying the
        // current id-1, then reloads again, which is why requests().at(1) is the link call.
        script("accounts:lookup", 200, lookupResponse("anon-uid"));
        script("accounts:signInWithEmailLink", 200, tokenResponse("anon-uid", "id-linked", "refresh-linked"));
        script("accounts:lookup", 200, lookupResponse("anon-uid", "a@b.c", {}, {"password"}));
        const FirebaseUser user = awaitTask(auth->linkWithEmailLink("a@b.c", link));
        QCOMPARE(user.uid, QStringLiteral("anon-uid"));
        QVERIFY(!user.isAnonymous);
        const auto linkRequest = m_peer->requests().at(1);
        QCOMPARE(
            bodyOf(linkRequest),
            QJsonObject(
                {{"email", "a@b.c"}, {"oobCode", "OOB"}, {"idToken", "id-1"}, {"returnSecureToken", true}}));
        // The tokens from the link replace the session's, so idToken gives id-linked.
        QCOMPARE(awaitTask(auth->idToken(false)), QStringLiteral("id-linked"));

        // A second link finds the provider after reloading and sends nothing more.
        m_peer->clear();
        // The reload shows the password provider, so linking fails with provider-already-linked
        // and only the lookup is sent.
        script("accounts:lookup", 200, lookupResponse("anon-uid", "a@b.c", {}, {"password"}));
        const auto failure = taskFailure<FirebaseAuthException>(auth->linkWithEmailLink("a@b.c", link));
        QCOMPARE(failure->code(), QStringLiteral("provider-already-linked"));
        QCOMPARE(operations(), QList<QByteArray>{"accounts:lookup"});
    }

    void unlinkChecksTheProviderFirst() {
        auto auth = signedInAnonymously();
        // With no password provider in the lookup, unlink fails with no-such-provider before any
        // update.
        script("accounts:lookup", 200, lookupResponse("anon-uid"));
        QCOMPARE(taskFailure<FirebaseAuthException>(auth->unlink("password"))->code(),
                 QStringLiteral("no-such-provider"));
        QCOMPARE(operations(), QList<QByteArray>{"accounts:lookup"});

        m_peer->clear();
        script("accounts:lookup", 200, lookupResponse("anon-uid", "a@b.c", {}, {"password"}));
        // The order is lookup, an update removing the provider, then lookup again; the second
        // reload's empty providers give the returned user's providerData.
        script("accounts:update", 200, json({{"localId", "anon-uid"}, {"providerUserInfo", QJsonArray{}}}));
        script("accounts:lookup", 200, lookupResponse("anon-uid"));
        const FirebaseUser user = awaitTask(auth->unlink("password"));
        QVERIFY(user.providerData.isEmpty());
        QCOMPARE(bodyOf(m_peer->requests().at(1)),
                 QJsonObject({{"idToken", "id-1"}, {"deleteProvider", QJsonArray{"password"}}}));

        // The update is scripted first, but queues are per operation, so the lookup still answers
        // first; CREDENTIAL_TOO_OLD_LOGIN_AGAIN becomes requires-recent-login.
        script("accounts:update", 400, errorBody("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"));
        script("accounts:lookup", 200, lookupResponse("anon-uid", "a@b.c", {}, {"password"}));
        QCOMPARE(taskFailure<FirebaseAuthException>(auth->unlink("password"))->code(),
                 QStringLiteral("requires-recent-login"));
        QVERIFY(auth->currentUser()); // not a reason to sign out
    }

    void deleteAndSignOutForgetTheSession() {
        auto auth = signedInAnonymously();
        QSignalSpy authState(auth.get(), &FirebaseAuth::authStateChanged);
        script("accounts:delete", 200, json({{"kind", "identitytoolkit#DeleteAccountResponse"}}));
        awaitTask(auth->deleteUser());
        // Deletion sends the current ID token, then forgets the user and the persisted session
        // with one state change; later token requests fail with no-current-user.
        QCOMPARE(bodyOf(m_peer->lastRequest()), QJsonObject({{"idToken", "id-1"}}));
        QVERIFY(!auth->currentUser());
        QVERIFY(!m_store.values().contains(PersistKey));
        QCOMPARE(authState.count(), 1);
        QCOMPARE(taskFailure<FirebaseAuthException>(auth->idToken(false))->code(),
                 QStringLiteral("no-current-user"));

        // A new client signs in anew so that sign-out has a session to drop.
        auto other = signedInAnonymously();
        awaitTask(other->signOut());
        QVERIFY(!other->currentUser());
        QVERIFY(!m_store.values().contains(PersistKey));
        QVERIFY(m_peer->requests().isEmpty()); // sign-out is local
    }

    void unavailableSecureStoreKeepsTheSessionInMemoryOnly() {
        // With the store failing, sign-in still succeeds but nothing is written; a restarted
        // client then restores to no user yet counts as restored.
        m_store.setFailing(true);
        auto auth = signedInAnonymously();
        QVERIFY(auth->currentUser());
        QVERIFY(m_store.values().isEmpty());

        auto restarted = makeAuth();
        awaitTask(restarted->restore());
        QVERIFY(!restarted->currentUser());
        QVERIFY(restarted->isRestored());
    }

    void unreachableServiceIsANetworkError() {
        FirebaseAuthConfig unreachable = config();
        // Port 1 on the loopback address; the failed connection must surface as
        // network-request-failed.
        unreachable.identityToolkitUrl =
            QUrl(QStringLiteral("http://127.0.0.1:1/identitytoolkit.googleapis.com"));
        RestFirebaseAuth auth(unreachable, m_store, m_clock, &m_network);
        QCOMPARE(taskFailure<FirebaseAuthException>(auth.signInAnonymously())->code(),
                 QStringLiteral("network-request-failed"));
    }

    void sendsSignInLinkRequest() {
        auto auth = makeAuth();
        script("accounts:sendOobCode", 200, json({{"email", "a@b.c"}}));
        // The continue address is sent unchanged, query included, together with requestType
        // EMAIL_SIGNIN and canHandleCodeInApp set to true.
        awaitTask(auth->sendSignInLinkToEmail("a@b.c", QUrl("https://web.example/auth/email-link?x=1")));
        QCOMPARE(bodyOf(m_peer->lastRequest()),
                 QJsonObject({{"requestType", "EMAIL_SIGNIN"},
                              {"email", "a@b.c"},
                              {"continueUrl", "https://web.example/auth/email-link?x=1"},
                              {"canHandleCodeInApp", true}}));
    }
};

QTEST_GUILESS_MAIN(TestRestFirebaseAuth)
#include "tst_restfirebaseauth.moc"
