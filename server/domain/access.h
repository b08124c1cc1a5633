#pragma once
// Membership checks shared by every group call. An id that does not exist and one the caller
// may not see get the same refusal, so ids reveal nothing.

#include "domain/context.h"

namespace zelvora::server {

struct HopAccess {
    HopSession hop;
    GroupUser me;
};

struct AttendanceAccess {
    Attendance attendance;
    HopSession hop;
    GroupUser me;
};

class Access {
public:
    explicit Access(const Store &store)
        : m_store(store) {}

    /// The caller's membership of the group, or the refusal "Group not found."
    GroupUser member(qint64 groupId, qint64 userId) const;
    /// The whole group when the caller is a present member (read in the same queries), or the same
    /// refusal as member().
    Group groupOfMember(qint64 groupId, qint64 userId, Instant now) const;
    /// The hop and the caller's membership of its group, or the refusal "Hop not found."
    HopAccess hop(qint64 hopId, qint64 userId) const;
    AttendanceAccess attendance(qint64 attendanceId, qint64 userId) const;

private:
    const Store &m_store;
};

} // namespace zelvora::server
