/*
 * Drives RestFirebaseAuth against the identity endpoints of one zelvora-server, which is started
 * once and shared by all the tests. config() points the client at paths on that server, and each
 * test gives every client its own MemorySecureKeyStore; copying a store stands in for an app
 * restart. The helpers seed accounts through /dev/users, read sent sign-in links from /dev/outbox,
 * and turn failed tasks into their error codes so the tests can compare them as strings. Addresses
 * come from a counter, because accounts made by earlier tests remain on the shared server.
 */
#include "awaittask.h"
#include "platform/firebaseauthexception.h"
#include "platform/restfirebaseauth.h"
#include "platform/securekeystore.h"
#include "serverharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

using namespace zelvora::platform;
using zelvora::test::ServerProcess;

// RestFirebaseAuth against the identity service of a real zelvora-server: every operation,
// and every error code that the service can be driven to.
class TestIdentityE2e : public QObject {
    Q_OBJECT

    ServerProcess m_server;
    // Runs on real time; link expiry is forced by moving the server's clock instead (see
    // advanceClock).
    SystemClock m_clock;
    QNetworkAccessManager m_network;
    // Counts up across all tests, so every freshEmail address is new to the server.
    int m_counter = 0;

    // The service URLs are paths on the test server named after the hosts they replace, so every
    // request goes to the local process.
    FirebaseAuthConfig config() const {
        FirebaseAuthConfig config;
        config.apiKey = QStringLiteral("e2e-key");
        config.identityToolkitUrl = m_server.url(QStringLiteral("/identitytoolkit.googleapis.com"));
        config.secureTokenUrl = m_server.url(QStringLiteral("/securetoken.googleapis.com"));
        return config;
    }

    // Clients share the clock and the network manager, but each one reads and writes only the
    // store it is given.
    std::unique_ptr<RestFirebaseAuth> makeAuth(SecureKeyStore &store) {
        return std::make_unique<RestFirebaseAuth>(config(), store, m_clock, &m_network);
    }

    QString freshEmail() { return QStringLiteral("person%1@example.com").arg(++m_counter); }

    // Creates the account directly on the server through its dev endpoint; `disabled` makes an
    // account that refuses sign-in.
    void createPasswordUser(const QString &email, const QString &password, bool disabled = false) {
        const QJsonObject body{{"email", email}, {"password", password}, {"disabled", disabled}};
        QCOMPARE(m_server.post("/dev/users", QJsonDocument(body).toJson()).status, 200);
    }

    // The newest sign-in link the server e-mailed to the address.
    QString mailedLink(const QString &email) {
        // The address is percent-encoded so that characters such as '@' are passed safely in the
        // query.
        const auto reply =
            m_server.get("/dev/outbox?email=" + QString::fromLatin1(QUrl::toPercentEncoding(email)));
        const QJsonArray messages = reply.json().value("messages").toArray();
        // Gives an empty string when nothing was sent, otherwise the link of the last message.
        return messages.isEmpty() ? QString() : messages.last().toObject().value("link").toString();
    }

    QString sendLink(RestFirebaseAuth &auth, const QString &email) {
        awaitTask(auth.sendSignInLinkToEmail(email, m_server.url("/auth/email-link")));
        return mailedLink(email);
    }

    // Returns the code of the FirebaseAuthException the task ended with, or "(succeeded)" when it
    // finished, so a comparison that fails shows what actually happened.
    template <typename T> QString failureCode(QCoro::Task<T> task) {
        const auto failure = taskFailure<FirebaseAuthException>(std::move(task));
        return failure ? failure->code() : QStringLiteral("(succeeded)");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.start()); }

    void anonymousAccountLifecycle() {
        MemorySecureKeyStore store;
        auto auth = makeAuth(store);
        const FirebaseUser user = awaitTask(auth->signInAnonymously());
        QVERIFY(!user.uid.isEmpty());
        QVERIFY(user.isAnonymous);
        QVERIFY(user.providerData.isEmpty());
        QVERIFY(!awaitTask(auth->idToken(false)).isEmpty());
        QVERIFY(!awaitTask(auth->idToken(true)).isEmpty()); // renewed with the refresh token
        QCOMPARE(awaitTask(auth->reload()).uid, user.uid);

        // A restart restores the account, and its refresh token still works.
        MemorySecureKeyStore copied = store;
        auto restarted = makeAuth(copied);
        awaitTask(restarted->restore());
        QCOMPARE(restarted->currentUser()->uid, user.uid);
        QVERIFY(!awaitTask(restarted->idToken(true)).isEmpty());

        awaitTask(auth->deleteUser());
        QVERIFY(!auth->currentUser());

        // The other copy finds its account gone and is signed out.
        QCOMPARE(failureCode(restarted->idToken(true)), QStringLiteral("user-token-expired"));
        QVERIFY(!restarted->currentUser());
    }

    void passwordSignInAndItsErrors() {
        MemorySecureKeyStore store;
        auto auth = makeAuth(store);
        const QString email = freshEmail();
        createPasswordUser(email, "review-pass-1");
        const FirebaseUser user = awaitTask(auth->signInWithEmailAndPassword(email, "review-pass-1"));
        QVERIFY(!user.isAnonymous);
        QCOMPARE(user.email, email);
        QVERIFY(user.hasProvider("password"));

        QCOMPARE(failureCode(auth->signInWithEmailAndPassword(email, "wrong")),
                 QStringLiteral("wrong-password"));
        QCOMPARE(failureCode(auth->signInWithEmailAndPassword(freshEmail(), "x")),
                 QStringLiteral("user-not-found"));
        QCOMPARE(failureCode(auth->signInWithEmailAndPassword("not-an-address", "x")),
                 QStringLiteral("invalid-email"));
        QCOMPARE(auth->currentUser()->uid, user.uid); // failed attempts leave the account signed in

        const QString disabled = freshEmail();
        createPasswordUser(disabled, "pass-1234", true);
        QCOMPARE(failureCode(auth->signInWithEmailAndPassword(disabled, "pass-1234")),
                 QStringLiteral("user-disabled"));

        const QString lockedOut = freshEmail();
        createPasswordUser(lockedOut, "pass-1234");
        QString code;
        // Keeps failing with a wrong password until the server reports a lockout, giving up after
        // 12 attempts so the loop cannot run forever.
        for (int attempt = 0; attempt < 12 && code != QLatin1String("too-many-requests"); ++attempt) {
            code = failureCode(auth->signInWithEmailAndPassword(lockedOut, "wrong"));
        }
        QCOMPARE(code, QStringLiteral("too-many-requests"));
    }

    void emailLinkAttachesToTheAnonymousAccountAndDetaches() {
        MemorySecureKeyStore store;
        auto auth = makeAuth(store);
        const FirebaseUser anonymous = awaitTask(auth->signInAnonymously());
        const QString email = freshEmail();
        const QString link = sendLink(*auth, email);
        QVERIFY(auth->isSignInWithEmailLink(link));

        const FirebaseUser linked = awaitTask(auth->linkWithEmailLink(email, link));
        QCOMPARE(linked.uid, anonymous.uid);
        QVERIFY(!linked.isAnonymous);
        QVERIFY(linked.hasProvider("password"));
        QCOMPARE(linked.email, email);

        // Linking again is refused before the service is asked; the used code is spent anyway.
        QCOMPARE(failureCode(auth->linkWithEmailLink(email, link)),
                 QStringLiteral("provider-already-linked"));
        MemorySecureKeyStore otherStore;
        auto other = makeAuth(otherStore);
        // A client with a different store is used, so nothing it holds can explain the refusal;
        // the link's code was already spent by the link made above.
        QCOMPARE(failureCode(other->signInWithEmailLink(email, link)), QStringLiteral("invalid-action-code"));

        const FirebaseUser unlinked = awaitTask(auth->unlink("password"));
        QCOMPARE(unlinked.uid, anonymous.uid);
        QVERIFY(!unlinked.hasProvider("password"));
        // Once the password provider has been removed, removing it again fails.
        QCOMPARE(failureCode(auth->unlink("password")), QStringLiteral("no-such-provider"));
    }

    void emailLinkSignInAndItsErrors() {
        MemorySecureKeyStore store;
        auto auth = makeAuth(store);
        const QString email = freshEmail();
        const FirebaseUser first = awaitTask(auth->signInWithEmailLink(email, sendLink(*auth, email)));
        QVERIFY(!first.isAnonymous);
        QCOMPARE(first.email, email);
        const FirebaseUser again = awaitTask(auth->signInWithEmailLink(email, sendLink(*auth, email)));
        QCOMPARE(again.uid, first.uid);

        // Another address than the one the link was sent to.
        QCOMPARE(failureCode(auth->signInWithEmailLink(freshEmail(), sendLink(*auth, email))),
                 QStringLiteral("invalid-email"));

        // An address that already has an account cannot be attached to another one.
        MemorySecureKeyStore otherStore;
        auto other = makeAuth(otherStore);
        awaitTask(other->signInAnonymously());
        // The address already belongs to `first`'s account, so it cannot be attached to the other
        // anonymous account.
        QCOMPARE(failureCode(other->linkWithEmailLink(email, sendLink(*auth, email))),
                 QStringLiteral("email-already-in-use"));

        // A link older than its lifetime.
        const QString stale = sendLink(*auth, email);
        // Moves the server's clock forward by 7200 seconds, past the link's lifetime, while this
        // process keeps real time.
        zelvora::test::advanceClock(m_server, 2 * 3600);
        QCOMPARE(failureCode(auth->signInWithEmailLink(email, stale)), QStringLiteral("expired-action-code"));
    }

    void customTokenFromTheWindowsHandBack() {
        MemorySecureKeyStore store;
        auto auth = makeAuth(store);
        const QString email = freshEmail();
        const FirebaseUser owner = awaitTask(auth->signInWithEmailLink(email, sendLink(*auth, email)));

        // The web page's flow: send a link, open it, finish; it hands back a custom token.
        const QByteArray form = "email=" + QUrl::toPercentEncoding(email);
        // Asks the web page's endpoint to send a link to the address, just as the form would.
        QCOMPARE(
            m_server.post("/auth/windows-email-link", form, {}, "application/x-www-form-urlencoded").status,
            200);
        // The code is taken from the link that was just sent, the last one in the outbox.
        const QString oobCode = QUrlQuery(QUrl(mailedLink(email))).queryItemValue("oobCode");
        // The finishing post answers with a redirect whose Location header carries the custom
        // token.
        const auto finish =
            m_server.post("/auth/windows-email-link", "mode=finish&oobCode=" + oobCode.toUtf8() + "&" + form,
                          {}, "application/x-www-form-urlencoded");
        const QUrl handBack = QUrl::fromEncoded(finish.location);
        QCOMPARE(handBack.host(), QStringLiteral("email-link-complete"));
        // The token is fully decoded, so any percent-escapes added in the redirect do not reach
        // the sign-in call.
        const QString token = QUrlQuery(handBack).queryItemValue("token", QUrl::FullyDecoded);

        MemorySecureKeyStore otherStore;
        auto other = makeAuth(otherStore);
        awaitTask(other->signInAnonymously());
        // The anonymous session is replaced by the owner's account.
        const FirebaseUser switched = awaitTask(other->signInWithCustomToken(token));
        QCOMPARE(switched.uid, owner.uid);
        QCOMPARE(switched.email, email);
        QVERIFY(!switched.isAnonymous);

        QCOMPARE(failureCode(other->signInWithCustomToken("not-a-token")),
                 QStringLiteral("invalid-custom-token"));
        // The refused token leaves the session signed in as the owner.
        QCOMPARE(other->currentUser()->uid, owner.uid);
    }
};

QTEST_GUILESS_MAIN(TestIdentityE2e)
#include "tst_identity_e2e.moc"
