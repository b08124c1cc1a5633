#pragma once
// The auth keys checked lately, shared by every thread that checks keys: a hit saves the key's
// database lookup. Only key hashes are kept, each with its user and expiry. Revoking a user's keys
// forgets them here too, and a lookup that started before a revocation is not remembered after it.

#include "wiretypes.h"

#include <QByteArray>
#include <QHash>

#include <mutex>
#include <optional>

namespace zelvora::server {

class AuthKeyCache {
public:
    /// A stamp to take before reading a key from the database and to hand to remember().
    quint64 generation() const;
    std::optional<qint64> find(const QByteArray &keyHash, Instant now) const;
    /// Keeps what the database said, unless keys were revoked since `generation`.
    void remember(const QByteArray &keyHash, qint64 userId, Instant expiresAt, quint64 generation);
    /// The user's keys stop working: forgets them.
    void forgetUser(qint64 userId);

    static constexpr qsizetype kMaxKeys = 100'000;

private:
    struct Entry {
        qint64 userId = 0;
        Instant expiresAt;
    };
    mutable std::mutex m_mutex;
    QHash<QByteArray, Entry> m_keys;
    quint64 m_generation = 0;
};

} // namespace zelvora::server
