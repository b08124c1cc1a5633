#pragma once
// Records and local times for the inspector's rules. Local times are read in the system zone,
// which the tests expect to be Europe/Prague (CTest sets TZ).

#include "core/wallclock.h"
#include "records.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

namespace rulesfixtures {

using namespace zelvora;
using namespace std::chrono;

/// A plain day (17 May 2024, summer time) for tests that are not about the calendar.
inline const QDate kDay(2024, 5, 17);

/// The instant of a local wall-clock time on `date`.
inline Instant local(QDate date, int hour, int minute, int second = 0, microseconds fraction = {}) {
    const QDateTime dateTime(date, QTime(hour, minute, second), QTimeZone::systemTimeZone());
    return WallClock::fromDateTime(dateTime) + fraction;
}
inline Instant local(int hour, int minute, int second = 0, microseconds fraction = {}) {
    return local(kDay, hour, minute, second, fraction);
}

/// "HH:mm" of an instant in the system zone.
inline QString hhmm(Instant t) {
    return WallClock::toLocal(t, QTimeZone::systemTimeZone()).toString(QStringLiteral("HH:mm"));
}

inline GroupUser member(qint64 id, const QString &fullName, const QString &discordUserId = {}) {
    User user{.id = id + 100, .uid = QStringLiteral("uid-%1").arg(id), .fullName = fullName};
    if (!discordUserId.isNull())
        user.discordUserId = discordUserId;
    return GroupUser{.id = id, .userId = id + 100, .user = user, .groupId = 1};
}

inline Attendance attendance(qint64 groupUserId, bool attending,
                             std::optional<Duration> delay = std::nullopt) {
    return Attendance{.id = groupUserId + 1000,
                      .hopSessionId = 7,
                      .groupUserId = groupUserId,
                      .isAttending = attending,
                      .delay = delay};
}

inline HopSession hop(std::optional<Instant> actualTime, QList<Attendance> attendances = {}) {
    return HopSession{.id = 7,
                      .groupId = 1,
                      .attendances = std::move(attendances),
                      .proposedTime = actualTime.value_or(local(20, 0)),
                      .actualTime = actualTime,
                      .agenda = QStringLiteral("hop")};
}

inline Group group(QList<GroupUser> users, std::optional<HopSession> last = std::nullopt) {
    Group g{.id = 1,
            .name = QStringLiteral("Crew"),
            .code = 1234,
            .createdById = 101,
            .groupUsers = std::move(users)};
    if (last)
        g.hopSessions = QList<HopSession>{*last};
    return g;
}

} // namespace rulesfixtures
