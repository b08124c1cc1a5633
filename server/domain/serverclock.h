#pragma once
// The server's clock: the system clock plus an offset that only development mode moves, so that
// scheduled tasks (mute expiry, automatic hop end) can be reached without waiting.

#include "wiretypes.h"

#include <chrono>

namespace zelvora::server {

class ServerClock {
public:
    Instant now() const {
        return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()) + m_offset;
    }
    qint64 nowMs() const { return qint64(now().time_since_epoch().count() / 1000); }
    void advance(Duration by) { m_offset += by; }
    Duration offset() const { return m_offset; }

private:
    Duration m_offset{0};
};

} // namespace zelvora::server
