#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace zelvora::server::emulation {

class SigningKey;

// The claims of an identity (ID) token. Times are seconds since the Unix epoch.
struct IdTokenClaims {
    QString uid;
    QString email;
    bool emailVerified = false;
    QString name;
    QString picture;
    QString signInProvider; // "anonymous", "password", "custom"
    qint64 authTime = 0;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;
    // Filled with this project's values when left empty at minting.
    QString issuer;
    QString audience;
};

enum class TokenError {
    None,
    Malformed,  // not a token of ours in form (parts, encoding, algorithm, claim types)
    UnknownKey, // signed with a key this server does not hold
    BadSignature,
    WrongIssuer,
    WrongAudience,
    Expired,
    NotYetValid,    // issued in the future
    InvalidSubject, // missing subject, or one longer than 128 characters
    Revoked,        // its account was deleted or disabled, or its tokens were revoked after it was issued
};

QString describe(TokenError error);

struct IdTokenCheck {
    TokenError error = TokenError::None;
    IdTokenClaims claims;
    bool ok() const { return error == TokenError::None; }
};

// Mints and verifies the identity service's tokens: ID tokens (audience = the project id) and
// custom tokens (audience = the identity toolkit). Only tokens signed with this server's key pass.
class IdentityTokens {
public:
    static constexpr qint64 idTokenLifetimeSeconds = 3600;
    static constexpr qint64 customTokenLifetimeSeconds = 3600;
    static constexpr int maxUidLength = 128;

    IdentityTokens(const SigningKey &key, QString projectId, std::function<qint64()> nowMs);

    QString issuer() const;
    QString projectId() const { return m_projectId; }
    // The identity that signs custom tokens (their "iss" and "sub").
    QString serviceAccountEmail() const;
    static QString customTokenAudience();

    QByteArray mintIdToken(IdTokenClaims claims) const;
    // Checks signature, issuer, audience (the project id), expiry and subject.
    IdTokenCheck verifyIdToken(QByteArrayView token) const;

    QByteArray mintCustomToken(const QString &uid) const;
    // The uid of a valid custom token of this server; `detail` says why not otherwise.
    std::optional<QString> verifyCustomToken(QByteArrayView token, QString *detail) const;

    qint64 nowSeconds() const { return m_nowMs() / 1000; }

private:
    const SigningKey &m_key;
    QString m_projectId;
    std::function<qint64()> m_nowMs;
};

} // namespace zelvora::server::emulation
