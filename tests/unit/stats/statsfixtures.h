/*
 * Builds records with fixed ids for the statistics tests, all in group 1. member gives its user
 * the id ten times the member id, so user and member ids never coincide. attendance always marks
 * attending with an optional score. session takes the proposed and actual instants, where a
 * missing actual time is an unconfirmed proposal. group wraps sessions and members into group 1,
 * named Crew.
 */
#pragma once
// Small builders of group records for the statistics tiles' tests.

#include "records.h"

#include <chrono>

namespace zelvora::test {

inline GroupUser member(qint64 id, const QString &uid, std::optional<QString> fullName) {
    User user;
    user.id = id * 10;
    user.uid = uid;
    user.fullName = std::move(fullName);
    GroupUser member;
    member.id = id;
    member.userId = id * 10;
    member.groupId = 1;
    member.user = user;
    return member;
}

inline Attendance attendance(qint64 groupUserId, std::optional<qint64> score) {
    Attendance a;
    a.groupUserId = groupUserId;
    a.isAttending = true;
    a.punctualityScore = score;
    return a;
}

inline HopSession session(Instant proposed, std::optional<Instant> actual, QList<Attendance> attendances = {},
                          const QString &agenda = QStringLiteral("Raid night")) {
    HopSession s;
    s.groupId = 1;
    s.proposedTime = proposed;
    s.actualTime = actual;
    s.agenda = agenda;
    s.attendances = std::move(attendances);
    return s;
}

inline Group group(QList<HopSession> sessions, QList<GroupUser> members = {}) {
    Group g;
    g.id = 1;
    g.name = QStringLiteral("Crew");
    g.hopSessions = std::move(sessions);
    g.groupUsers = std::move(members);
    return g;
}

} // namespace zelvora::test
