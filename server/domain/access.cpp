/*
 * Decides whether a caller may see a group, hop or attendance by walking from the object to its
 * group and then to the caller's membership. A missing link anywhere ends in the same refusal as a
 * missing object.
 */
#include "domain/access.h"

#include "domain/rules.h"

namespace zelvora::server {

GroupUser Access::member(qint64 groupId, qint64 userId) const {
    auto me = m_store.membership(groupId, userId);
    if (!me)
        rules::refuse(QStringLiteral("Group not found."));
    return *me;
}

Group Access::groupOfMember(qint64 groupId, qint64 userId, Instant now) const {
    auto group = m_store.loadGroupOfMember(groupId, userId, now);
    if (!group)
        rules::refuse(QStringLiteral("Group not found."));
    return std::move(*group);
}

HopAccess Access::hop(qint64 hopId, qint64 userId) const {
    auto hop = m_store.findHop(hopId);
    std::optional<GroupUser> me;
    if (hop)
        me = m_store.membership(hop->groupId, userId);
    if (!me)
        rules::refuse(QStringLiteral("Hop not found."));
    return {*hop, *me};
}

AttendanceAccess Access::attendance(qint64 attendanceId, qint64 userId) const {
    auto attendance = m_store.findAttendance(attendanceId);
    std::optional<HopSession> hop;
    std::optional<GroupUser> me;
    // Each lookup runs only when the previous one found something, so an unknown attendance, an
    // unknown hop and a non-member all leave `me` empty.
    if (attendance)
        hop = m_store.findHop(attendance->hopSessionId);
    if (hop)
        me = m_store.membership(hop->groupId, userId);
    if (!me)
        rules::refuse(QStringLiteral("Attendance not found."));
    return {*attendance, *hop, *me};
}

} // namespace zelvora::server
