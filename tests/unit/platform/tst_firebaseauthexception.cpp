/*
 * Checks how FirebaseAuthException::fromErrorResponse turns an error body into a code and a
 * message. Known error messages map through a table, and any other message becomes lower case with
 * "_" turned into "-". Text after " : " is left out of the code but kept in the message. A plain
 * string error is accepted too, and bodies that cannot be read give internal-error with some
 * message.
 */
#include "platform/firebaseauthexception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zelvora::platform;

class TestFirebaseAuthException : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorBodyMapsToCode_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        // Builds the usual nested error body. The errors array holds a detail whose message is
        // "x", so a correct code shows it came from error.message.
        const auto body = [](const char *message) {
            const QJsonObject detail{{"message", "x"}, {"domain", "global"}, {"reason", "invalid"}};
            const QJsonObject error{{"code", 400}, {"message", message}, {"errors", QJsonArray{detail}}};
            return QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact);
        };
        // Several messages share a code, such as TOO_MANY_ATTEMPTS_TRY_LATER and
        // RESET_PASSWORD_EXCEED_LIMIT, and USER_NOT_FOUND maps to user-token-expired, not
        // user-not-found.
        const QList<std::pair<const char *, const char *>> table = {
            {"INVALID_OOB_CODE", "invalid-action-code"},
            {"EXPIRED_OOB_CODE", "expired-action-code"},
            {"EMAIL_NOT_FOUND", "user-not-found"},
            {"INVALID_PASSWORD", "wrong-password"},
            {"INVALID_LOGIN_CREDENTIALS", "invalid-credential"},
            {"USER_DISABLED", "user-disabled"},
            {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests"},
            {"RESET_PASSWORD_EXCEED_LIMIT", "too-many-requests"},
            {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login"},
            {"INVALID_CUSTOM_TOKEN", "invalid-custom-token"},
            {"CREDENTIAL_MISMATCH", "custom-token-mismatch"},
            {"EMAIL_EXISTS", "email-already-in-use"},
            {"FEDERATED_USER_ID_ALREADY_LINKED", "credential-already-in-use"},
            {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
            {"PASSWORD_LOGIN_DISABLED", "operation-not-allowed"},
            {"INVALID_EMAIL", "invalid-email"},
            {"INVALID_IDENTIFIER", "invalid-email"},
            {"USER_NOT_FOUND", "user-token-expired"},
            {"INVALID_ID_TOKEN", "invalid-user-token"},
            {"TOKEN_EXPIRED", "user-token-expired"},
            {"ADMIN_ONLY_OPERATION", "admin-restricted-operation"},
            // Not in the table: lower case, "_" becomes "-".
            {"INVALID_REFRESH_TOKEN", "invalid-refresh-token"},
            {"MISSING_EMAIL", "missing-email"},
        };
        // Each row is named after its message, and the expected message is that raw upper-case
        // text, unchanged.
        for (const auto &[message, code] : table) {
            QTest::newRow(message) << 400 << body(message) << QString::fromLatin1(code)
                                   << QString::fromLatin1(message);
        }
        // Detail after " : " does not change the code; the whole text stays the message.
        QTest::newRow("detail") << 400 << body("WEAK_PASSWORD : Password should be at least 6 characters")
                                << QStringLiteral("weak-password")
                                << QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters");
        // The table lookup uses only the part before " : ", so INVALID_EMAIL still gives
        // invalid-email.
        QTest::newRow("detail on a mapped message")
            << 400 << body("INVALID_EMAIL : a@b is not a valid address") << QStringLiteral("invalid-email")
            << QStringLiteral("INVALID_EMAIL : a@b is not a valid address");
        // Here error is a plain string. invalid_grant goes through the fallback to invalid-grant
        // and is itself the message.
        QTest::newRow("oauth-style body")
            << 400 << QByteArray(R"({"error":"invalid_grant"})") << QStringLiteral("invalid-grant")
            << QStringLiteral("invalid_grant");
    }

    void errorBodyMapsToCode() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const auto error = FirebaseAuthException::fromErrorResponse(status, body);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
    }

    void unreadableBodiesAreInternalErrors_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html>502 Bad Gateway</html>");
        QTest::newRow("no message") << QByteArray(R"({"error":{"code":400}})");
        // A message of only spaces counts as missing, so the text is trimmed before use.
        QTest::newRow("blank message") << QByteArray(R"({"error":{"code":400,"message":" "}})");
    }

    void unreadableBodiesAreInternalErrors() {
        QFETCH(QByteArray, body);
        // Status 502 here, unlike the 400 used above.
        const auto error = FirebaseAuthException::fromErrorResponse(502, body);
        QCOMPARE(error.code(), QStringLiteral("internal-error"));
        // A message is still made up when the body has none.
        QVERIFY(!error.message().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFirebaseAuthException)
#include "tst_firebaseauthexception.moc"
