/*
 * Converts clock readings to UTC QDateTime and reads the system clock at microsecond precision.
 */
#include "clock.h"

namespace zelvora::platform {

QDateTime Clock::nowDateTime() const {
    return toDateTime(now());
}

QDateTime Clock::toDateTime(TimePoint time) {
    // Floors, so times before the epoch round down: -1500 µs becomes -2 ms, not -1.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace zelvora::platform
