/*
 * Converts between chrono instants and QDateTime. It finds local minute boundaries by adding the
 * zone's UTC offset at that instant to the time since the epoch.
 */
#include "core/wallclock.h"

#include <QLocale>

namespace zelvora {

using namespace std::chrono;

QDateTime WallClock::toLocal(Instant t, const QTimeZone &zone) {
    // floor rounds toward the past, so an instant before the epoch goes to the earlier millisecond
    // rather than toward zero.
    const qint64 ms = floor<milliseconds>(t).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

Instant WallClock::fromDateTime(const QDateTime &dateTime) {
    return Instant(milliseconds(dateTime.toMSecsSinceEpoch()));
}

microseconds WallClock::localSinceEpoch(Instant t, const QTimeZone &zone) {
    // Uses the offset in force at t, so daylight-saving shifts are followed.
    const int offset = zone.offsetFromUtc(toLocal(t, zone));
    return t.time_since_epoch() + seconds(offset);
}

Instant WallClock::truncateToMinute(Instant t, const QTimeZone &zone) {
    const microseconds local = localSinceEpoch(t, zone);
    // Subtracts the local seconds and everything finer: a local time of 10:07:42.5 gives an
    // instant 42.5 s earlier.
    return t - (local - floor<minutes>(local));
}

int WallClock::minuteOfHour(Instant t, const QTimeZone &zone) {
    const qint64 minute = floor<minutes>(localSinceEpoch(t, zone)).count() % 60;
    // % can be negative before the epoch; adding 60 brings it into 0..59, so -3 becomes 57.
    return int(minute < 0 ? minute + 60 : minute);
}

QString WallClock::shortTime(Instant t, const QTimeZone &zone) {
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    return us.toString(toLocal(t, zone), QStringLiteral("h:mm AP"));
}

} // namespace zelvora
