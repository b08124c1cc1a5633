/*
 * Implements the sliding-window limiter. allows sums the weights of a key's events still inside
 * the window, record appends without checking, and tryRecord joins the two for events of weight
 * one.
 */
#include "http/ratelimiter.h"

namespace zelvora::server::http {

void RateLimiter::prune(qint64 nowMs) {
    // A sweep of every key at most once per window keeps the cost per event constant.
    if (nowMs - m_lastPruneMs < m_windowMs && nowMs >= m_lastPruneMs)
        return;
    m_lastPruneMs = nowMs;
    for (auto it = m_events.begin(); it != m_events.end();) {
        it->removeIf([&](const Event &event) { return outside(event, nowMs); });
        it = it->isEmpty() ? m_events.erase(it) : std::next(it);
    }
}

bool RateLimiter::allows(const QString &key, qint64 nowMs) {
    prune(nowMs);
    const auto it = m_events.find(key);
    if (it == m_events.end())
        return true;
    it->removeIf([&](const Event &event) { return outside(event, nowMs); });
    qint64 total = 0;
    for (const Event &event : std::as_const(*it))
        total += event.weight;
    // Only the weight already recorded is compared. With a limit of 5, events weighing 2 and 2
    // total 4, so one more is allowed even if it weighs more.
    return total < m_limit;
}

void RateLimiter::record(const QString &key, qint64 nowMs, qint64 weight) {
    m_events[key].append(Event{nowMs, weight});
}

bool RateLimiter::tryRecord(const QString &key, qint64 nowMs) {
    if (!allows(key, nowMs))
        return false;
    record(key, nowMs);
    return true;
}

} // namespace zelvora::server::http
