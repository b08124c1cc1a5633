#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace zelvora::server::http {

// Counts events per key (a user, a client address) in a sliding window of time, to refuse the
// next one once `limit` fall within the window. An event may weigh more than one (the milliseconds
// of work it cost). Times are milliseconds of the caller's clock; keys whose events have all left
// the window are forgotten, so the table stays as small as the traffic.
class RateLimiter {
public:
    RateLimiter(int limit, qint64 windowMs)
        : m_limit(limit)
        , m_windowMs(windowMs) {}

    // Whether one more event for `key` would stay within the limit.
    bool allows(const QString &key, qint64 nowMs);
    void record(const QString &key, qint64 nowMs, qint64 weight = 1);
    // Records the event when it is allowed; false (and nothing recorded) when it is not.
    bool tryRecord(const QString &key, qint64 nowMs);

    int limit() const { return m_limit; }
    qint64 windowMs() const { return m_windowMs; }

private:
    struct Event {
        qint64 atMs;
        qint64 weight;
    };
    void prune(qint64 nowMs);
    bool outside(const Event &event, qint64 nowMs) const {
        return event.atMs <= nowMs - m_windowMs || event.atMs > nowMs;
    }

    int m_limit;
    qint64 m_windowMs;
    QHash<QString, QList<Event>> m_events;
    qint64 m_lastPruneMs = 0;
};

} // namespace zelvora::server::http
