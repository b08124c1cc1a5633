/*
 * Counts events per key in rate_events under "scope:key", so every instance on one store reads the
 * same counts.
 */
#include "core/sharedratelimiter.h"

#include "db/database.h"

namespace zelvora::server {

bool SharedRateLimiter::allows(const QString &key, qint64 nowMs) const {
    auto q = m_db.exec(
        QStringLiteral("SELECT COUNT(*) FROM rate_events WHERE counter = ? AND at_ms > ? AND at_ms <= ?"),
        {m_scope + QLatin1Char(':') + key, nowMs - m_windowMs, nowMs});
    // With a 60000 ms window at now 100000, events at 40001 to 100000 count; with a limit of 5,
    // four counted events still allow one more.
    return !q.next() || q.value(0).toLongLong() < m_limit;
}

void SharedRateLimiter::record(const QString &key, qint64 nowMs) {
    m_db.exec(QStringLiteral("INSERT INTO rate_events (counter, at_ms) VALUES (?, ?)"),
              {m_scope + QLatin1Char(':') + key, nowMs});
    // A sweep at most once per window keeps the table as small as the traffic.
    if (nowMs - m_lastPruneMs >= m_windowMs || nowMs < m_lastPruneMs) {
        // The nowMs < m_lastPruneMs case also sweeps when the clock moves back; only this scope's
        // rows outside the window are deleted.
        m_lastPruneMs = nowMs;
        m_db.exec(QStringLiteral("DELETE FROM rate_events WHERE counter LIKE ? AND at_ms <= ?"),
                  {m_scope + QStringLiteral(":%"), nowMs - m_windowMs});
    }
}

} // namespace zelvora::server
