// The emulated identity service through its REST protocol, and token verification through the
// C++ API that the app server uses.

#include "testserver.h"

#include "emulation/crypto.h"
#include "emulation/identityservice.h"
#include "emulation/identitytokens.h"
#include "emulation/jwt.h"
#include "emulation/signingkey.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace zelvora::server;
using namespace zelvora::server::emulation;

namespace {

QString errorMessage(const Reply &reply) {
    return reply.json().value("error").toObject().value("message").toString();
}

QJsonObject firstUser(const Reply &lookup) {
    return lookup.json().value("users").toArray().first().toObject();
}

QJsonObject tokenPayload(const QString &token) {
    QByteArray json;
    crypto::base64UrlDecode(token.section(u'.', 1, 1).toLatin1(), &json);
    return QJsonDocument::fromJson(json).object();
}

QString refreshPath() {
    return QStringLiteral("/securetoken.googleapis.com/v1/token?key=test-key");
}

} // namespace

Q_DECLARE_METATYPE(zelvora::server::emulation::TokenError)

class TestIdentity : public QObject {
    Q_OBJECT

private:
    // Sends a sign-in link to `email` and returns its code, read from the development outbox.
    QString sendLink(TestServer &server, const QString &email) {
        const Reply sent = server.identity(QStringLiteral("sendOobCode"),
                                           {{"requestType", "EMAIL_SIGNIN"},
                                            {"email", email},
                                            {"continueUrl", server.url("/auth/email-link").toString()},
                                            {"canHandleCodeInApp", true}});
        if (sent.status != 200)
            return {};
        const Reply outbox = server.get(QStringLiteral("/dev/outbox"));
        const QUrl link(outbox.json().value("messages").toArray().last().toObject().value("link").toString());
        return QUrlQuery(link).queryItemValue(QStringLiteral("oobCode"));
    }

    // Shared by the table-driven tests, whose rows change nothing that another row reads.
    std::unique_ptr<TestServer> m_shared;
    std::unique_ptr<SigningKey> m_foreignKey;

private slots:
    void initTestCase() {
        m_shared = std::make_unique<TestServer>();
        QVERIFY(m_shared->isRunning());
        m_foreignKey = SigningKey::generate();
    }

    void anonymousSessionLifecycle() {
        TestServer server;
        const Session session = server.signUpAnonymous();
        QVERIFY(!session.uid.isEmpty());

        const IdTokenCheck check = server.emulation().identity().verifyIdToken(session.idToken.toLatin1());
        QVERIFY(check.ok());
        QCOMPARE(check.claims.uid, session.uid);
        QCOMPARE(check.claims.signInProvider, QStringLiteral("anonymous"));
        QCOMPARE(check.claims.audience, QStringLiteral("zelvora-local"));
        QCOMPARE(check.claims.issuer, QStringLiteral("https://securetoken.google.com/zelvora-local"));
        QCOMPARE(check.claims.expiresAt - check.claims.issuedAt, 3600);

        const QJsonObject user =
            firstUser(server.identity(QStringLiteral("lookup"), {{"idToken", session.idToken}}));
        QCOMPARE(user.value("localId").toString(), session.uid);
        QVERIFY(!user.contains("email"));
        QVERIFY(user.value("providerUserInfo").toArray().isEmpty());

        // Refresh: the form body the SDKs send; a new ID token for the same account.
        server.advanceClock(5000);
        QUrlQuery form;
        form.addQueryItem("grant_type", "refresh_token");
        form.addQueryItem("refresh_token", session.refreshToken);
        const Reply refreshed = server.postForm(refreshPath(), form);
        QCOMPARE(refreshed.status, 200);
        const QJsonObject r = refreshed.json();
        QCOMPARE(r.value("user_id").toString(), session.uid);
        QCOMPARE(r.value("access_token"), r.value("id_token"));
        QCOMPARE(r.value("refresh_token").toString(), session.refreshToken);
        QVERIFY(r.value("id_token").toString() != session.idToken);
        const IdTokenCheck renewed =
            server.emulation().identity().verifyIdToken(r.value("id_token").toString().toLatin1());
        QVERIFY(renewed.ok());
        QCOMPARE(renewed.claims.signInProvider, QStringLiteral("anonymous"));
        QCOMPARE(renewed.claims.authTime, check.claims.authTime);

        // Deleting the account ends both the ID token and the refresh token, and the tokens it
        // already handed out stop verifying at once.
        QCOMPARE(server.identity(QStringLiteral("delete"), {{"idToken", session.idToken}}).status, 200);
        for (const QString &token : {session.idToken, r.value("id_token").toString()})
            QCOMPARE(server.emulation().identity().verifyIdToken(token.toLatin1()).error,
                     TokenError::Revoked);
        QCOMPARE(errorMessage(server.identity(QStringLiteral("lookup"), {{"idToken", session.idToken}})),
                 QStringLiteral("USER_NOT_FOUND"));
        QCOMPARE(errorMessage(server.postForm(refreshPath(), form)), QStringLiteral("USER_NOT_FOUND"));
    }

    void emailLinkLinksTheAnonymousAccount() {
        TestServer server;
        const Session anonymous = server.signUpAnonymous();
        const QString code = sendLink(server, QStringLiteral("  Friend@Example.COM "));
        QVERIFY(!code.isEmpty());

        // The emulator listing knows the code and its link.
        const QJsonArray codes = server.get(QStringLiteral("/emulator/v1/projects/zelvora-local/oobCodes"))
                                     .json()
                                     .value("oobCodes")
                                     .toArray();
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().toObject().value("email").toString(), QStringLiteral("friend@example.com"));
        QCOMPARE(codes.first().toObject().value("oobCode").toString(), code);

        // Opening the e-mailed link forwards to the continue URL with the link's parameters.
        const QUrl oobLink(codes.first().toObject().value("oobLink").toString());
        const Reply opened = server.get(oobLink.path() + u'?' + oobLink.query(QUrl::FullyEncoded));
        QCOMPARE(opened.status, 303);
        const QUrl target(QString::fromUtf8(opened.header("location")));
        QCOMPARE(target.path(), QStringLiteral("/auth/email-link"));
        const QUrlQuery targetQuery(target);
        QCOMPARE(targetQuery.queryItemValue("mode"), QStringLiteral("signIn"));
        QCOMPARE(targetQuery.queryItemValue("oobCode"), code);
        QCOMPARE(targetQuery.queryItemValue("apiKey"), QStringLiteral("test-key"));

        const Reply linked = server.identity(
            QStringLiteral("signInWithEmailLink"),
            {{"email", "friend@example.com"}, {"oobCode", code}, {"idToken", anonymous.idToken}});
        QCOMPARE(linked.status, 200);
        QCOMPARE(linked.json().value("localId").toString(), anonymous.uid);
        QCOMPARE(linked.json().value("isNewUser").toBool(), false);
        const Session after = TestServer::sessionFrom(linked);
        const IdTokenCheck claims = server.emulation().identity().verifyIdToken(after.idToken.toLatin1());
        QCOMPARE(claims.claims.email, QStringLiteral("friend@example.com"));
        QCOMPARE(claims.claims.signInProvider, QStringLiteral("password"));

        QJsonObject user = firstUser(server.identity(QStringLiteral("lookup"), {{"idToken", after.idToken}}));
        QCOMPARE(user.value("email").toString(), QStringLiteral("friend@example.com"));
        QVERIFY(user.value("emailVerified").toBool());
        QCOMPARE(user.value("providerUserInfo").toArray().first().toObject().value("providerId").toString(),
                 QStringLiteral("password"));

        // A code works once.
        QCOMPARE(errorMessage(server.identity(QStringLiteral("signInWithEmailLink"),
                                              {{"email", "friend@example.com"}, {"oobCode", code}})),
                 QStringLiteral("INVALID_OOB_CODE"));

        // Unlinking the e-mail provider removes the address again.
        const Reply unlinked =
            server.identity(QStringLiteral("update"),
                            {{"idToken", after.idToken}, {"deleteProvider", QJsonArray{"password"}}});
        QCOMPARE(unlinked.status, 200);
        QVERIFY(unlinked.json().value("providerUserInfo").toArray().isEmpty());
        user = firstUser(server.identity(QStringLiteral("lookup"), {{"idToken", after.idToken}}));
        QVERIFY(!user.contains("email"));
    }

    // accounts:update hands out fresh tokens only when asked; they carry the changed account and
    // keep the session's sign-in time.
    void updateReturnsFreshTokensWhenAsked() {
        TestServer server;
        const Session session = server.signUpAnonymous();
        const Reply plain =
            server.identity(QStringLiteral("update"), {{"idToken", session.idToken}, {"displayName", "Ada"}});
        QCOMPARE(plain.status, 200);
        QVERIFY(!plain.json().contains("idToken"));
        QVERIFY(!plain.json().contains("refreshToken"));

        server.advanceClock(5000);
        const Reply fresh = server.identity(
            QStringLiteral("update"),
            {{"idToken", session.idToken}, {"displayName", "Grace"}, {"returnSecureToken", true}});
        QCOMPARE(fresh.status, 200);
        const QJsonObject json = fresh.json();
        QCOMPARE(json.value("expiresIn").toString(), QStringLiteral("3600"));
        QCOMPARE(json.value("localId").toString(), session.uid);
        const QString idToken = json.value("idToken").toString();
        QVERIFY(!idToken.isEmpty() && idToken != session.idToken);
        const IdTokenCheck check = server.emulation().identity().verifyIdToken(idToken.toLatin1());
        QVERIFY(check.ok());
        QCOMPARE(check.claims.name, QStringLiteral("Grace"));
        QCOMPARE(check.claims.signInProvider, QStringLiteral("anonymous"));
        QCOMPARE(check.claims.authTime,
                 server.emulation().identity().verifyIdToken(session.idToken.toLatin1()).claims.authTime);
        // The new refresh token works.
        QUrlQuery form;
        form.addQueryItem("grant_type", "refresh_token");
        form.addQueryItem("refresh_token", json.value("refreshToken").toString());
        QCOMPARE(server.postForm(refreshPath(), form).json().value("user_id").toString(), session.uid);
    }

    void emailLinkSignInFindsOrCreatesTheAccount() {
        TestServer server;
        const Reply first =
            server.identity(QStringLiteral("signInWithEmailLink"),
                            {{"email", "new@example.com"}, {"oobCode", sendLink(server, "new@example.com")}});
        QCOMPARE(first.json().value("isNewUser").toBool(), true);
        const Reply second =
            server.identity(QStringLiteral("signInWithEmailLink"),
                            {{"email", "new@example.com"}, {"oobCode", sendLink(server, "new@example.com")}});
        QCOMPARE(second.json().value("isNewUser").toBool(), false);
        QCOMPARE(second.json().value("localId"), first.json().value("localId"));

        // Another account can't take over an address that already has an owner.
        const Session other = server.signUpAnonymous();
        const Reply taken = server.identity(QStringLiteral("signInWithEmailLink"),
                                            {{"email", "new@example.com"},
                                             {"oobCode", sendLink(server, "new@example.com")},
                                             {"idToken", other.idToken}});
        QCOMPARE(errorMessage(taken), QStringLiteral("EMAIL_EXISTS"));
    }

    void passwordSignIn() {
        TestServer server;
        const Reply created = server.postJson(
            QStringLiteral("/dev/users"), {{"email", "Review@Example.com"}, {"password", "correct horse"}});
        QCOMPARE(created.status, 200);

        const Reply signedIn = server.identity(
            QStringLiteral("signInWithPassword"),
            {{"email", "review@example.com"}, {"password", "correct horse"}, {"returnSecureToken", true}});
        QCOMPARE(signedIn.status, 200);
        QCOMPARE(signedIn.json().value("localId"), created.json().value("localId"));
        QCOMPARE(signedIn.json().value("registered").toBool(), true);
        const Session session = TestServer::sessionFrom(signedIn);
        QCOMPARE(
            server.emulation().identity().verifyIdToken(session.idToken.toLatin1()).claims.signInProvider,
            QStringLiteral("password"));

        // The lookup says that a password exists without giving away its hash.
        const QJsonObject user =
            firstUser(server.identity(QStringLiteral("lookup"), {{"idToken", session.idToken}}));
        QVERIFY(!user.value("passwordHash").toString().isEmpty());
        QVERIFY(!signedIn.body.contains("pbkdf2") &&
                !user.value("passwordHash").toString().contains("pbkdf2"));

        QCOMPARE(errorMessage(server.identity(QStringLiteral("signInWithPassword"),
                                              {{"email", "review@example.com"}, {"password", "wrong"}})),
                 QStringLiteral("INVALID_PASSWORD"));
    }

    void repeatedWrongPasswordsLockTheAddress() {
        TestServer server;
        server.postJson(QStringLiteral("/dev/users"),
                        {{"email", "review@example.com"}, {"password", "secret-1"}});
        for (int i = 0; i < IdentityService::maxPasswordFailures; ++i)
            server.identity(QStringLiteral("signInWithPassword"),
                            {{"email", "review@example.com"}, {"password", "x"}});
        const QJsonObject right{{"email", "review@example.com"}, {"password", "secret-1"}};
        QVERIFY(errorMessage(server.identity(QStringLiteral("signInWithPassword"), right))
                    .startsWith(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER")));
        server.advanceClock(IdentityService::passwordLockoutMs + 1000);
        QCOMPARE(server.identity(QStringLiteral("signInWithPassword"), right).status, 200);
    }

    void disabledAccount() {
        TestServer server;
        server.postJson(QStringLiteral("/dev/users"),
                        {{"email", "off@example.com"}, {"password", "secret-1"}, {"disabled", true}});
        QCOMPARE(errorMessage(server.identity(QStringLiteral("signInWithPassword"),
                                              {{"email", "off@example.com"}, {"password", "secret-1"}})),
                 QStringLiteral("USER_DISABLED"));
    }

    void customTokens() {
        TestServer server;
        IdentityService &identity = server.emulation().identity();
        const Reply owner =
            server.identity(QStringLiteral("signInWithEmailLink"),
                            {{"email", "me@example.com"}, {"oobCode", sendLink(server, "me@example.com")}});
        const QString uid = owner.json().value("localId").toString();

        const Reply existing =
            server.identity(QStringLiteral("signInWithCustomToken"),
                            {{"token", QString::fromLatin1(identity.mintCustomToken(uid))}});
        QCOMPARE(existing.status, 200);
        QCOMPARE(existing.json().value("isNewUser").toBool(), false);
        const IdTokenCheck claims =
            identity.verifyIdToken(existing.json().value("idToken").toString().toLatin1());
        QCOMPARE(claims.claims.uid, uid);
        QCOMPARE(claims.claims.email, QStringLiteral("me@example.com"));
        QCOMPARE(claims.claims.signInProvider, QStringLiteral("custom"));

        const Reply fresh =
            server.identity(QStringLiteral("signInWithCustomToken"),
                            {{"token", QString::fromLatin1(identity.mintCustomToken("brand-new-uid"))}});
        QCOMPARE(fresh.json().value("localId").toString(), QStringLiteral("brand-new-uid"));
        QCOMPARE(fresh.json().value("isNewUser").toBool(), true);

        // Tokens this server did not mint as custom tokens are refused.
        const IdentityTokens foreign(*m_foreignKey, QStringLiteral("zelvora-local"),
                                     [] { return QDateTime::currentMSecsSinceEpoch(); });
        const QString expiring = QString::fromLatin1(identity.mintCustomToken(uid));
        const QStringList refused{
            existing.json().value("idToken").toString(),       // an ID token is not a custom token
            QString::fromLatin1(foreign.mintCustomToken(uid)), // another server's key
        };
        for (const QString &token : refused) {
            QVERIFY(errorMessage(server.identity(QStringLiteral("signInWithCustomToken"), {{"token", token}}))
                        .startsWith(QStringLiteral("INVALID_CUSTOM_TOKEN")));
        }
        server.advanceClock(2 * 3600 * 1000);
        QVERIFY(errorMessage(server.identity(QStringLiteral("signInWithCustomToken"), {{"token", expiring}}))
                    .startsWith(QStringLiteral("INVALID_CUSTOM_TOKEN")));
    }

    void errorBodies_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const auto op = [](const char *name) {
            return QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:%1?key=k")
                .arg(QLatin1String(name));
        };
        QTest::newRow("no API key") << "/identitytoolkit.googleapis.com/v1/accounts:signUp"
                                    << QByteArray("{}") << "API key not valid. Please pass a valid API key.";
        QTest::newRow("not JSON") << op("signUp") << QByteArray("{oops") << "INVALID_ARGUMENT";
        QTest::newRow("password sign-up")
            << op("signUp") << QByteArray(R"({"email":"a@b.cd","password":"123456"})")
            << "OPERATION_NOT_ALLOWED";
        QTest::newRow("unknown e-mail")
            << op("signInWithPassword") << QByteArray(R"({"email":"nobody@example.com","password":"x"})")
            << "EMAIL_NOT_FOUND";
        QTest::newRow("malformed e-mail")
            << op("signInWithPassword") << QByteArray(R"({"email":"nobody","password":"x"})")
            << "INVALID_EMAIL";
        QTest::newRow("no password") << op("signInWithPassword") << QByteArray(R"({"email":"a@example.com"})")
                                     << "MISSING_PASSWORD";
        QTest::newRow("other request type")
            << op("sendOobCode") << QByteArray(R"({"requestType":"PASSWORD_RESET","email":"a@example.com"})")
            << "INVALID_REQ_TYPE";
        QTest::newRow("no continue URL")
            << op("sendOobCode")
            << QByteArray(
                   R"({"requestType":"EMAIL_SIGNIN","email":"a@example.com","canHandleCodeInApp":true})")
            << "MISSING_CONTINUE_URI";
        QTest::newRow("foreign continue URL")
            << op("sendOobCode")
            << QByteArray("{\"requestType\":\"EMAIL_SIGNIN\",\"email\":\"a@example.com\","
                          "\"canHandleCodeInApp\":true,"
                          "\"continueUrl\":\"https:\\/\\/evil.example\\/steal\"}")
            << "UNAUTHORIZED_DOMAIN";
        QTest::newRow("unknown code")
            << op("signInWithEmailLink") << QByteArray(R"({"email":"a@example.com","oobCode":"nope"})")
            << "INVALID_OOB_CODE";
        QTest::newRow("garbage ID token")
            << op("lookup") << QByteArray(R"({"idToken":"a.b.c"})") << "INVALID_ID_TOKEN";
        QTest::newRow("no ID token") << op("lookup") << QByteArray("{}") << "MISSING_ID_TOKEN";
        QTest::newRow("garbage custom token")
            << op("signInWithCustomToken") << QByteArray(R"({"token":"x"})") << "INVALID_CUSTOM_TOKEN";
        QTest::newRow("unknown refresh token")
            << refreshPath() << QByteArray("grant_type=refresh_token&refresh_token=nope")
            << "INVALID_REFRESH_TOKEN";
        QTest::newRow("wrong grant type")
            << refreshPath() << QByteArray("grant_type=password&refresh_token=x") << "INVALID_GRANT_TYPE";
        QTest::newRow("no refresh token")
            << refreshPath() << QByteArray("grant_type=refresh_token") << "MISSING_REFRESH_TOKEN";
    }
    void errorBodies() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        TestServer &server = *m_shared;
        const Reply reply = server.post(path, body,
                                        path.contains("securetoken") ? "application/x-www-form-urlencoded"
                                                                     : "application/json");
        QCOMPARE(reply.status, 400);
        const QJsonObject error = reply.json().value("error").toObject();
        QCOMPARE(error.value("code").toInt(), 400);
        const QString text = error.value("message").toString();
        QVERIFY2(text == message || text.startsWith(message + QStringLiteral(" : ")), qPrintable(text));
        const QJsonObject detail = error.value("errors").toArray().first().toObject();
        QCOMPARE(detail.value("message").toString(), text);
        QCOMPARE(detail.value("domain").toString(), QStringLiteral("global"));
        QCOMPARE(detail.value("reason").toString(), QStringLiteral("invalid"));
    }

    void errorsThatNeedTime() {
        TestServer server;
        const QString code = sendLink(server, QStringLiteral("late@example.com"));
        const Session session = server.signUpAnonymous();
        QCOMPARE(
            errorMessage(server.identity(QStringLiteral("signInWithEmailLink"),
                                         {{"email", "other@example.com"}, {"oobCode", code}})),
            QStringLiteral("INVALID_EMAIL : The email provided does not match the sign-in email address."));
        server.advanceClock(IdentityService::signInLinkLifetimeMs + 1000);
        QCOMPARE(errorMessage(server.identity(QStringLiteral("signInWithEmailLink"),
                                              {{"email", "late@example.com"}, {"oobCode", code}})),
                 QStringLiteral("EXPIRED_OOB_CODE"));
        QCOMPARE(errorMessage(server.identity(QStringLiteral("lookup"), {{"idToken", session.idToken}})),
                 QStringLiteral("TOKEN_EXPIRED"));
    }

    void idTokenVerification_data() {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<TokenError>("expected");
        QTest::newRow("valid") << "valid" << TokenError::None;
        QTest::newRow("payload changed") << "payload changed" << TokenError::BadSignature;
        QTest::newRow("signature changed") << "signature changed" << TokenError::BadSignature;
        QTest::newRow("wrong audience") << "wrong audience" << TokenError::WrongAudience;
        QTest::newRow("wrong issuer") << "wrong issuer" << TokenError::WrongIssuer;
        QTest::newRow("expired") << "expired" << TokenError::Expired;
        QTest::newRow("issued in the future") << "future" << TokenError::NotYetValid;
        QTest::newRow("no subject") << "no subject" << TokenError::InvalidSubject;
        QTest::newRow("unsigned (alg none)") << "alg none" << TokenError::Malformed;
        QTest::newRow("another key") << "another key" << TokenError::UnknownKey;
        QTest::newRow("another key, our key id") << "our kid, another key" << TokenError::BadSignature;
        QTest::newRow("not a token") << "garbage" << TokenError::Malformed;
    }
    void idTokenVerification() {
        QFETCH(QString, variant);
        QFETCH(TokenError, expected);
        TestServer &server = *m_shared;
        const IdentityTokens &tokens = server.emulation().identity().tokens();
        const qint64 now = tokens.nowSeconds();
        IdTokenClaims claims{QStringLiteral("uid-1"), QStringLiteral("a@example.com"), true};
        claims.signInProvider = QStringLiteral("password");
        const SigningKey &foreignKey = *m_foreignKey;

        QString token;
        if (variant == QLatin1String("wrong audience"))
            claims.audience = QStringLiteral("another-project");
        if (variant == QLatin1String("wrong issuer"))
            claims.issuer = QStringLiteral("https://securetoken.google.com/another-project");
        if (variant == QLatin1String("expired"))
            claims.issuedAt = now - 7200, claims.expiresAt = now - 3600;
        if (variant == QLatin1String("future"))
            claims.issuedAt = now + 600;
        if (variant == QLatin1String("no subject"))
            claims.uid.clear();
        token = QString::fromLatin1(tokens.mintIdToken(claims));

        QStringList parts = token.split(u'.');
        if (variant == QLatin1String("payload changed")) {
            QJsonObject payload = tokenPayload(token);
            payload.insert("sub", "uid-2");
            parts[1] = QString::fromLatin1(
                crypto::base64UrlEncode(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
        } else if (variant == QLatin1String("signature changed")) {
            QByteArray signature;
            crypto::base64UrlDecode(parts[2].toLatin1(), &signature);
            signature[10] = char(signature[10] ^ 0x01);
            parts[2] = QString::fromLatin1(crypto::base64UrlEncode(signature));
        } else if (variant == QLatin1String("alg none")) {
            parts[0] = QString::fromLatin1(crypto::base64UrlEncode(R"({"alg":"none","typ":"JWT"})"));
            parts[2].clear();
        } else if (variant == QLatin1String("another key")) {
            parts = QString::fromLatin1(jwt::encode(tokenPayload(token), foreignKey)).split(u'.');
        } else if (variant == QLatin1String("our kid, another key")) {
            parts[2] = QString::fromLatin1(
                crypto::base64UrlEncode(foreignKey.sign((parts[0] + u'.' + parts[1]).toLatin1())));
        } else if (variant == QLatin1String("garbage")) {
            parts = QStringList{QStringLiteral("not a token")};
        }
        // The token's own checks; whether its account still stands is the identity service's.
        const IdTokenCheck check = tokens.verifyIdToken(parts.join(u'.').toLatin1());
        QCOMPARE(check.error, expected);
        if (expected == TokenError::None)
            QCOMPARE(check.claims.uid, QStringLiteral("uid-1"));
    }

    void signingKeySurvivesARestart() {
        QTemporaryDir dir;
        QString token;
        {
            TestServer first({}, dir.path());
            token = first.signUpAnonymous().idToken;
        }
        const QString keyFile = QDir(dir.path()).filePath("keys/identity-signing-key.pem");
        QCOMPARE(QFile::permissions(keyFile) &
                     ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions());
        TestServer second({}, dir.path());
        QVERIFY(second.emulation().identity().verifyIdToken(token.toLatin1()).ok());
        QCOMPARE(second.identity(QStringLiteral("lookup"), {{"idToken", token}}).status, 200);
    }

    void unreadableSigningKeyStopsTheStart() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("keys");
        QFile key(QDir(dir.path()).filePath("keys/identity-signing-key.pem"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n");
        key.close();
        TestServer server({}, dir.path());
        QVERIFY(!server.isRunning());
        QVERIFY(server.startError().contains("signing key"));
        // The broken file is left for the operator, not replaced by a new key.
        QVERIFY(key.open(QIODevice::ReadOnly));
        QVERIFY(key.readAll().contains("broken"));
    }

    void developmentCallsNeedDev_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::newRow("outbox") << QByteArray("GET") << "/dev/outbox";
        QTest::newRow("users") << QByteArray("POST") << "/dev/users";
        QTest::newRow("codes") << QByteArray("GET") << "/emulator/v1/projects/zelvora-local/oobCodes";
    }
    void developmentCallsNeedDev() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        TestServer server([](ServerSettings &s) { s.dev = false; });
        const Reply reply =
            server.send(verb, server.url(path), R"({"email":"a@example.com","password":"secret-1"})",
                        {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 404);
    }

    void logsCarryNoSecrets() {
        TestServer server;
        TestServer::messages().clear();
        const Session anonymous = server.signUpAnonymous();
        const QString code = sendLink(server, QStringLiteral("quiet@example.com"));
        const Reply linked = server.identity(
            QStringLiteral("signInWithEmailLink"),
            {{"email", "quiet@example.com"}, {"oobCode", code}, {"idToken", anonymous.idToken}});
        server.postJson(QStringLiteral("/dev/users"),
                        {{"email", "pw@example.com"}, {"password", "hunter2-secret"}});
        server.identity(QStringLiteral("signInWithPassword"),
                        {{"email", "pw@example.com"}, {"password", "hunter2-secret"}});
        const QString custom =
            QString::fromLatin1(server.emulation().identity().mintCustomToken(anonymous.uid));
        server.identity(QStringLiteral("signInWithCustomToken"), {{"token", custom}});
        server.get(QStringLiteral("/emulator/action?mode=signIn&oobCode=") + code);
        QUrlQuery form;
        form.addQueryItem("grant_type", "refresh_token");
        form.addQueryItem("refresh_token", anonymous.refreshToken);
        server.postForm(refreshPath() + QStringLiteral("&refresh_token=") + anonymous.refreshToken, form);

        const QString everything = (server.requestLog() + TestServer::messages()).join(u'\n');
        QVERIFY(!server.requestLog().isEmpty());
        const QStringList secrets{anonymous.idToken,
                                  anonymous.refreshToken,
                                  code,
                                  QStringLiteral("hunter2-secret"),
                                  custom,
                                  linked.json().value("idToken").toString()};
        for (const QString &secret : secrets)
            QVERIFY2(!everything.contains(secret.left(24)), qPrintable(secret.left(24)));
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_server_identity.moc"
