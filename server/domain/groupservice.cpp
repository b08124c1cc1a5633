/*
 * Carries out the group calls against the database and store in the shared ServiceContext. Each
 * call first checks membership through m_access or the rules helpers, then writes rows. Calls that
 * change something record the touched groups, the users whose group sets moved and a reason in the
 * caller's ChangeSet, and most return the group reloaded from the store. A group ends in one
 * place, removeGroup, whether its last member leaves, its creator deletes it or the operator does.
 * Leaving keeps the membership row, marked with left_at, so that past attendances still point at
 * it and a later join can revive it.
 */
#include "domain/groupservice.h"

#include "domain/rows.h"
#include "domain/rules.h"
#include "domain/storagecheck.h"

#include <QRandomGenerator>

namespace zelvora::server {

using namespace rows;

// Reloads each group id the store lists for the user, so a user with no groups gets an empty list.
QList<Group> GroupService::getGroups(qint64 userId) const {
    QList<Group> groups;
    for (qint64 id : m_ctx.store.groupIdsOf(userId))
        groups.append(reload(id));
    return groups;
}

// One call both refuses a non-member and loads the group at the current time.
Group GroupService::getGroup(qint64 userId, const endpoints::group_getGroup::Args &args) const {
    return m_access.groupOfMember(args.groupId, userId, m_ctx.now());
}

// Draws codes from kCodeMin to kCodeMax inclusive; bounded() excludes its upper bound, hence the
// +1. After 100 draws that all hit existing codes it gives up with a DbError instead of looping
// on.
qint64 GroupService::unusedCode() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Twelve digits: too many to guess within the join attempt limits. Older groups keep their
        // shorter codes.
        const qint64 code = QRandomGenerator::system()->bounded(kCodeMin, kCodeMax + 1);
        auto q = m_ctx.db.exec(QStringLiteral("SELECT 1 FROM friend_groups WHERE code = ?"), {code});
        if (!q.next())
            return code;
    }
    throw db::DbError("no unused group code found");
}

// The name must be 1 to kGroupNameMax characters. The creator becomes the first member at the same
// instant, so both their group set and the new group are announced.
Group GroupService::createGroup(qint64 userId, const endpoints::group_createGroup::Args &args,
                                ChangeSet &changes) {
    const QString name =
        rules::checkedName(args.groupName, 1, rules::kGroupNameMax, QStringLiteral("A group name"));
    const Instant now = m_ctx.now();
    const qint64 groupId = m_ctx.db.insert(
        QStringLiteral(
            "INSERT INTO friend_groups (name, code, created_by_id, date_created) VALUES (?, ?, ?, ?)"),
        {name, unusedCode(), userId, v(now)});
    m_ctx.db.insert(
        QStringLiteral("INSERT INTO group_users (user_id, group_id, date_created) VALUES (?, ?, ?)"),
        {userId, groupId, v(now)});
    changes.groupSetsOf.insert(userId);
    changes.groups.insert(groupId);
    changes.reason = QStringLiteral("group created");
    return reload(groupId);
}

Group GroupService::joinGroup(qint64 userId, const endpoints::group_joinGroup::Args &args,
                              ChangeSet &changes) {
    // Codes are matched exactly; an unknown code is refused before anything is written.
    auto q = m_ctx.db.exec(QStringLiteral("SELECT id FROM friend_groups WHERE code = ?"), {args.code});
    if (!q.next())
        rules::refuse(QStringLiteral("No group has this code."));
    const qint64 groupId = i64(q, 0);
    // A caller the store already reports as a member gets the group back unchanged with an empty
    // change set, so a repeated join announces nothing.
    if (m_ctx.store.membership(groupId, userId))
        return reload(groupId);
    const Instant now = m_ctx.now();
    // A former member comes back with the same membership row (their past attendances keep it).
    const int revived = m_ctx.db.update(
        QStringLiteral("UPDATE group_users SET left_at = NULL WHERE group_id = ? AND user_id = ?"),
        {groupId, userId});
    // No row was revived, so this user never belonged here and gets a fresh row. A revived row
    // keeps its original date_created.
    if (revived == 0) {
        m_ctx.db.insert(
            QStringLiteral("INSERT INTO group_users (user_id, group_id, date_created) VALUES (?, ?, ?)"),
            {userId, groupId, v(now)});
    }
    changes.groupSetsOf.insert(userId);
    changes.groups.insert(groupId);
    changes.reason = QStringLiteral("member joined");
    return reload(groupId);
}

// Voice intervals go first because they are found through the member's attendances; deleting the
// attendances first would leave those intervals unreachable. Every unlifted mute aimed at the
// member is lifted, not only mutes in open hops.
void GroupService::withdrawFromOpenHops(qint64 groupUserId) {
    const QString openHops = QStringLiteral("SELECT id FROM hop_sessions WHERE is_ended = 0");
    m_ctx.db.exec(
        QStringLiteral("DELETE FROM voice_intervals WHERE attendance_id IN (SELECT id FROM attendances"
                       " WHERE group_user_id = ? AND hop_session_id IN (") +
            openHops + QStringLiteral("))"),
        {groupUserId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM attendances WHERE group_user_id = ? AND hop_session_id IN (") +
                      openHops + QStringLiteral(")"),
                  {groupUserId});
    m_ctx.db.exec(
        QStringLiteral("UPDATE mutes SET lifted_at = ? WHERE target_group_user_id = ? AND lifted_at IS NULL"),
        {v(m_ctx.now()), groupUserId});
}

std::optional<Group> GroupService::leaveGroup(qint64 userId, const endpoints::group_leaveGroup::Args &args,
                                              ChangeSet &changes) {
    // The membership check comes first, so a non-member is refused before any change is recorded.
    const GroupUser me = m_access.member(args.groupId, userId);
    changes.groupSetsOf.insert(userId);
    changes.reason = QStringLiteral("member left");
    // The last member leaving removes the whole group. Only that user's group set is announced
    // then, since no members remain to be told about the group itself.
    if (m_ctx.store.memberCount(args.groupId) <= 1) {
        removeGroup(args.groupId);
        return std::nullopt;
    }
    withdrawFromOpenHops(*me.id);
    // Leaving also clears the member's shared location, so a revived membership starts without
    // stale coordinates.
    m_ctx.db.update(
        QStringLiteral("UPDATE group_users SET left_at = ?, is_location_sharing_enabled = NULL,"
                       " location_latitude = NULL, location_longitude = NULL, location_updated_at = NULL"
                       " WHERE id = ?"),
        {v(m_ctx.now()), *me.id});
    changes.groups.insert(args.groupId);
    return std::nullopt;
}

// Only a present member who also created the group may delete it.
void GroupService::deleteGroup(qint64 userId, const endpoints::group_deleteGroup::Args &args,
                               ChangeSet &changes) {
    m_access.member(args.groupId, userId);
    if (m_ctx.store.groupCreatorId(args.groupId) != userId)
        rules::refuse(QStringLiteral("Only the group's creator can delete it."));
    // Members are collected before removeGroup runs, because it deletes the group_users rows this
    // query reads.
    for (qint64 member : m_ctx.store.memberUserIds(args.groupId))
        changes.groupSetsOf.insert(member);
    changes.reason = QStringLiteral("group deleted");
    removeGroup(args.groupId);
}

// Skips every membership and creator check; the existence query lets it report false for an
// unknown id without writing anything.
bool GroupService::deleteGroupAsOperator(qint64 groupId, ChangeSet &changes) {
    auto q = m_ctx.db.exec(QStringLiteral("SELECT 1 FROM friend_groups WHERE id = ?"), {groupId});
    if (!q.next())
        return false;
    for (qint64 member : m_ctx.store.memberUserIds(groupId))
        changes.groupSetsOf.insert(member);
    changes.reason = QStringLiteral("group deleted");
    removeGroup(groupId);
    return true;
}

// The order matters: each statement finds its rows through the group's hop_sessions, so hops are
// deleted only after their intervals, attendances, mutes and cue entries are gone. group_users
// goes just before friend_groups. Each subquery binds the single groupId parameter.
void GroupService::removeGroup(qint64 groupId) {
    const QString hops = QStringLiteral("SELECT id FROM hop_sessions WHERE group_id = ?");
    const QString attendances =
        QStringLiteral("SELECT id FROM attendances WHERE hop_session_id IN (") + hops + QStringLiteral(")");
    m_ctx.db.exec(QStringLiteral("DELETE FROM voice_intervals WHERE attendance_id IN (") + attendances +
                      QStringLiteral(")"),
                  {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM attendances WHERE hop_session_id IN (") + hops +
                      QStringLiteral(")"),
                  {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM mutes WHERE hop_session_id IN (") + hops + QStringLiteral(")"),
                  {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM voice_cue_queue WHERE hop_session_id IN (") + hops +
                      QStringLiteral(")"),
                  {groupId});
    // Pending tasks are cancelled and stamped rather than deleted. The parameters bind in order:
    // the time for finished_at, then groupId for the subquery.
    m_ctx.db.exec(QStringLiteral("UPDATE scheduled_tasks SET state = 'cancelled', finished_at = ?"
                                 " WHERE state = 'pending' AND hop_session_id IN (") +
                      hops + QStringLiteral(")"),
                  {v(m_ctx.now()), groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM hop_sessions WHERE group_id = ?"), {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM group_memories WHERE group_id = ?"), {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM group_reports WHERE group_id = ?"), {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM group_users WHERE group_id = ?"), {groupId});
    m_ctx.db.exec(QStringLiteral("DELETE FROM friend_groups WHERE id = ?"), {groupId});
}

Group GroupService::changeGroupName(qint64 userId, const endpoints::group_changeGroupName::Args &args,
                                    ChangeSet &changes) {
    m_access.member(args.groupId, userId);
    const QString name =
        rules::checkedName(args.newName, 1, rules::kGroupNameMax, QStringLiteral("A group name"));
    // The name passes the same length check as at creation before it is stored.
    m_ctx.db.update(QStringLiteral("UPDATE friend_groups SET name = ? WHERE id = ?"), {name, args.groupId});
    changes.groups.insert(args.groupId);
    changes.reason = QStringLiteral("group renamed");
    return reload(args.groupId);
}

Group GroupService::changeGroupPicture(qint64 userId, const endpoints::group_changeGroupPicture::Args &args,
                                       ChangeSet &changes) {
    m_access.member(args.groupId, userId);
    // Only a given address is checked: it must name the caller's own object under "uploads/".
    // Without one the picture column is written from the empty value.
    if (args.imageUrl) {
        const User me = m_ctx.store.loadUser(userId);
        checkStorageUrl(m_ctx, *args.imageUrl, QStringLiteral("uploads/"), me.uid,
                        QStringLiteral("The picture"));
    }
    m_ctx.db.update(QStringLiteral("UPDATE friend_groups SET picture = ? WHERE id = ?"),
                    {v(args.imageUrl), args.groupId});
    changes.groups.insert(args.groupId);
    changes.reason = QStringLiteral("group picture changed");
    return reload(args.groupId);
}

// Records a report without a ChangeSet, so nothing is announced to members.
void GroupService::reportGroup(qint64 userId, const endpoints::group_reportGroup::Args &args) {
    m_access.member(args.groupId, userId);
    OptString reason;
    if (args.reason) {
        const QString text =
            rules::checkedName(*args.reason, 0, kReportReasonMax, QStringLiteral("A report's reason"));
        // A reason that is empty after checking is stored as no reason at all.
        if (!text.isEmpty())
            reason = text;
    }
    const QVariant now = v(m_ctx.now());
    // There is one report per reporter and group. Reporting again replaces the reason, moves
    // date_updated and clears resolved_at so the report is open again, while date_created stays.
    m_ctx.db.exec(
        QStringLiteral("INSERT INTO group_reports (group_id, reporter_user_id, reason, date_created,"
                       " date_updated) VALUES (?, ?, ?, ?, ?)"
                       " ON CONFLICT (reporter_user_id, group_id) DO UPDATE SET"
                       " reason = excluded.reason, date_updated = excluded.date_updated, resolved_at = NULL"),
        {args.groupId, userId, v(reason), now, now});
}

Group GroupService::deleteGroupMemory(qint64 userId, const endpoints::group_deleteGroupMemory::Args &args,
                                      ChangeSet &changes) {
    // Memories already soft-deleted are not found, so deleting twice is refused.
    auto q = m_ctx.db.exec(
        QStringLiteral(
            "SELECT group_id, uploaded_by_id FROM group_memories WHERE id = ? AND deleted_at IS NULL"),
        {args.memoryId});
    std::optional<GroupUser> me;
    qint64 groupId = 0;
    OptInt uploader;
    if (q.next()) {
        groupId = i64(q, 0);
        uploader = optI64(q, 1);
        me = m_ctx.store.membership(groupId, userId);
    }
    // An unknown memory and a caller outside its group get the same refusal.
    if (!me)
        rules::refuse(QStringLiteral("Memory not found."));
    // uploaded_by_id holds a membership id, so it is compared with me->id and not with the user
    // id. When it is null, only the group's creator may delete the memory.
    if (uploader != me->id && m_ctx.store.groupCreatorId(groupId) != userId)
        rules::refuse(QStringLiteral("Only the uploader or the group's creator can delete this memory."));
    // A soft delete: the row stays and only deleted_at is set.
    m_ctx.db.update(QStringLiteral("UPDATE group_memories SET deleted_at = ? WHERE id = ?"),
                    {v(m_ctx.now()), args.memoryId});
    changes.groups.insert(groupId);
    changes.reason = QStringLiteral("memory deleted");
    return reload(groupId);
}

Group GroupService::addGroupMemory(qint64 userId, const endpoints::group_addGroupMemory::Args &args,
                                   ChangeSet &changes) {
    const GroupUser me = m_access.member(args.groupId, userId);
    OptString caption;
    if (args.caption) {
        const QString text = rules::checkedName(*args.caption, 0, kCaptionMax, QStringLiteral("A caption"));
        if (!text.isEmpty())
            caption = text;
    }
    const bool video = args.mediaType == GroupMemoryMediaType::video;
    const QString what = video ? QStringLiteral("The video") : QStringLiteral("The picture");
    // Without the storage hook there is no way to inspect the object, so the call is refused
    // outright.
    if (!m_ctx.hooks.resolveDownloadUrl)
        rules::refuse(QStringLiteral("Memories need this server's storage."));
    const User caller = m_ctx.store.loadUser(userId);
    const auto object = checkStorageUrl(m_ctx, args.mediaUrl, QStringLiteral("uploads/"), caller.uid, what);
    // Keeps the media type before any parameters and lowercases it: "Image/PNG; q=1" becomes
    // "image/png", which passes for a picture.
    const QString contentType = object->contentType.section(u';', 0, 0).trimmed().toLower();
    if (!contentType.startsWith(video ? QLatin1String("video/") : QLatin1String("image/")))
        rules::refuse(QStringLiteral("%1 is not a %2 file.")
                          .arg(what, video ? QStringLiteral("video") : QStringLiteral("picture")));
    const qint64 maxBytes = m_ctx.settings.maxMemoryBytes;
    // An empty object is refused as well. With the default of 100 * 1024 * 1024 bytes, a
    // 104857601-byte file fails and the message reads "at most 100 MiB".
    if (object->size <= 0 || object->size > maxBytes)
        rules::refuse(QStringLiteral("A memory can be at most %1 MiB.").arg(maxBytes / (1024 * 1024)));
    auto count = m_ctx.db.exec(
        QStringLiteral("SELECT COUNT(*) FROM group_memories WHERE group_id = ? AND deleted_at IS NULL"),
        {args.groupId});
    // Only memories that are not soft-deleted count. With the default cap of 200, the 201st is
    // refused while deleted ones free their places.
    if (count.next() && i64(count, 0) >= m_ctx.settings.maxMemoriesPerGroup)
        rules::refuse(
            QStringLiteral("A group can keep at most %1 memories.").arg(m_ctx.settings.maxMemoriesPerGroup));
    m_ctx.db.insert(
        QStringLiteral("INSERT INTO group_memories (group_id, uploaded_by_id, media_url, media_type, caption,"
                       " file_size_bytes, date_created) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {args.groupId, *me.id, args.mediaUrl, video ? QStringLiteral("video") : QStringLiteral("image"),
         v(caption), object->size, v(m_ctx.now())});
    changes.groups.insert(args.groupId);
    changes.reason = QStringLiteral("memory added");
    return reload(args.groupId);
}

// Only membership is checked here: no storage lookup, media type, size or memory-count limit. The
// new row's id is returned instead of the group.
qint64 GroupService::addMemory(qint64 groupId, qint64 uploaderUserId, const QString &mediaUrl,
                               GroupMemoryMediaType type, const OptString &caption, qint64 fileSizeBytes,
                               ChangeSet &changes) {
    const GroupUser uploader = m_access.member(groupId, uploaderUserId);
    const qint64 id = m_ctx.db.insert(
        QStringLiteral("INSERT INTO group_memories (group_id, uploaded_by_id, media_url, media_type, caption,"
                       " file_size_bytes, date_created) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {groupId, *uploader.id, mediaUrl,
         type == GroupMemoryMediaType::video ? QStringLiteral("video") : QStringLiteral("image"), v(caption),
         fileSizeBytes, v(m_ctx.now())});
    changes.groups.insert(groupId);
    changes.reason = QStringLiteral("memory added");
    return id;
}

} // namespace zelvora::server
