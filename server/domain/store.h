#pragma once
// Reads records out of the store: flat rows for the rules, and whole groups "as a reload gives
// them" for results (members with their users, hops in creation order with attendances and
// their voice intervals, live memories with their uploaders, the creator).

#include "db/database.h"
#include "records.h"

namespace zelvora::server {

class Store {
public:
    explicit Store(db::Database &db)
        : m_db(db) {}

    db::Database &db() const { return m_db; }

    std::optional<User> findUser(qint64 id) const;
    User loadUser(qint64 id) const;
    std::optional<qint64> findUserIdByUid(const QString &uid) const;
    std::optional<qint64> findUserIdByDiscordId(const QString &discordUserId) const;

    /// The whole group, with live statuses computed for `now`.
    Group loadGroup(qint64 groupId, Instant now) const;
    /// The whole group when `userId` is one of its present members; nothing otherwise.
    std::optional<Group> loadGroupOfMember(qint64 groupId, qint64 userId, Instant now) const;
    /// The ids of the user's groups, oldest membership first.
    QList<qint64> groupIdsOf(qint64 userId) const;
    /// User ids of the group's present members.
    QList<qint64> memberUserIds(qint64 groupId) const;
    int memberCount(qint64 groupId) const;
    std::optional<qint64> groupCreatorId(qint64 groupId) const;

    /// The user's present membership of the group.
    std::optional<GroupUser> membership(qint64 groupId, qint64 userId) const;
    /// A membership row by id, present or past.
    std::optional<GroupUser> groupUser(qint64 groupUserId) const;

    std::optional<HopSession> findHop(qint64 hopId) const;
    std::optional<HopSession> findHopByVoiceChannel(const QString &channelId) const;
    /// The group's last hop session.
    std::optional<HopSession> currentHop(qint64 groupId) const;
    std::optional<Attendance> findAttendance(qint64 attendanceId) const;
    std::optional<Attendance> attendanceOf(qint64 hopId, qint64 groupUserId) const;
    QList<Attendance> attendances(qint64 hopId) const;

    std::optional<UserSound> findSound(qint64 soundId) const;
    QList<UserSound> liveSounds(qint64 userId) const;

private:
    std::optional<Group> load(qint64 groupId, Instant now, std::optional<qint64> member) const;

    db::Database &m_db;
};

} // namespace zelvora::server
