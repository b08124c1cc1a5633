/*
 * Issues auth keys at sign-in and maps an Authorization header back to a user. signIn writes the
 * user and key rows through the shared database. userForAuthorization checks the optional cache
 * first, and stores a database hit there only when no revocation happened in between.
 */
#include "domain/authservice.h"

#include "domain/authkeycache.h"
#include "domain/rows.h"
#include "domain/rules.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace zelvora::server {

using namespace rows;

QString AuthService::keyHash(QByteArrayView key) {
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

std::optional<AuthSessionResult>
AuthService::signIn(const endpoints::auth_signInWithFirebaseIdToken::Args &args, ChangeSet &changes) {
    if (!m_ctx.hooks.verifyIdToken)
        return std::nullopt;
    const QByteArray token = args.firebaseIdToken.toUtf8();
    const auto uid = m_ctx.hooks.verifyIdToken(token);
    // An empty uid is treated the same as a rejected token.
    if (!uid || uid->isEmpty())
        return std::nullopt;
    const Instant now = m_ctx.now();
    auto userId = m_ctx.store.findUserIdByUid(*uid);
    if (!userId) {
        userId = m_ctx.db.insert(
            QStringLiteral("INSERT INTO users (uid, voice_cues_enabled, date_created) VALUES (?, 1, ?)"),
            {*uid, v(now)});
        changes.users.insert(*userId);
    } else {
        auto disabled =
            m_ctx.db.exec(QStringLiteral("SELECT disabled_at FROM users WHERE id = ?"), {*userId});
        // Only users already found are checked here; a user created just now has no disabled_at.
        if (disabled.next() && !disabled.value(0).isNull())
            rules::refuse(QStringLiteral("This account is disabled."));
    }
    // Eight 32-bit words make 32 bytes, which unpadded base64url writes as 43 characters.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray key = QByteArray(reinterpret_cast<const char *>(words), sizeof words)
                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Each sign-in also prunes that user's expired keys, so old rows do not pile up.
    m_ctx.db.exec(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ? AND expires_at <= ?"),
                  {*userId, v(now)});
    m_ctx.db.insert(QStringLiteral("INSERT INTO auth_sessions (user_id, key_hash, expires_at, date_created)"
                                   " VALUES (?, ?, ?, ?)"),
                    {*userId, keyHash(key), v(now + m_ctx.settings.authKeyLifetime), v(now)});
    return AuthSessionResult{QString::fromLatin1(key), m_ctx.store.loadUser(*userId)};
}

std::optional<qint64> AuthService::userForAuthorization(QByteArrayView authorization) const {
    const QByteArray value = authorization.toByteArray().trimmed();
    const qsizetype blank = value.indexOf(' ');
    // The scheme must be non-empty and is matched without regard to case. For example "bearer abc"
    // gives blank 6 and the key "abc".
    if (blank <= 0 || value.first(blank).toLower() != "bearer")
        return std::nullopt;
    const QByteArray key = value.mid(blank + 1).trimmed();
    // Keys longer than 256 bytes are refused before any hashing or query.
    if (key.isEmpty() || key.size() > 256)
        return std::nullopt;
    const QString hash = keyHash(key);
    const Instant now = m_ctx.now();
    const QByteArray cacheKey = hash.toLatin1();
    if (m_cache) {
        if (const auto cached = m_cache->find(cacheKey, now))
            return cached;
    }
    // Taken after the cache miss and before the query, so a forgetUser that lands during the read
    // makes remember() discard the result.
    const quint64 generation = m_cache ? m_cache->generation() : 0;
    auto q = m_ctx.db.exec(
        QStringLiteral("SELECT user_id, expires_at FROM auth_sessions WHERE key_hash = ? AND expires_at > ?"),
        {hash, v(now)});
    if (!q.next())
        return std::nullopt;
    const qint64 userId = i64(q, 0);
    if (m_cache)
        m_cache->remember(cacheKey, userId, instant(q, 1), generation);
    return userId;
}

} // namespace zelvora::server
