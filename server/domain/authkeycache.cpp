/*
 * Every member reads or changes the shared map and generation under one mutex.
 */
#include "domain/authkeycache.h"

namespace zelvora::server {

quint64 AuthKeyCache::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<qint64> AuthKeyCache::find(const QByteArray &keyHash, Instant now) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_keys.constFind(keyHash);
    if (it == m_keys.constEnd() || it->expiresAt <= now)
        return std::nullopt;
    return it->userId;
}

void AuthKeyCache::remember(const QByteArray &keyHash, qint64 userId, Instant expiresAt, quint64 generation) {
    std::lock_guard lock(m_mutex);
    // A lookup begun before a forgetUser carries an older stamp and is dropped, so a revoked key
    // cannot come back into the cache.
    if (generation != m_generation)
        return;
    // When the map is full, everything is dropped rather than one entry evicted; later checks fall
    // back to the database until it refills.
    if (m_keys.size() >= kMaxKeys)
        m_keys.clear();
    m_keys.insert(keyHash, Entry{userId, expiresAt});
}

void AuthKeyCache::forgetUser(qint64 userId) {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_keys.removeIf([userId](const auto &entry) { return entry.value().userId == userId; });
}

} // namespace zelvora::server
