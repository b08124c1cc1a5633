#pragma once
// Local wall-clock views of exact instants: the minute cut, the minute of the hour and the short
// US-English clock text. Arithmetic stays on instants; only these edges read the time zone.

#include "wiretypes.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace zelvora {

class WallClock {
public:
    /// The instant as a date-time in `zone` (millisecond precision, for display and QML).
    static QDateTime toLocal(Instant t, const QTimeZone &zone);
    /// The exact instant of a date-time (its own zone or offset decides).
    static Instant fromDateTime(const QDateTime &dateTime);
    /// `t` with the seconds and everything finer of its local time set to zero.
    static Instant truncateToMinute(Instant t, const QTimeZone &zone);
    /// The minute of the hour of `t` in `zone` (0..59).
    static int minuteOfHour(Instant t, const QTimeZone &zone);
    /// Hour and minute with AM/PM in US English: "7:45 PM".
    static QString shortTime(Instant t, const QTimeZone &zone);

private:
    /// Local time of `t` as a duration since the epoch of the local calendar.
    static std::chrono::microseconds localSinceEpoch(Instant t, const QTimeZone &zone);
};

} // namespace zelvora
