#pragma once
// Sign-in with an identity token and the auth keys that authorise every later call and stream.
// Keys are 256 random bits; only their SHA-256 is stored.

#include "domain/changes.h"
#include "domain/context.h"
#include "endpoints.h"

namespace zelvora::server {

class AuthKeyCache;

class AuthService {
public:
    /// `cache`, when given, is consulted before the database and shared with other threads.
    explicit AuthService(const ServiceContext &ctx, AuthKeyCache *cache = nullptr)
        : m_ctx(ctx)
        , m_cache(cache) {}

    /// Verifies the identity token, finds or creates the user and issues a fresh key. Returns
    /// nothing when the token is not valid.
    std::optional<AuthSessionResult> signIn(const endpoints::auth_signInWithFirebaseIdToken::Args &args,
                                            ChangeSet &changes);
    /// The user whose live key the authorization value ("Bearer <key>") carries.
    std::optional<qint64> userForAuthorization(QByteArrayView authorization) const;

    static QString keyHash(QByteArrayView key);

private:
    const ServiceContext &m_ctx;
    AuthKeyCache *m_cache;
};

} // namespace zelvora::server
