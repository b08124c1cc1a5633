/*
 * Handles what happens while a hop runs: the flare gun, temporary mutes, voice cues, shared
 * locations and voice channel joins and leaves. Each call resolves access through m_access, checks
 * the hop's state, writes rows through m_ctx.db and records the touched group and a reason in the
 * ChangeSet. A mute is a row with an expiry; it is lifted by an unmute, by a new mute of the same
 * member or by runMuteExpiry, which runs from a task keyed by the hop id. Voice cues are only
 * queued as rows once cueTarget allows them. applyVoiceState turns voice events into leaveVoice
 * and joinVoice, which keep voice_intervals and the is_in_voice_channel flags in step.
 */
#include "domain/liveservice.h"

#include "domain/rows.h"
#include "domain/rules.h"
#include "protocol.h"

namespace zelvora::server {

using namespace rows;

namespace {

// Requires a hop that is confirmed, not ended and online, in that order.
void requireRunningOnline(const HopSession &hop) {
    if (hop.isEnded)
        rules::refuse(QStringLiteral("This hop has already ended."));
    if (!hop.actualTime)
        rules::refuse(QStringLiteral("This hop hasn't been confirmed yet."));
    if (!rules::isOnline(hop))
        rules::refuse(QStringLiteral("This only works in online hops."));
}

// Requires both attending and being in voice; the non-attending row that joinVoice creates for a
// visitor doesn't count.
bool attendsInVoice(const std::optional<Attendance> &a) {
    return a && a->isAttending && a->isInVoiceChannel.value_or(false);
}

} // namespace

Group LiveService::sendFlareGun(qint64 userId, const endpoints::group_sendFlareGun::Args &args,
                                ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    requireRunningOnline(hop);
    // Fires only once the confirmed time has been reached, and only once per hop.
    if (*hop.actualTime > m_ctx.now())
        rules::refuse(QStringLiteral("The flare gun can be fired once the hop has started."));
    if (hop.flareSenderId)
        rules::refuse(QStringLiteral("The flare gun has already been fired in this hop."));
    if (!attendsInVoice(m_ctx.store.attendanceOf(*hop.id, *me.id)))
        rules::refuse(QStringLiteral("Join the hop's voice channel to fire the flare gun."));
    // Someone must still be attending outside the channel, or there is nobody to call in.
    bool someoneOutside = false;
    for (const Attendance &a : m_ctx.store.attendances(*hop.id))
        someoneOutside = someoneOutside || (a.isAttending && !a.isInVoiceChannel.value_or(false));
    if (!someoneOutside)
        rules::refuse(QStringLiteral("Everyone attending is already in the voice channel."));
    // The IS NULL guard keeps an earlier sender if another write landed after the check above.
    m_ctx.db.update(
        QStringLiteral(
            "UPDATE hop_sessions SET flare_sender_id = ? WHERE id = ? AND flare_sender_id IS NULL"),
        {*me.id, *hop.id});
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("flare gun fired");
    return reload(hop.groupId);
}

Group LiveService::muteUserInCurrentHop(qint64 userId,
                                        const endpoints::group_muteUserInCurrentHop::Args &args,
                                        ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    // Checked before the hop's state, so a non-proposer is refused even for an ended hop.
    if (hop.createdById != *me.id)
        rules::refuse(QStringLiteral("Only the member who proposed the hop can mute members."));
    requireRunningOnline(hop);
    const auto target = m_ctx.store.groupUser(args.targetGroupUserId);
    if (!target || target->groupId != hop.groupId)
        rules::refuse(QStringLiteral("That member is not in this hop."));
    if (!attendsInVoice(m_ctx.store.attendanceOf(*hop.id, *target->id)))
        rules::refuse(QStringLiteral("Only attending members in the voice channel can be muted."));
    // The stored mute needs the target's linked Discord id.
    const User targetUser = m_ctx.store.loadUser(target->userId);
    if (!targetUser.discordUserId)
        rules::refuse(QStringLiteral("That member has no linked Discord account."));

    const Instant now = m_ctx.now();
    const Instant expiresAt = now + rules::kMuteLength;
    // Lifts the target's active mute first, so a new mute restarts the expiry and each target has
    // at most one active mute.
    m_ctx.db.update(
        QStringLiteral("UPDATE mutes SET lifted_at = ? WHERE hop_session_id = ? AND target_group_user_id = ?"
                       " AND lifted_at IS NULL"),
        {v(now), *hop.id, *target->id});
    m_ctx.db.insert(QStringLiteral("INSERT INTO mutes (hop_session_id, target_group_user_id, discord_user_id,"
                                   " expires_at, date_created) VALUES (?, ?, ?, ?, ?)"),
                    {*hop.id, *target->id, *targetUser.discordUserId, v(expiresAt), v(now)});
    TemporaryMuteExpiryFutureCallData data;
    data.hopSessionId = *hop.id;
    data.targetGroupUserId = *target->id;
    data.discordUserId = *targetUser.discordUserId;
    data.expiresAt = expiresAt;
    // Keyed by the hop id; endHop cancels every mute-expiry task of the hop.
    m_tasks.schedule(taskkind::muteExpiry, *hop.id, expiresAt, Protocol::serialize(data), now);
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("member muted");
    return reload(hop.groupId);
}

Group LiveService::unmuteUserInCurrentHop(qint64 userId,
                                          const endpoints::group_unmuteUserInCurrentHop::Args &args,
                                          ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    if (hop.createdById != *me.id)
        rules::refuse(QStringLiteral("Only the member who proposed the hop can unmute members."));
    const Instant now = m_ctx.now();
    // Matches only mutes that are still active: one that has expired but is not lifted yet counts
    // as not muted.
    const int lifted =
        m_ctx.db.update(QStringLiteral("UPDATE mutes SET lifted_at = ? WHERE hop_session_id = ?"
                                       " AND target_group_user_id = ? AND lifted_at IS NULL"
                                       " AND expires_at > ?"),
                        {v(now), *hop.id, args.targetGroupUserId, v(now)});
    if (lifted == 0)
        rules::refuse(QStringLiteral("That member is not muted."));
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("member unmuted");
    return reload(hop.groupId);
}

IntList LiveService::getCurrentHopMutedGroupUserIds(
    qint64 userId, const endpoints::group_getCurrentHopMutedGroupUserIds::Args &args) const {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    // DISTINCT plus the active-mute filter returns each muted member once, in ascending id order.
    auto q = m_ctx.db.exec(
        QStringLiteral("SELECT DISTINCT target_group_user_id FROM mutes WHERE hop_session_id = ?"
                       " AND lifted_at IS NULL AND expires_at > ? ORDER BY target_group_user_id"),
        {*hop.id, v(m_ctx.now())});
    IntList ids;
    while (q.next())
        ids.append(i64(q, 0));
    return ids;
}

void LiveService::runMuteExpiry(const ScheduledTask &task, ChangeSet &changes) {
    const auto data = Protocol::instance().deserialize<TemporaryMuteExpiryFutureCallData>(task.payload);
    // Lifts only mutes that are due and stamps them with their expiry time rather than now. A task
    // left from a mute replaced by a re-mute finds the old row already lifted and the new one not
    // yet due, so it changes nothing.
    const int lifted =
        m_ctx.db.update(QStringLiteral("UPDATE mutes SET lifted_at = expires_at WHERE hop_session_id = ?"
                                       " AND target_group_user_id = ? AND lifted_at IS NULL"
                                       " AND expires_at <= ?"),
                        {data.hopSessionId, data.targetGroupUserId, v(m_ctx.now())});
    // The group is reported only when a mute was actually lifted.
    if (lifted > 0) {
        if (const auto hop = m_ctx.store.findHop(data.hopSessionId)) {
            changes.groups.insert(hop->groupId);
            changes.reason = QStringLiteral("mute expired");
        }
    }
}

// m_access.hop resolves first, so its refusals still apply; after that every failed check returns
// nothing instead of refusing. The caller needs voice cues enabled, a running confirmed online hop
// with a channel id, and must be attending in voice.
std::optional<HopAccess> LiveService::cueTarget(qint64 userId, qint64 hopSessionId) const {
    HopAccess access = m_access.hop(hopSessionId, userId);
    const HopSession &hop = access.hop;
    auto q = m_ctx.db.exec(QStringLiteral("SELECT voice_cues_enabled FROM users WHERE id = ?"), {userId});
    const bool enabled = q.next() && q.value(0).toInt() != 0;
    if (!enabled || hop.isEnded || !hop.actualTime || !rules::isOnline(hop) || !hop.discordVoiceChannelId)
        return std::nullopt;
    if (!attendsInVoice(m_ctx.store.attendanceOf(*hop.id, *access.me.id)))
        return std::nullopt;
    return access;
}

void LiveService::queueCue(const HopAccess &access, qint64 userId, const QString &kind, const QString &url,
                           bool disconnectAfter) {
    m_ctx.db.insert(QStringLiteral("INSERT INTO voice_cue_queue (hop_session_id, user_id, kind, audio_url,"
                                   " disconnect_after, date_created) VALUES (?, ?, ?, ?, ?, ?)"),
                    {*access.hop.id, userId, kind, url, flag(disconnectAfter), v(m_ctx.now())});
}

bool LiveService::playUserSound(qint64 userId, const endpoints::group_playUserSound::Args &args,
                                ChangeSet &) {
    const auto access = cueTarget(userId, args.hopSessionId);
    if (!access)
        return false;
    const auto sound = m_ctx.store.findSound(args.userSoundId);
    // The sound must belong to the caller and not be deleted; otherwise the call reports false
    // without queueing.
    if (!sound || sound->userId != userId || sound->deletedAt)
        return false;
    queueCue(*access, userId, QStringLiteral("sound"), sound->audioUrl, false);
    return true;
}

bool LiveService::requestOutroPlayback(qint64 userId, const endpoints::group_requestOutroPlayback::Args &args,
                                       ChangeSet &changes) {
    const auto access = cueTarget(userId, args.hopSessionId);
    if (!access)
        return false;
    const User me = m_ctx.store.loadUser(userId);
    if (!me.outroSoundUrl)
        return false;
    // With disconnectAfter set, the member is marked as left from the hop's channel as soon as the
    // cue is queued.
    queueCue(*access, userId, QStringLiteral("outro"), *me.outroSoundUrl, args.disconnectAfterPlayback);
    if (args.disconnectAfterPlayback)
        leaveVoice(userId, access->hop.discordVoiceChannelId, changes);
    return true;
}

Group LiveService::updateGroupUserLocation(qint64 userId,
                                           const endpoints::group_updateGroupUserLocation::Args &args,
                                           ChangeSet &changes) {
    const GroupUser me = m_access.member(args.groupId, userId);
    const Instant now = m_ctx.now();
    // The changes are recorded before any check, so a refused switch-on still carries them.
    changes.groups.insert(args.groupId);
    changes.highFrequency = true;
    changes.reason = QStringLiteral("location changed");
    // Switching off needs no running hop and clears the stored position.
    if (!args.isLocationSharingEnabled) {
        // Switching off is always possible, and forgets the position.
        m_ctx.db.update(
            QStringLiteral("UPDATE group_users SET is_location_sharing_enabled = 0, location_latitude = NULL,"
                           " location_longitude = NULL, location_updated_at = NULL WHERE id = ?"),
            {*me.id});
        return reload(args.groupId);
    }
    const auto hop = m_ctx.store.currentHop(args.groupId);
    // Sharing needs the group's current hop to be confirmed, running and in person.
    if (!hop || hop->isEnded || !hop->actualTime || rules::isOnline(*hop))
        rules::refuse(QStringLiteral("Locations are shared only during a confirmed in-person hop."));
    if (!rules::isValidPosition(args.latitude, args.longitude))
        rules::refuse(QStringLiteral("That position is not valid."));
    m_ctx.db.update(
        QStringLiteral("UPDATE group_users SET is_location_sharing_enabled = 1, location_latitude = ?,"
                       " location_longitude = ?, location_updated_at = ? WHERE id = ?"),
        {*args.latitude, *args.longitude, v(now), *me.id});
    const auto mine = m_ctx.store.attendanceOf(*hop->id, *me.id);
    // The first update within the arrival radius of the destination stamps first_arrived_at, which
    // is never overwritten; in-person hops always store a destination when created.
    if (mine && mine->isAttending && !mine->firstArrivedAt &&
        rules::distanceMeters(*args.latitude, *args.longitude, *hop->destinationLatitude,
                              *hop->destinationLongitude) <= rules::kArrivalRadiusMeters) {
        m_ctx.db.update(QStringLiteral("UPDATE attendances SET first_arrived_at = ? WHERE id = ?"),
                        {v(now), *mine->id});
    }
    return reload(args.groupId);
}

void LiveService::applyVoiceState(const DiscordVoiceStateEvent &event, ChangeSet &changes) {
    const auto userId = m_ctx.store.findUserIdByDiscordId(event.userId);
    if (!userId)
        throw SimulationError("no user has linked this Discord account");
    changes.highFrequency = true;
    changes.reason = QStringLiteral("voice state changed");
    // An event that keeps the same channel changes nothing.
    if (event.channelId && event.channelId == event.oldChannelId)
        return;
    // Leaves the old channel, or every channel when no old channel is given, before joining the
    // new one.
    leaveVoice(*userId, event.oldChannelId, changes);
    if (event.channelId)
        joinVoice(*userId, *event.channelId, changes);
}

void LiveService::joinVoice(qint64 userId, const QString &channelId, ChangeSet &changes) {
    const auto hop = m_ctx.store.findHopByVoiceChannel(channelId);
    if (!hop || hop->isEnded)
        throw SimulationError("no running hop has this voice channel");
    const auto me = m_ctx.store.membership(hop->groupId, userId);
    if (!me)
        throw SimulationError("the user is not a member of the hop's group");
    const Instant now = m_ctx.now();
    // Being in one channel means leaving any other.
    leaveVoice(userId, std::nullopt, changes);
    // A visitor without an attendance gets a non-attending row, so the voice interval has a row to
    // belong to.
    auto attendance = m_ctx.store.attendanceOf(*hop->id, *me->id);
    qint64 attendanceId;
    if (attendance) {
        attendanceId = *attendance->id;
    } else {
        attendanceId =
            m_ctx.db.insert(QStringLiteral("INSERT INTO attendances (hop_session_id, group_user_id,"
                                           " is_attending, date_created) VALUES (?, ?, 0, ?)"),
                            {*hop->id, *me->id, v(now)});
    }
    m_ctx.db.insert(
        QStringLiteral(
            "INSERT INTO voice_intervals (attendance_id, joined_at, date_created) VALUES (?, ?, ?)"),
        {attendanceId, v(now), v(now)});
    // COALESCE keeps the first join time; from then on hasVoiceHistory blocks withdrawing.
    m_ctx.db.update(QStringLiteral("UPDATE attendances SET is_in_voice_channel = 1,"
                                   " first_voice_join_at = COALESCE(first_voice_join_at, ?) WHERE id = ?"),
                    {v(now), attendanceId});
    changes.groups.insert(hop->groupId);
}

// Closes the user's open stays in one channel, or in all when channelId is empty.
void LiveService::leaveVoice(qint64 userId, const OptString &channelId, ChangeSet &changes) {
    // The open stays of this user, in the given channel or in any.
    QString sql = QStringLiteral("SELECT a.id, h.group_id FROM attendances a"
                                 " JOIN hop_sessions h ON h.id = a.hop_session_id"
                                 " JOIN group_users gu ON gu.id = a.group_user_id"
                                 " WHERE gu.user_id = ? AND a.is_in_voice_channel = 1");
    QVariantList binds{userId};
    if (channelId) {
        sql += QStringLiteral(" AND h.discord_voice_channel_id = ?");
        binds.append(*channelId);
    }
    auto q = m_ctx.db.exec(sql, binds);
    // All rows are read before any update, so the open query is not iterated while its tables
    // change.
    QList<std::pair<qint64, qint64>> stays;
    while (q.next())
        stays.append({i64(q, 0), i64(q, 1)});
    const Instant now = m_ctx.now();
    for (const auto &[attendanceId, groupId] : stays) {
        m_ctx.db.update(
            QStringLiteral(
                "UPDATE voice_intervals SET left_at = ? WHERE attendance_id = ? AND left_at IS NULL"),
            {v(now), attendanceId});
        m_ctx.db.update(QStringLiteral("UPDATE attendances SET is_in_voice_channel = 0 WHERE id = ?"),
                        {attendanceId});
        changes.groups.insert(groupId);
    }
}

} // namespace zelvora::server
