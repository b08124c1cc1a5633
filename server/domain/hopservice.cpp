/*
 * Runs a hop through its life: proposal, confirmation by another member, attendance and delay
 * changes, agenda edits and ending. Each public call resolves the caller's hop or membership
 * through m_access, refuses through rules::refuse when a rule fails, writes rows through m_ctx.db,
 * records the touched group and a reason in the ChangeSet, and returns the group reloaded after
 * the writes. Proposing supersedes any open hop of the group. Confirming fixes the time, gives
 * online hops a voice channel id and schedules an automatic-end task. The three attendance calls
 * share setAttendance, and endHop is the one ending path, used by the creator's call, by
 * supersession and by runAutoEnd.
 */
#include "domain/hopservice.h"

#include "domain/rows.h"
#include "domain/rules.h"
#include "protocol.h"

#include <QRandomGenerator>

namespace zelvora::server {

using namespace rows;

namespace {

// Stored as ended_reason; endHop compares the reason with kSuperseded by value to decide scoring,
// so the three strings must stay distinct.
const QString kEndedByCreator = QStringLiteral("ended by creator");
const QString kAutoEnded = QStringLiteral("automatic end");
const QString kSuperseded = QStringLiteral("superseded");

// Passes only for a hop that has not ended and has an actual time, which only confirmation sets;
// an ended hop reports as ended before the confirmation check runs.
void requireRunning(const HopSession &hop) {
    if (hop.isEnded)
        rules::refuse(QStringLiteral("This hop has already ended."));
    if (!hop.actualTime)
        rules::refuse(QStringLiteral("This hop hasn't been confirmed yet."));
}

// True for a member who is in voice now or has joined at least once; setAttendance uses it to
// refuse withdrawal.
bool hasVoiceHistory(const Attendance &a) {
    return a.isInVoiceChannel.value_or(false) || a.firstVoiceJoinAt;
}

} // namespace

// Draws random ids and retries until none of the hop_sessions rows uses it, so each hop gets its
// own channel id.
QString HopService::newVoiceChannelId() const {
    // Shaped like a Discord snowflake: 18 digits.
    auto *rng = QRandomGenerator::system();
    for (;;) {
        const QString id =
            QString::number(rng->bounded(qint64(100000000000000000), qint64(999999999999999999)));
        auto q = m_ctx.db.exec(
            QStringLiteral("SELECT 1 FROM hop_sessions WHERE discord_voice_channel_id = ?"), {id});
        if (!q.next())
            return id;
    }
}

// The proposer must be a member and the group must have two or more members; the time must lie
// inside the allowed lead window from now.
Group HopService::createNewHopSession(qint64 userId, const endpoints::group_createNewHopSession::Args &args,
                                      ChangeSet &changes) {
    const GroupUser me = m_access.member(args.groupId, userId);
    const Instant now = m_ctx.now();
    if (m_ctx.store.memberCount(args.groupId) < 2)
        rules::refuse(QStringLiteral("A hop needs at least two members in the group."));
    if (args.proposedTime < now + rules::kProposalMinLead)
        rules::refuse(QStringLiteral("The hop must start at least a minute from now."));
    if (args.proposedTime > now + rules::kProposalMaxLead)
        rules::refuse(QStringLiteral("The hop can be at most five days ahead."));
    const QString agenda =
        rules::checkedName(args.agenda, 0, rules::kAgendaMax, QStringLiteral("The agenda"));
    OptDouble latitude, longitude;
    OptString cover;
    // An in-person hop needs a valid destination and never stores a cover; an online hop takes a
    // cover only when one is given and is not blank after trimming.
    if (args.isIrl) {
        if (!rules::isValidPosition(args.destinationLatitude, args.destinationLongitude))
            rules::refuse(QStringLiteral("An in-person hop needs a valid destination."));
        latitude = args.destinationLatitude;
        longitude = args.destinationLongitude;
    } else if (args.gameCoverAsset && !args.gameCoverAsset->trimmed().isEmpty()) {
        cover = rules::checkedName(*args.gameCoverAsset, 1, 200, QStringLiteral("The game cover name"));
    }

    // Ends the group's open hop first, with the superseded reason, so endHop never scores it and
    // the group keeps a single open hop.
    if (auto current = m_ctx.store.currentHop(args.groupId); current && rules::isOpen(*current, now))
        endHop(*current, kSuperseded, changes);

    // actual_time and the voice channel id stay NULL here; confirmProposedTime fills them.
    const qint64 hopId = m_ctx.db.insert(
        QStringLiteral(
            "INSERT INTO hop_sessions (group_id, created_by_id, proposed_time, agenda, game_cover_asset,"
            " is_irl, destination_latitude, destination_longitude, is_ended, date_created)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)"),
        {args.groupId, *me.id, v(args.proposedTime), agenda, v(cover), flag(args.isIrl), v(latitude),
         v(longitude), v(now)});
    // The proposer is seated as attending with no delay; the promised arrival comes later, when
    // the hop is confirmed.
    m_ctx.db.insert(
        QStringLiteral("INSERT INTO attendances (hop_session_id, group_user_id, is_attending, date_created)"
                       " VALUES (?, ?, 1, ?)"),
        {hopId, *me.id, v(now)});
    changes.groups.insert(args.groupId);
    changes.reason = QStringLiteral("hop proposed");
    return reload(args.groupId);
}

Group HopService::confirmProposedTime(qint64 userId, const endpoints::group_confirmProposedTime::Args &args,
                                      ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    const Instant now = m_ctx.now();
    if (hop.isEnded)
        rules::refuse(QStringLiteral("This hop has already ended."));
    // An actual time means the hop is already confirmed, so a second confirmation can't move the
    // time or draw a new channel.
    if (hop.actualTime)
        rules::refuse(QStringLiteral("This hop is already confirmed."));
    if (rules::isLapsed(hop, now))
        rules::refuse(QStringLiteral("This proposal has lapsed. Propose a new hop."));
    // The proposer can't confirm their own proposal; another member has to.
    if (hop.createdById == *me.id)
        rules::refuse(QStringLiteral("Another member has to confirm your proposal."));

    // The confirmed time is exactly the proposed time.
    const Instant actual = hop.proposedTime;
    // Only online hops get a voice channel id; in-person hops keep it NULL, which LiveService uses
    // to gate voice cues.
    const OptString channel = rules::isOnline(hop) ? OptString(newVoiceChannelId()) : std::nullopt;
    m_ctx.db.update(
        QStringLiteral("UPDATE hop_sessions SET actual_time = ?, discord_voice_channel_id = ? WHERE id = ?"),
        {v(actual), v(channel), *hop.id});
    // Seats the confirmer as attending. This has to run before the promised-arrival update that
    // follows, or the confirmer would get no promised time. For a hop at time T, a member with a
    // stored delay d is promised T + d, and one with no delay is promised T.
    const auto mine = m_ctx.store.attendanceOf(*hop.id, *me.id);
    if (mine) {
        m_ctx.db.update(QStringLiteral("UPDATE attendances SET is_attending = 1 WHERE id = ?"), {*mine->id});
    } else {
        m_ctx.db.insert(QStringLiteral("INSERT INTO attendances (hop_session_id, group_user_id, is_attending,"
                                       " date_created) VALUES (?, ?, 1, ?)"),
                        {*hop.id, *me.id, v(now)});
    }
    // Everyone attending now has a promised arrival.
    m_ctx.db.update(QStringLiteral("UPDATE attendances SET scoring_promised_at = ? + COALESCE(delay_us, 0)"
                                   " WHERE hop_session_id = ? AND is_attending = 1"),
                    {v(actual), *hop.id});

    // The task is keyed by the hop id, which lets endHop cancel it when the hop ends earlier for
    // another reason.
    EndHopFutureCallData data;
    data.hopSessionId = *hop.id;
    data.userIds = m_ctx.store.memberUserIds(hop.groupId);
    m_tasks.schedule(taskkind::endHop, *hop.id, actual + rules::kAutoEndAfter, Protocol::serialize(data),
                     now);

    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("hop confirmed");
    return reload(hop.groupId);
}

// Every path either returns without a write or writes exactly one attendance row for the caller,
// inserting one when none exists.
void HopService::setAttendance(const HopSession &hop, const GroupUser &me, bool isAttending,
                               std::optional<qint64> delayMinutes, bool keepDelayWhenNull) {
    requireRunning(hop);
    const Instant now = m_ctx.now();
    const auto existing = m_ctx.store.attendanceOf(*hop.id, *me.id);
    if (!isAttending) {
        // A member who has ever been in the voice channel keeps their attendance; withdrawing is
        // refused.
        if (existing && hasVoiceHistory(*existing))
            rules::refuse(
                QStringLiteral("You have already been in this hop's voice channel, so you can't withdraw."));
        // Withdrawing clears the delay and the promised arrival along with the attending flag.
        if (existing) {
            m_ctx.db.update(QStringLiteral("UPDATE attendances SET is_attending = 0, delay_us = NULL,"
                                           " scoring_promised_at = NULL WHERE id = ?"),
                            {*existing->id});
        } else {
            // A non-attending row is written even when there was none, so the choice is recorded.
            m_ctx.db.insert(
                QStringLiteral("INSERT INTO attendances (hop_session_id, group_user_id, is_attending,"
                               " date_created) VALUES (?, ?, 0, ?)"),
                {*hop.id, *me.id, v(now)});
        }
        return;
    }

    // An explicit delay is validated by rules::checkedDelay; without one, the old delay is kept
    // only when keepDelayWhenNull is set, and otherwise the delay is cleared.
    OptDuration delay;
    if (delayMinutes)
        delay = rules::checkedDelay(*delayMinutes);
    else if (keepDelayWhenNull && existing)
        delay = existing->delay;
    // A zero delay is stored as no delay, so 0 and NULL compare the same below and both store as
    // NULL.
    if (delay && delay->count() == 0)
        delay.reset();
    // A missing delay counts as zero: an existing NULL delay and a requested 0 minutes give
    // sameDelay true.
    const bool sameDelay = existing && existing->delay.value_or(Duration(0)) == delay.value_or(Duration(0));
    // Re-sending the current state writes nothing.
    if (existing && existing->isAttending && sameDelay)
        return; // nothing changes
    const bool inVoice = existing && existing->isInVoiceChannel.value_or(false);
    // A member in voice may re-attend with the same delay but not change it.
    if (inVoice && !sameDelay)
        rules::refuse(QStringLiteral("Leave the voice channel before changing your delay status."));
    // A hop at 18:00 with a 15-minute delay promises 18:15; if that is already past, the call is
    // refused unless the member is in voice.
    const Instant promised = *hop.actualTime + delay.value_or(Duration(0));
    if (promised < now && !inVoice)
        rules::refuse(QStringLiteral("That arrival time has already passed. Choose a later one."));
    if (existing) {
        m_ctx.db.update(
            QStringLiteral("UPDATE attendances SET is_attending = 1, delay_us = ?, scoring_promised_at = ?"
                           " WHERE id = ?"),
            {v(delay), v(promised), *existing->id});
    } else {
        m_ctx.db.insert(
            QStringLiteral("INSERT INTO attendances (hop_session_id, group_user_id, is_attending, delay_us,"
                           " scoring_promised_at, date_created) VALUES (?, ?, 1, ?, ?, ?)"),
            {*hop.id, *me.id, v(delay), v(promised), v(now)});
    }
}

Group HopService::attendHopSession(qint64 userId, const endpoints::group_attendHopSession::Args &args,
                                   ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    // keepDelayWhenNull is false, so omitting delayMinutes clears any stored delay.
    setAttendance(hop, me, args.isAttending, args.delayMinutes, false);
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("attendance changed");
    return reload(hop.groupId);
}

Group HopService::changeAttendance(qint64 userId, const endpoints::group_changeAttendance::Args &args,
                                   ChangeSet &changes) {
    const auto access = m_access.attendance(args.attendanceId, userId);
    // The attendance id must belong to the caller; members can't edit each other's rows.
    if (access.attendance.groupUserId != *access.me.id)
        rules::refuse(QStringLiteral("You can only change your own attendance."));
    setAttendance(access.hop, access.me, args.isAttending, args.delayMinutes, false);
    changes.groups.insert(access.hop.groupId);
    changes.reason = QStringLiteral("attendance changed");
    return reload(access.hop.groupId);
}

Group HopService::setDelayStatus(qint64 userId, const endpoints::group_setDelayStatus::Args &args,
                                 ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    requireRunning(hop);
    // When given, the copied-from id must name a member of the hop's own group.
    if (args.copiedFromGroupUserId) {
        const auto source = m_ctx.store.groupUser(*args.copiedFromGroupUserId);
        if (!source || source->groupId != hop.groupId)
            rules::refuse(QStringLiteral("That member is not in this group."));
    }
    const auto mine = m_ctx.store.attendanceOf(*hop.id, *me.id);
    // A delay can only be set by a member who is already attending; setAttendance then applies the
    // new delay, and omitting it clears the delay.
    if (!mine || !mine->isAttending)
        rules::refuse(QStringLiteral("Join the hop before setting a delay."));
    setAttendance(hop, me, true, args.delayMinutes, false);
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("delay changed");
    return reload(hop.groupId);
}

Group HopService::changeHopAgenda(qint64 userId, const endpoints::group_changeHopAgenda::Args &args,
                                  ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    // The agenda can change before or after confirmation, but not after the end; there is no
    // creator check here, unlike endHopSession.
    if (hop.isEnded)
        rules::refuse(QStringLiteral("This hop has already ended."));
    const QString agenda =
        rules::checkedName(args.agenda, 1, rules::kAgendaMax, QStringLiteral("The agenda"));
    m_ctx.db.update(QStringLiteral("UPDATE hop_sessions SET agenda = ? WHERE id = ?"), {agenda, *hop.id});
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("agenda changed");
    return reload(hop.groupId);
}

Group HopService::endHopSession(qint64 userId, const endpoints::group_endHopSession::Args &args,
                                ChangeSet &changes) {
    const auto [hop, me] = m_access.hop(args.hopSessionId, userId);
    // Only the proposer may end the hop. An already ended hop is refused here, while endHop itself
    // returns silently in that case.
    if (hop.createdById != *me.id)
        rules::refuse(QStringLiteral("Only the member who proposed the hop can end it."));
    if (hop.isEnded)
        rules::refuse(QStringLiteral("This hop has already ended."));
    endHop(hop, kEndedByCreator, changes);
    return reload(hop.groupId);
}

// Shared by endHopSession, supersession in createNewHopSession and runAutoEnd.
void HopService::endHop(const HopSession &hop, const QString &reason, ChangeSet &changes) {
    // Makes a second end a no-op, so an auto-end racing a manual end can't score twice.
    if (hop.isEnded)
        return;
    const Instant now = m_ctx.now();
    // Only an online hop whose time has come is scored; anything else ends without points.
    const bool scored =
        reason != kSuperseded && hop.actualTime && *hop.actualTime <= now && rules::isOnline(hop);
    for (const Attendance &a : m_ctx.store.attendances(*hop.id)) {
        // Members who are not attending get no score and no live status.
        if (!a.isAttending)
            continue;
        // A scored attendance gets its final status, its points and a matching live_status, with
        // scoring_excluded reset to 0.
        if (scored && !a.scoringExcluded.value_or(false)) {
            const rules::Score s = rules::score(hop, a);
            m_ctx.db.update(QStringLiteral("UPDATE attendances SET final_status = ?, punctuality_score = ?,"
                                           " score_finalized_at = ?, live_status = ?, scoring_excluded = 0"
                                           " WHERE id = ?"),
                            {s.status, s.points, v(now), s.status, *a.id});
        } else {
            // Otherwise the current live status is kept for display and the attendance is marked
            // as excluded from scoring.
            m_ctx.db.update(
                QStringLiteral("UPDATE attendances SET live_status = ?, scoring_excluded = 1 WHERE id = ?"),
                {v(rules::liveStatus(hop, a, now)), *a.id});
        }
    }
    // The channel closes with the hop.
    m_ctx.db.exec(
        QStringLiteral("UPDATE voice_intervals SET left_at = ? WHERE left_at IS NULL AND attendance_id IN"
                       " (SELECT id FROM attendances WHERE hop_session_id = ?)"),
        {v(now), *hop.id});
    // Clears the in-voice flags after closing the open intervals, so no member stays in the
    // channel of an ended hop.
    m_ctx.db.exec(QStringLiteral("UPDATE attendances SET is_in_voice_channel = 0 WHERE hop_session_id = ?"
                                 " AND is_in_voice_channel = 1"),
                  {*hop.id});
    // Lifts every active mute of the hop at the end time.
    m_ctx.db.exec(
        QStringLiteral("UPDATE mutes SET lifted_at = ? WHERE hop_session_id = ? AND lifted_at IS NULL"),
        {v(now), *hop.id});
    // Cancels pending auto-end and mute-expiry tasks of this hop; when runAutoEnd is the caller,
    // its own task is cancelled as well.
    m_tasks.cancel(taskkind::endHop, *hop.id, now);
    m_tasks.cancel(taskkind::muteExpiry, *hop.id, now);
    // scoring_finalized_at stays NULL for an unscored hop.
    m_ctx.db.update(QStringLiteral("UPDATE hop_sessions SET is_ended = 1, ended_reason = ?, ended_at = ?,"
                                   " scoring_finalized_at = ? WHERE id = ?"),
                    {reason, v(now), scored ? v(now) : QVariant(), *hop.id});
    changes.groups.insert(hop.groupId);
    changes.reason = QStringLiteral("hop ended");
}

// Reloads the hop instead of trusting the payload, and skips a hop that is missing or already
// ended, so a stale task does nothing.
void HopService::runAutoEnd(const ScheduledTask &task, ChangeSet &changes) {
    const auto data = Protocol::instance().deserialize<EndHopFutureCallData>(task.payload);
    const auto hop = m_ctx.store.findHop(data.hopSessionId);
    if (hop && !hop->isEnded)
        endHop(*hop, kAutoEnded, changes);
}

} // namespace zelvora::server
