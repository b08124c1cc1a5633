#pragma once
// Sign-in with an identity token and the auth keys that authorise every later call and stream.
// Keys are 256 random bits; only their SHA-256 is stored.

#include "domain/changes.h"
#include "domain/context.h"
#include "endpoints.h"

namespace zelvora::server {

class AuthService {
public:
    explicit AuthService(const ServiceContext &ctx)
        : m_ctx(ctx) {}

    /// Verifies the identity token, finds or creates the user and issues a fresh key. Returns
    /// nothing when the token is not valid.
    std::optional<AuthSessionResult> signIn(const endpoints::auth_signInWithFirebaseIdToken::Args &args,
                                            ChangeSet &changes);
    /// The user whose live key the authorization value ("Bearer <key>") carries.
    std::optional<qint64> userForAuthorization(QByteArrayView authorization) const;

    static QString keyHash(QByteArrayView key);

private:
    const ServiceContext &m_ctx;
};

} // namespace zelvora::server
