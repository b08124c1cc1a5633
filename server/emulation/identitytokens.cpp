/*
 * Mints and checks signed identity tokens. ID tokens carry a user's claims, and custom tokens
 * carry only a uid. Both go through jwt::encode and jwt::decode with the one held key. decode
 * settles form, key id and signature, and the methods here then check claims against this
 * project's issuer, audience and the injected clock. The clock is a callable that returns
 * milliseconds and is read through nowSeconds on every mint and verify. The key is held by
 * reference and must outlive this object.
 */
#include "emulation/identitytokens.h"

#include "emulation/jwt.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zelvora::server::emulation {

namespace {
// True only for a JSON number with no fractional part, such as 1700000000 but not 1.5. Strings,
// booleans and missing values fail because only doubles get past the first test.
bool isInteger(const QJsonValue &value) {
    return value.isDouble() && value.toDouble() == double(qint64(value.toDouble()));
}

// Maps the JWT layer's failures to token errors. Malformed, and any value not listed, falls
// through to TokenError::Malformed.
TokenError fromJwtFailure(jwt::Failure failure) {
    switch (failure) {
    case jwt::Failure::WrongKey:
        return TokenError::UnknownKey;
    case jwt::Failure::BadSignature:
        return TokenError::BadSignature;
    case jwt::Failure::Malformed:
        break;
    }
    return TokenError::Malformed;
}
} // namespace

// Gives one human-readable sentence per error. The trailing empty return covers values outside the
// enum.
QString describe(TokenError error) {
    switch (error) {
    case TokenError::None:
        return QStringLiteral("valid");
    case TokenError::Malformed:
        return QStringLiteral("the token is malformed");
    case TokenError::UnknownKey:
        return QStringLiteral("the token was signed with an unknown key");
    case TokenError::BadSignature:
        return QStringLiteral("the token's signature is invalid");
    case TokenError::WrongIssuer:
        return QStringLiteral("the token has the wrong issuer");
    case TokenError::WrongAudience:
        return QStringLiteral("the token has the wrong audience");
    case TokenError::Expired:
        return QStringLiteral("the token has expired");
    case TokenError::NotYetValid:
        return QStringLiteral("the token is issued in the future");
    case TokenError::InvalidSubject:
        return QStringLiteral("the token has no valid subject");
    case TokenError::Revoked:
        return QStringLiteral("the token has been revoked");
    }
    return {};
}

IdentityTokens::IdentityTokens(const SigningKey &key, QString projectId, std::function<qint64()> nowMs)
    : m_key(key)
    , m_projectId(std::move(projectId))
    , m_nowMs(std::move(nowMs)) {}

QString IdentityTokens::issuer() const {
    return QStringLiteral("https://securetoken.google.com/") + m_projectId;
}

QString IdentityTokens::serviceAccountEmail() const {
    return QStringLiteral("zelvora-server@%1.iam.gserviceaccount.com").arg(m_projectId);
}

QString IdentityTokens::customTokenAudience() {
    return QStringLiteral(
        "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit");
}

// Fills zero times from the clock. With now at 1000 and no times set, iat becomes 1000, exp 4600
// and auth_time 1000. An explicit issuedAt also moves the default exp and auth_time with it.
QByteArray IdentityTokens::mintIdToken(IdTokenClaims claims) const {
    if (claims.issuedAt == 0)
        claims.issuedAt = nowSeconds();
    if (claims.expiresAt == 0)
        claims.expiresAt = claims.issuedAt + idTokenLifetimeSeconds;
    if (claims.authTime == 0)
        claims.authTime = claims.issuedAt;

    // The identities object is always written under "firebase", but it stays empty when there is
    // no email.
    QJsonObject identities;
    if (!claims.email.isEmpty())
        identities.insert(QStringLiteral("email"), QJsonArray{claims.email});
    QJsonObject payload{
        {"iss", claims.issuer.isEmpty() ? issuer() : claims.issuer},
        {"aud", claims.audience.isEmpty() ? m_projectId : claims.audience},
        {"auth_time", claims.authTime},
        {"user_id", claims.uid},
        {"sub", claims.uid},
        {"iat", claims.issuedAt},
        {"exp", claims.expiresAt},
        {"firebase", QJsonObject{{"identities", identities}, {"sign_in_provider", claims.signInProvider}}},
    };
    // Email, email_verified, name and picture are left out entirely when empty, so verifying reads
    // them back as empty text or false.
    if (!claims.email.isEmpty()) {
        payload.insert(QStringLiteral("email"), claims.email);
        payload.insert(QStringLiteral("email_verified"), claims.emailVerified);
    }
    if (!claims.name.isEmpty())
        payload.insert(QStringLiteral("name"), claims.name);
    if (!claims.picture.isEmpty())
        payload.insert(QStringLiteral("picture"), claims.picture);
    return jwt::encode(payload, m_key);
}

// The signature is checked before any claim, so claims are only read from tokens that this key
// signed.
IdTokenCheck IdentityTokens::verifyIdToken(QByteArrayView token) const {
    IdTokenCheck check;
    jwt::Failure failure;
    const auto decoded = jwt::decode(token, m_key, &failure);
    if (!decoded) {
        check.error = fromJwtFailure(failure);
        return check;
    }
    const QJsonObject &p = decoded->payload;
    const QJsonObject firebase = p.value(QLatin1String("firebase")).toObject();
    // Only iat, exp, iss and aud are type-checked. The other claims read as empty, false or zero
    // when they are missing or of another type.
    if (!isInteger(p.value(QLatin1String("iat"))) || !isInteger(p.value(QLatin1String("exp"))) ||
        !p.value(QLatin1String("iss")).isString() || !p.value(QLatin1String("aud")).isString()) {
        check.error = TokenError::Malformed;
        return check;
    }
    IdTokenClaims &c = check.claims;
    c.issuer = p.value(QLatin1String("iss")).toString();
    c.audience = p.value(QLatin1String("aud")).toString();
    c.uid = p.value(QLatin1String("sub")).toString();
    c.issuedAt = qint64(p.value(QLatin1String("iat")).toDouble());
    c.expiresAt = qint64(p.value(QLatin1String("exp")).toDouble());
    c.authTime = qint64(p.value(QLatin1String("auth_time")).toDouble());
    c.email = p.value(QLatin1String("email")).toString();
    c.emailVerified = p.value(QLatin1String("email_verified")).toBool();
    c.name = p.value(QLatin1String("name")).toString();
    c.picture = p.value(QLatin1String("picture")).toString();
    c.signInProvider = firebase.value(QLatin1String("sign_in_provider")).toString();

    // The checks run in a fixed order and only the first failing one is reported. The claims are
    // returned filled in even when a check fails. A token whose exp equals now already counts as
    // expired.
    const qint64 now = nowSeconds();
    if (c.issuer != issuer())
        check.error = TokenError::WrongIssuer;
    else if (c.audience != m_projectId)
        check.error = TokenError::WrongAudience;
    else if (c.uid.isEmpty() || c.uid.size() > maxUidLength)
        check.error = TokenError::InvalidSubject;
    else if (c.expiresAt <= now)
        check.error = TokenError::Expired;
    else if (c.issuedAt > now)
        check.error = TokenError::NotYetValid;
    return check;
}

// Issuer and subject are both the service account email, and the token expires
// customTokenLifetimeSeconds after now.
QByteArray IdentityTokens::mintCustomToken(const QString &uid) const {
    const qint64 now = nowSeconds();
    const QJsonObject payload{
        {"iss", serviceAccountEmail()},
        {"sub", serviceAccountEmail()},
        {"aud", customTokenAudience()},
        {"iat", now},
        {"exp", now + customTokenLifetimeSeconds},
        {"uid", uid},
    };
    return jwt::encode(payload, m_key);
}

// A decode failure here only separates a malformed token from any key or signature problem. Every
// failing path writes `detail`, so it must point to a string.
std::optional<QString> IdentityTokens::verifyCustomToken(QByteArrayView token, QString *detail) const {
    jwt::Failure failure;
    const auto decoded = jwt::decode(token, m_key, &failure);
    if (!decoded) {
        *detail = failure == jwt::Failure::Malformed
                      ? QStringLiteral("The custom token format is incorrect.")
                      : QStringLiteral("The custom token signature is invalid.");
        return std::nullopt;
    }
    const QJsonObject &p = decoded->payload;
    const QString uid = p.value(QLatin1String("uid")).toString();
    const qint64 now = nowSeconds();
    // iat and exp are converted before they are type-checked. The isInteger tests in the last
    // branch decide whether these values count.
    const qint64 iat = qint64(p.value(QLatin1String("iat")).toDouble());
    const qint64 exp = qint64(p.value(QLatin1String("exp")).toDouble());
    if (p.value(QLatin1String("aud")).toString() != customTokenAudience()) {
        *detail = QStringLiteral("The custom token has the wrong audience.");
    } else if (p.value(QLatin1String("iss")).toString() != serviceAccountEmail() ||
               p.value(QLatin1String("sub")).toString() != serviceAccountEmail()) {
        *detail = QStringLiteral("The custom token has the wrong issuer.");
    } else if (uid.isEmpty() || uid.size() > maxUidLength) {
        *detail = QStringLiteral("The custom token has no valid uid.");
    } else if (!isInteger(p.value(QLatin1String("iat"))) || !isInteger(p.value(QLatin1String("exp"))) ||
               iat > now || exp <= now || exp - iat > customTokenLifetimeSeconds) {
        *detail = QStringLiteral("The custom token has expired or is not valid yet.");
    } else {
        return uid;
    }
    return std::nullopt;
}

} // namespace zelvora::server::emulation
