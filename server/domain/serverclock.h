#pragma once
// The server's clock: the system clock plus an offset that only development mode moves, so that
// scheduled tasks (mute expiry, automatic hop end) can be reached without waiting. Safe to read
// from every call worker while the event-loop thread moves it.

#include "wiretypes.h"

#include <atomic>
#include <chrono>

namespace zelvora::server {

class ServerClock {
public:
    Instant now() const {
        return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()) + offset();
    }
    qint64 nowMs() const { return qint64(now().time_since_epoch().count() / 1000); }
    void advance(Duration by) { m_offsetUs.fetch_add(by.count(), std::memory_order_relaxed); }
    Duration offset() const { return Duration(m_offsetUs.load(std::memory_order_relaxed)); }

private:
    std::atomic<Duration::rep> m_offsetUs{0};
};

} // namespace zelvora::server
