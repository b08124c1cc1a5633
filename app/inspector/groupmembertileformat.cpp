/*
 * Builds the member tile's strings from minute counts and times. formatDelayDuration splits
 * minutes into hours and minutes with plural units. delayDescription and arrivalDescription wrap
 * that as an early or late phrase and a local clock time, and marqueeText joins the two.
 * answerLabel maps the hop, attendance and stage to a label.
 */
#include "inspector/groupmembertileformat.h"

#include "core/wallclock.h"
#include "inspector/hop_session_stage.h"

#include <QTimeZone>

#include <cstdlib>

namespace zelvora {

namespace {

// Adds "s" for every count except 1, so 0 gives "0 minutes" and 2 gives "2 hours".
QString counted(qint64 n, const char *unit) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit)).arg(n == 1 ? "" : "s");
}

} // namespace

QString GroupMemberTileFormat::formatDelayDuration(int minutes) {
    // For 125 minutes, h = 2 and m = 5, giving "2 hours 5 minutes"; for 60, m is 0 and only "1
    // hour" shows.
    const int h = minutes / 60;
    const int m = minutes % 60;
    if (h == 0)
        return counted(m, "minute");
    QString text = counted(h, "hour");
    if (m >= 1)
        text += QLatin1Char(' ') + counted(m, "minute");
    return text;
}

QString GroupMemberTileFormat::delayDescription(qint64 delayMinutes) {
    // The sign picks early or late and only the magnitude is formatted, so -20 gives "Will be 20
    // minutes early" and a zero delay reads "Will be 0 minutes late".
    return QStringLiteral("Will be ") + formatDelayDuration(int(std::llabs(delayMinutes))) +
           (delayMinutes < 0 ? QStringLiteral(" early") : QStringLiteral(" late"));
}

QString GroupMemberTileFormat::arrivalDescription(const QDateTime &hopTime, qint64 delayMinutes,
                                                  const QDateTime &now) {
    // An invalid hop time falls back to now before the delay is added in seconds; for example,
    // 19:00 with 40 minutes gives 19:40.
    const QDateTime arrival = (hopTime.isValid() ? hopTime : now).addSecs(delayMinutes * 60);
    return QStringLiteral("Hopping at ") +
           WallClock::shortTime(WallClock::fromDateTime(arrival), QTimeZone::systemTimeZone());
}

QString GroupMemberTileFormat::marqueeText(const QDateTime &hopTime, qint64 delayMinutes,
                                           const QDateTime &now) {
    return delayDescription(delayMinutes) + QStringLiteral("    ") +
           arrivalDescription(hopTime, delayMinutes, now);
}

GroupMemberAnswerLabel GroupMemberTileFormat::answerLabel(bool hasCurrentHop, int attendance, int stage) {
    if (!hasCurrentHop)
        return {};
    // Attendance is checked before stage, so a member who is not hopping still shows "NOT HOPPING"
    // in confirmHop, and any positive attendance counts as hopping.
    if (attendance < 0)
        return {QStringLiteral("Undeclared"), true};
    if (attendance == 0)
        return {QStringLiteral("NOT HOPPING"), false};
    if (stage == int(HopSessionStage::confirmHop))
        return {QStringLiteral("PROPOSER"), false};
    return {QStringLiteral("HOPPING"), false};
}

} // namespace zelvora
