/*
 * Reads records from the database behind m_db: each method runs parameterised queries and turns
 * rows into records with the rows helpers, through column lists and reader functions that must
 * agree position by position. Most lookups return an empty optional for a missing row, while
 * loadUser and loadGroup throw db::DbError instead. load builds a whole group from six queries
 * (the group with its creator, memberships with their users, voice intervals, attendances, hops
 * and memories), joins them in memory by id, and recomputes live statuses of unfinished hops for
 * the now it is given. No method writes.
 */
#include "domain/store.h"

#include "domain/rows.h"
#include "domain/rules.h"

#include <QHash>

namespace zelvora::server {

using namespace rows;

namespace {

// Column order must match readUser's offsets 0 to 13; adding or moving a column means changing
// both in step.
const QString kUserColumns =
    QStringLiteral("u.id, u.uid, u.auth_user_id, u.picture, u.intro_sound_url, u.outro_sound_url, "
                   "u.date_created, u.full_name,"
                   " u.discord_user_id, u.discord_username, u.discord_avatar, u.discord_linked_at,"
                   " u.discord_guild_member_verified_at, u.discord_guild_member_valid");
constexpr int kUserColumnCount = 14;

// c is the column of the first user field, so the same reader serves a plain user query (c 0) and
// joins where user columns follow others, as load does with 7 after the group columns and
// kGroupUserColumnCount after the membership columns.
User readUser(const db::Query &q, int c = 0) {
    User u;
    u.id = i64(q, c + 0);
    u.uid = str(q, c + 1);
    u.authUserId = optStr(q, c + 2);
    u.picture = optStr(q, c + 3);
    u.introSoundUrl = optStr(q, c + 4);
    u.outroSoundUrl = optStr(q, c + 5);
    u.dateCreated = instant(q, c + 6);
    u.fullName = optStr(q, c + 7);
    u.discordUserId = optStr(q, c + 8);
    u.discordUsername = optStr(q, c + 9);
    u.discordAvatar = optStr(q, c + 10);
    u.discordLinkedAt = optInstant(q, c + 11);
    u.discordGuildMemberVerifiedAt = optInstant(q, c + 12);
    u.discordGuildMemberValid = optBool(q, c + 13);
    return u;
}

// left_at is the ninth column, index 8; readGroupUser does not read it, so load checks q.value(8)
// directly to tell present members from past ones.
const QString kGroupUserColumns = QStringLiteral(
    "gu.id, gu.user_id, gu.group_id, gu.group_name, gu.is_location_sharing_enabled, gu.location_latitude,"
    " gu.location_longitude, gu.location_updated_at, gu.left_at");
constexpr int kGroupUserColumnCount = 9;

GroupUser readGroupUser(const db::Query &q, int c = 0) {
    GroupUser g;
    g.id = i64(q, c + 0);
    g.userId = i64(q, c + 1);
    g.groupId = i64(q, c + 2);
    g.groupName = optStr(q, c + 3);
    g.isLocationSharingEnabled = optBool(q, c + 4);
    g.locationLatitude = optDouble(q, c + 5);
    g.locationLongitude = optDouble(q, c + 6);
    g.locationUpdatedAt = optInstant(q, c + 7);
    return g;
}

const QString kHopColumns =
    QStringLiteral("h.id, h.group_id, h.created_by_id, h.proposed_time, h.actual_time, h.agenda, "
                   "h.game_cover_asset, h.is_irl,"
                   " h.destination_latitude, h.destination_longitude, h.discord_voice_channel_id, "
                   "h.discord_scheduled_event_id,"
                   " h.ended_reason, h.scoring_finalized_at, h.is_ended, h.flare_sender_id, h.date_created");

// readHop, readAttendance and readSound always read from column 0, so their column lists must open
// every SELECT that uses them; the nested attendances and voice intervals are left empty here and
// only load fills them.
HopSession readHop(const db::Query &q) {
    HopSession h;
    h.id = i64(q, 0);
    h.groupId = i64(q, 1);
    h.createdById = i64(q, 2);
    h.proposedTime = instant(q, 3);
    h.actualTime = optInstant(q, 4);
    h.agenda = str(q, 5);
    h.gameCoverAsset = optStr(q, 6);
    // isIrl is read as non-optional, so a null column comes back as false, which isOnline treats
    // as an online hop.
    h.isIrl = boolean(q, 7);
    h.destinationLatitude = optDouble(q, 8);
    h.destinationLongitude = optDouble(q, 9);
    h.discordVoiceChannelId = optStr(q, 10);
    h.discordScheduledEventId = optStr(q, 11);
    h.endedReason = optStr(q, 12);
    h.scoringFinalizedAt = optInstant(q, 13);
    h.isEnded = boolean(q, 14);
    h.flareSenderId = optI64(q, 15);
    h.dateCreated = instant(q, 16);
    return h;
}

const QString kAttendanceColumns = QStringLiteral(
    "a.id, a.hop_session_id, a.group_user_id, a.is_attending, a.delay_us, a.is_in_voice_channel, "
    "a.live_status,"
    " a.scoring_promised_at, a.first_voice_join_at, a.first_arrived_at, a.final_status, a.punctuality_score,"
    " a.scoring_excluded, a.score_finalized_at, a.date_created");

Attendance readAttendance(const db::Query &q) {
    Attendance a;
    a.id = i64(q, 0);
    a.hopSessionId = i64(q, 1);
    a.groupUserId = i64(q, 2);
    a.isAttending = boolean(q, 3);
    // delay_us holds microseconds and goes straight into Duration; null means no delay was set.
    a.delay = optDuration(q, 4);
    a.isInVoiceChannel = optBool(q, 5);
    a.liveStatus = optStr(q, 6);
    a.scoringPromisedAt = optInstant(q, 7);
    a.firstVoiceJoinAt = optInstant(q, 8);
    a.firstArrivedAt = optInstant(q, 9);
    a.finalStatus = optStr(q, 10);
    a.punctualityScore = optI64(q, 11);
    a.scoringExcluded = optBool(q, 12);
    a.scoreFinalizedAt = optInstant(q, 13);
    a.dateCreated = instant(q, 14);
    return a;
}

const QString kSoundColumns = QStringLiteral(
    "s.id, s.user_id, s.name, s.audio_url, s.duration_us, s.file_size_bytes, s.date_created, s.date_updated,"
    " s.deleted_at");

UserSound readSound(const db::Query &q) {
    UserSound s;
    s.id = i64(q, 0);
    s.userId = i64(q, 1);
    s.name = str(q, 2);
    s.audioUrl = str(q, 3);
    // duration_us holds microseconds and is wrapped directly into Duration.
    s.duration = Duration(i64(q, 4));
    s.fileSizeBytes = i64(q, 5);
    s.dateCreated = instant(q, 6);
    s.dateUpdated = instant(q, 7);
    s.deletedAt = optInstant(q, 8);
    return s;
}

} // namespace

std::optional<User> Store::findUser(qint64 id) const {
    auto q = m_db.exec(
        QStringLiteral("SELECT ") + kUserColumns + QStringLiteral(" FROM users u WHERE u.id = ?"), {id});
    // A missing row gives an empty optional here; loadUser is the variant that throws instead.
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

User Store::loadUser(qint64 id) const {
    auto user = findUser(id);
    if (!user)
        throw db::DbError("user row missing");
    return *user;
}

std::optional<qint64> Store::findUserIdByUid(const QString &uid) const {
    auto q = m_db.exec(QStringLiteral("SELECT id FROM users WHERE uid = ?"), {uid});
    // Only the first matching row is read.
    return q.next() ? std::optional<qint64>(i64(q, 0)) : std::nullopt;
}

std::optional<qint64> Store::findUserIdByDiscordId(const QString &discordUserId) const {
    auto q = m_db.exec(QStringLiteral("SELECT id FROM users WHERE discord_user_id = ?"), {discordUserId});
    return q.next() ? std::optional<qint64>(i64(q, 0)) : std::nullopt;
}

Group Store::loadGroup(qint64 groupId, Instant now) const {
    // Passing no member skips the membership filter in load, so any existing group is returned;
    // only a missing group row throws.
    std::optional<Group> group = load(groupId, now, std::nullopt);
    if (!group)
        throw db::DbError("group row missing");
    return std::move(*group);
}

std::optional<Group> Store::loadGroupOfMember(qint64 groupId, qint64 userId, Instant now) const {
    return load(groupId, now, userId);
}

// With member set, the group comes back only if that user is among the present members; the check
// runs after the membership query, so a non-member still costs two queries before getting nothing.
std::optional<Group> Store::load(qint64 groupId, Instant now, std::optional<qint64> member) const {
    Group group;
    {
        auto q = m_db.exec(QStringLiteral("SELECT g.id, g.name, g.code, g.discord_role_id, g.picture,"
                                          " g.created_by_id, g.date_created, ") +
                               kUserColumns +
                               QStringLiteral(" FROM friend_groups g JOIN users u ON u.id = g.created_by_id"
                                              " WHERE g.id = ?"),
                           {groupId});
        // A missing group row ends the load before any other query runs.
        if (!q.next())
            return std::nullopt;
        group.id = i64(q, 0);
        group.name = str(q, 1);
        group.code = i64(q, 2);
        group.discordRoleId = optStr(q, 3);
        group.picture = optStr(q, 4);
        group.createdById = i64(q, 5);
        group.dateCreated = instant(q, 6);
        // The creator's columns start at index 7, right after the seven group columns.
        group.createdBy = readUser(q, 7);
    }

    // Members, present and past (past ones only serve as memory uploaders).
    QHash<qint64, GroupUser> allMembers;
    // allMembers is keyed by membership id and keeps members who left, so memories they uploaded
    // still show them; members keeps only rows whose left_at is null, in membership id order.
    QList<GroupUser> members;
    {
        auto q =
            m_db.exec(QStringLiteral("SELECT ") + kGroupUserColumns + QStringLiteral(", ") + kUserColumns +
                          QStringLiteral(" FROM group_users gu JOIN users u ON u.id = gu.user_id"
                                         " WHERE gu.group_id = ? ORDER BY gu.id"),
                      {groupId});
        while (q.next()) {
            GroupUser gu = readGroupUser(q);
            gu.user = readUser(q, kGroupUserColumnCount);
            allMembers.insert(*gu.id, gu);
            // Index 8 is gu.left_at; a null there marks a present membership.
            if (q.value(8).isNull())
                members.append(gu);
        }
    }
    // Only present members pass, so a user who left the group gets nothing.
    if (member && std::none_of(members.begin(), members.end(),
                               [&](const GroupUser &gu) { return gu.userId == *member; }))
        return std::nullopt;

    // Fetches the intervals of every hop of the group in one query, keyed by attendance id, so the
    // attendance loop below picks them up without a query per attendance.
    QHash<qint64, QList<AttendanceVoiceInterval>> intervals;
    {
        auto q =
            m_db.exec(QStringLiteral("SELECT v.id, v.attendance_id, v.joined_at, v.left_at, v.date_created"
                                     " FROM voice_intervals v"
                                     " JOIN attendances a ON a.id = v.attendance_id"
                                     " JOIN hop_sessions h ON h.id = a.hop_session_id"
                                     " WHERE h.group_id = ? ORDER BY v.id"),
                      {groupId});
        while (q.next()) {
            AttendanceVoiceInterval v;
            v.id = i64(q, 0);
            v.attendanceId = i64(q, 1);
            v.joinedAt = instant(q, 2);
            v.leftAt = optInstant(q, 3);
            v.dateCreated = instant(q, 4);
            intervals[v.attendanceId].append(v);
        }
    }

    QHash<qint64, QList<Attendance>> attendancesByHop;
    {
        auto q =
            m_db.exec(QStringLiteral("SELECT ") + kAttendanceColumns +
                          QStringLiteral(" FROM attendances a JOIN hop_sessions h ON h.id = a.hop_session_id"
                                         " WHERE h.group_id = ? ORDER BY a.id"),
                      {groupId});
        while (q.next()) {
            Attendance a = readAttendance(q);
            // value() yields an empty list for an attendance with no intervals.
            a.voiceIntervals = intervals.value(*a.id);
            // Grouped by hop id; id order from the query is kept within each hop.
            attendancesByHop[a.hopSessionId].append(std::move(a));
        }
    }

    QList<HopSession> hops;
    {
        auto q = m_db.exec(QStringLiteral("SELECT ") + kHopColumns +
                               QStringLiteral(" FROM hop_sessions h WHERE h.group_id = ? ORDER BY h.id"),
                           {groupId});
        while (q.next())
            hops.append(readHop(q));
    }
    for (HopSession &hop : hops) {
        // A hop with no attendances gets an empty list.
        QList<Attendance> list = attendancesByHop.value(*hop.id);
        // Ended hops keep the stored live_status; for the others the stored value is replaced by
        // one computed for now, which is empty when the hop is unconfirmed or the member is not
        // attending.
        if (!hop.isEnded) {
            for (Attendance &a : list)
                a.liveStatus = rules::liveStatus(hop, a, now);
        }
        hop.attendances = std::move(list);
    }

    QList<GroupMemory> memories;
    {
        // Deleted memories are dropped in SQL, so every deletedAt read below is empty.
        auto q =
            m_db.exec(QStringLiteral("SELECT id, group_id, uploaded_by_id, media_url, media_type, caption,"
                                     " file_size_bytes, date_created, deleted_at FROM group_memories"
                                     " WHERE group_id = ? AND deleted_at IS NULL ORDER BY id"),
                      {groupId});
        while (q.next()) {
            GroupMemory m;
            m.id = i64(q, 0);
            m.groupId = i64(q, 1);
            m.uploadedById = optI64(q, 2);
            // uploaded_by_id is looked up as a membership id; uploadedBy is filled only when that
            // membership belongs to this group, present or past, otherwise just the id remains.
            if (m.uploadedById && allMembers.contains(*m.uploadedById))
                m.uploadedBy = allMembers.value(*m.uploadedById);
            m.mediaUrl = str(q, 3);
            // Any media_type other than "video" reads as an image.
            m.mediaType = str(q, 4) == QLatin1String("video") ? GroupMemoryMediaType::video
                                                              : GroupMemoryMediaType::image;
            m.caption = optStr(q, 5);
            m.fileSizeBytes = i64(q, 6);
            m.dateCreated = instant(q, 7);
            m.deletedAt = optInstant(q, 8);
            memories.append(std::move(m));
        }
    }

    group.hopSessions = std::move(hops);
    group.groupMemories = std::move(memories);
    group.groupUsers = std::move(members);
    return group;
}

QList<qint64> Store::groupIdsOf(qint64 userId) const {
    // Present memberships only, ordered by membership id, which puts the oldest membership first.
    auto q = m_db.exec(
        QStringLiteral("SELECT group_id FROM group_users WHERE user_id = ? AND left_at IS NULL ORDER BY id"),
        {userId});
    QList<qint64> ids;
    while (q.next())
        ids.append(i64(q, 0));
    return ids;
}

QList<qint64> Store::memberUserIds(qint64 groupId) const {
    auto q = m_db.exec(
        QStringLiteral("SELECT user_id FROM group_users WHERE group_id = ? AND left_at IS NULL ORDER BY id"),
        {groupId});
    QList<qint64> ids;
    while (q.next())
        ids.append(i64(q, 0));
    return ids;
}

int Store::memberCount(qint64 groupId) const {
    auto q = m_db.exec(
        QStringLiteral("SELECT COUNT(*) FROM group_users WHERE group_id = ? AND left_at IS NULL"), {groupId});
    // COUNT(*) yields one row even for a group with no members, so the 0 fallback is reached only
    // when no row comes back.
    return q.next() ? q.value(0).toInt() : 0;
}

std::optional<qint64> Store::groupCreatorId(qint64 groupId) const {
    auto q = m_db.exec(QStringLiteral("SELECT created_by_id FROM friend_groups WHERE id = ?"), {groupId});
    return q.next() ? std::optional<qint64>(i64(q, 0)) : std::nullopt;
}

std::optional<GroupUser> Store::membership(qint64 groupId, qint64 userId) const {
    // Present membership only; groupUser below also returns rows of members who left.
    auto q = m_db.exec(QStringLiteral("SELECT ") + kGroupUserColumns +
                           QStringLiteral(" FROM group_users gu WHERE gu.group_id = ? AND gu.user_id = ?"
                                          " AND gu.left_at IS NULL"),
                       {groupId, userId});
    if (!q.next())
        return std::nullopt;
    return readGroupUser(q);
}

std::optional<GroupUser> Store::groupUser(qint64 groupUserId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kGroupUserColumns +
                           QStringLiteral(" FROM group_users gu WHERE gu.id = ?"),
                       {groupUserId});
    if (!q.next())
        return std::nullopt;
    return readGroupUser(q);
}

std::optional<HopSession> Store::findHop(qint64 hopId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kHopColumns +
                           QStringLiteral(" FROM hop_sessions h WHERE h.id = ?"),
                       {hopId});
    if (!q.next())
        return std::nullopt;
    return readHop(q);
}

std::optional<HopSession> Store::findHopByVoiceChannel(const QString &channelId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kHopColumns +
                           QStringLiteral(" FROM hop_sessions h WHERE h.discord_voice_channel_id = ?"),
                       {channelId});
    if (!q.next())
        return std::nullopt;
    return readHop(q);
}

std::optional<HopSession> Store::currentHop(qint64 groupId) const {
    // The current hop is the one with the highest id, ended or not; empty only when the group has
    // never had one.
    auto q =
        m_db.exec(QStringLiteral("SELECT ") + kHopColumns +
                      QStringLiteral(" FROM hop_sessions h WHERE h.group_id = ? ORDER BY h.id DESC LIMIT 1"),
                  {groupId});
    if (!q.next())
        return std::nullopt;
    return readHop(q);
}

std::optional<Attendance> Store::findAttendance(qint64 attendanceId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kAttendanceColumns +
                           QStringLiteral(" FROM attendances a WHERE a.id = ?"),
                       {attendanceId});
    if (!q.next())
        return std::nullopt;
    return readAttendance(q);
}

std::optional<Attendance> Store::attendanceOf(qint64 hopId, qint64 groupUserId) const {
    auto q = m_db.exec(
        QStringLiteral("SELECT ") + kAttendanceColumns +
            QStringLiteral(" FROM attendances a WHERE a.hop_session_id = ? AND a.group_user_id = ?"),
        {hopId, groupUserId});
    // Only the first matching row is read.
    if (!q.next())
        return std::nullopt;
    return readAttendance(q);
}

QList<Attendance> Store::attendances(qint64 hopId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kAttendanceColumns +
                           QStringLiteral(" FROM attendances a WHERE a.hop_session_id = ? ORDER BY a.id"),
                       {hopId});
    QList<Attendance> list;
    while (q.next())
        list.append(readAttendance(q));
    return list;
}

std::optional<UserSound> Store::findSound(qint64 soundId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kSoundColumns +
                           QStringLiteral(" FROM user_sounds s WHERE s.id = ?"),
                       {soundId});
    if (!q.next())
        return std::nullopt;
    return readSound(q);
}

// Soft-deleted sounds are excluded; the rest come in id order.
QList<UserSound> Store::liveSounds(qint64 userId) const {
    auto q = m_db.exec(QStringLiteral("SELECT ") + kSoundColumns +
                           QStringLiteral(" FROM user_sounds s WHERE s.user_id = ? AND s.deleted_at IS NULL"
                                          " ORDER BY s.id"),
                       {userId});
    QList<UserSound> list;
    while (q.next())
        list.append(readSound(q));
    return list;
}

} // namespace zelvora::server
