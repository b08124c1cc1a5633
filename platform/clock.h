#pragma once

#include <QDateTime>

#include <chrono>

namespace zelvora::platform {

// The one source of "now" for the client; tests replace it with a ManualClock.
class Clock {
public:
    using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // now() as a UTC QDateTime (millisecond precision), for Qt APIs that want one.
    QDateTime nowDateTime() const;
    static QDateTime toDateTime(TimePoint time);
};

// The system's wall clock.
class SystemClock : public Clock {
public:
    TimePoint now() const override;
};

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{})
        : m_now(start) {}

    TimePoint now() const override { return m_now; }
    void set(TimePoint time) { m_now = time; }
    void advance(std::chrono::microseconds by) { m_now += by; }

private:
    TimePoint m_now;
};

} // namespace zelvora::platform
