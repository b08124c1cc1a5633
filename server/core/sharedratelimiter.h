#pragma once
// A sliding-window event counter kept in the store, so that every instance on one store counts the
// same events: the wrong join codes per user and per client address.

#include <QString>

namespace zelvora::server {

namespace db {
class Database;
}

class SharedRateLimiter {
public:
    /// `scope` keeps the keys of different counters apart in the one table.
    SharedRateLimiter(const db::Database &db, QString scope, int limit, qint64 windowMs)
        : m_db(db)
        , m_scope(std::move(scope))
        , m_limit(limit)
        , m_windowMs(windowMs) {}

    /// Whether one more event for `key` would stay within the limit.
    bool allows(const QString &key, qint64 nowMs) const;
    /// Counts an event; events that have left the window are dropped now and then.
    void record(const QString &key, qint64 nowMs);

private:
    const db::Database &m_db;
    QString m_scope;
    int m_limit;
    qint64 m_windowMs;
    qint64 m_lastPruneMs = 0;
};

} // namespace zelvora::server
