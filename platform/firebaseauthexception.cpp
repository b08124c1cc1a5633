/*
 * Turns error responses of the identity and secure-token services into FirebaseAuthException.
 * fromErrorResponse pulls the service's message out of the JSON body, and codeForServerMessage
 * maps the message's leading token to a client code. A table lists the tokens whose client code is
 * spelled differently; any other token is converted by a spelling rule.
 */
#include "firebaseauthexception.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelvora::platform {

// what() carries both parts, e.g. "[user-not-found] EMAIL_NOT_FOUND".
FirebaseAuthException::FirebaseAuthException(QString code, QString message)
    : std::runtime_error(QStringLiteral("[%1] %2").arg(code, message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message)) {}

QString FirebaseAuthException::codeForServerMessage(const QString &serverMessage) {
    // Several service tokens share one client code, such as the two that map to too-many-requests.
    static const QHash<QString, QString> codes = {
        {QStringLiteral("INVALID_OOB_CODE"), QStringLiteral("invalid-action-code")},
        {QStringLiteral("EXPIRED_OOB_CODE"), QStringLiteral("expired-action-code")},
        {QStringLiteral("EMAIL_NOT_FOUND"), QStringLiteral("user-not-found")},
        {QStringLiteral("INVALID_PASSWORD"), QStringLiteral("wrong-password")},
        {QStringLiteral("INVALID_LOGIN_CREDENTIALS"), QStringLiteral("invalid-credential")},
        {QStringLiteral("USER_DISABLED"), QStringLiteral("user-disabled")},
        {QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"), QStringLiteral("too-many-requests")},
        {QStringLiteral("RESET_PASSWORD_EXCEED_LIMIT"), QStringLiteral("too-many-requests")},
        {QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"), QStringLiteral("requires-recent-login")},
        {QStringLiteral("INVALID_CUSTOM_TOKEN"), QStringLiteral("invalid-custom-token")},
        {QStringLiteral("CREDENTIAL_MISMATCH"), QStringLiteral("custom-token-mismatch")},
        {QStringLiteral("EMAIL_EXISTS"), QStringLiteral("email-already-in-use")},
        {QStringLiteral("FEDERATED_USER_ID_ALREADY_LINKED"), QStringLiteral("credential-already-in-use")},
        {QStringLiteral("OPERATION_NOT_ALLOWED"), QStringLiteral("operation-not-allowed")},
        {QStringLiteral("PASSWORD_LOGIN_DISABLED"), QStringLiteral("operation-not-allowed")},
        {QStringLiteral("INVALID_EMAIL"), QStringLiteral("invalid-email")},
        {QStringLiteral("INVALID_IDENTIFIER"), QStringLiteral("invalid-email")},
        // A deleted account: the token can no longer be used, it is not a missing e-mail.
        {QStringLiteral("USER_NOT_FOUND"), QStringLiteral("user-token-expired")},
        {QStringLiteral("INVALID_ID_TOKEN"), QStringLiteral("invalid-user-token")},
        {QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("user-token-expired")},
        {QStringLiteral("ADMIN_ONLY_OPERATION"), QStringLiteral("admin-restricted-operation")},
    };
    // Only the part before " : " decides the code, and the detail after it is ignored. A message
    // without the separator is used whole.
    const QString head = serverMessage.section(QStringLiteral(" : "), 0, 0).trimmed();
    // A blank message has no token to map.
    if (head.isEmpty()) {
        return QStringLiteral("internal-error");
    }
    const auto it = codes.constFind(head);
    if (it != codes.cend()) {
        return *it;
    }
    // Tokens missing from the table are respelled: "WEAK_PASSWORD : Password should be at least 6
    // characters" gives the head "WEAK_PASSWORD" and the code "weak-password".
    return head.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

FirebaseAuthException FirebaseAuthException::fromErrorResponse(int httpStatus, const QByteArray &body) {
    QString message;
    // A body that is not a JSON object yields an empty object here, so error is undefined and the
    // internal-error branch below is taken.
    const QJsonValue error = QJsonDocument::fromJson(body).object().value(QStringLiteral("error"));
    if (error.isObject()) {
        message = error.toObject().value(QStringLiteral("message")).toString();
    } else if (error.isString()) {
        message = error.toString(); // OAuth-style bodies of the token endpoint
    }
    // Also reached for an error object without a message; the HTTP status is then the only detail
    // kept.
    if (message.isEmpty()) {
        return FirebaseAuthException(
            QStringLiteral("internal-error"),
            QStringLiteral("Unexpected response from the identity service (HTTP %1)").arg(httpStatus));
    }
    // Example: {"error":{"message":"EMAIL_NOT_FOUND"}} gives code user-not-found with message
    // EMAIL_NOT_FOUND.
    return FirebaseAuthException(codeForServerMessage(message), message);
}

} // namespace zelvora::platform
