/*
 * Works out the group inspector's derived decisions for the current hop: the arrival schedule,
 * each member's compliance status, delay rules and delay-copy options, the flare gun, why a sound
 * or outro can't play, mute options, the Discord launch steps, the maps link and automatic
 * location sharing. The instance methods read state held on the rules object (currentHopSession,
 * myAttendance, myGroupUserId, now, zone, timeSelected, stageOverride, voiceCuePlaybackEnabled)
 * together with the group passed in. The static helpers depend only on their arguments. Lists
 * shown to the user go through sortByLowerName, so ties keep the group's member order.
 */
#include "inspector/inspectorrules.h"

#include "core/wallclock.h"

#include <QLocale>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>

namespace zelvora {

using namespace std::chrono;

namespace {

// Statuses that _effectiveComplianceStatus produces itself, from an arrival time or the clock, in
// place of the server's status.
const QString kOnTime = QStringLiteral("ON TIME");
const QString kLate = QStringLiteral("LATE");
const QString kHoppedLate = QStringLiteral("HOPPED LATE");

// duration_cast truncates toward zero, so 90 s gives 1 and -90 s gives -1. Any delay shorter than
// a minute counts as 0.
qint64 wholeMinutes(Duration d) {
    return duration_cast<minutes>(d).count();
}

/// Sorts by the lower-cased name, by character code, keeping the given order among equals.
template <class T, class NameOf> void sortByLowerName(QList<T> &list, NameOf nameOf) {
    // Names are lower-cased on every comparison and compared by UTF-16 code unit, so the order is
    // not locale-aware. Because the sort is stable, equal names keep their input order.
    std::stable_sort(list.begin(), list.end(),
                     [&](const T &a, const T &b) { return nameOf(a).toLower() < nameOf(b).toLower(); });
}

/// A configured host ("maps.example.com" or "https://maps.example.com") as a base address.
QUrl hostUrl(const QString &host) {
    const QString trimmed = host.trimmed();
    return QUrl(trimmed.contains(QStringLiteral("://")) ? trimmed : QStringLiteral("https://") + trimmed);
}

/// The shortest decimal text that reads back as the same number, never in exponent form.
QString shortestNumber(double value) {
    // With 'f' and FloatingPointShortest, 48.85 prints as "48.85" rather than "48.850000" or an
    // exponent form.
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

/// The texts of one voice-cue action where the sound and the outro differ.
struct VoiceCueTexts {
    QString unavailable;
    QString connectDiscord;
    QString uploadFirst;
};

} // namespace

// The kinds array is indexed by int(kind), so its order must follow the enum (member, zelvora,
// autoEnd). The time is converted into `zone`. Only member entries carry voice, arrival and
// compliance keys, and complianceStatus is left out entirely when it is empty.
QVariantMap ArrivalScheduleEntry::toVariantMap(const QTimeZone &zone) const {
    static const QString kinds[] = {QStringLiteral("member"), QStringLiteral("zelvora"),
                                    QStringLiteral("autoEnd")};
    QVariantMap map{{QStringLiteral("tileType"), kinds[int(kind)]},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("time"), WallClock::toLocal(time, zone)}};
    if (kind == Kind::member) {
        map.insert(QStringLiteral("isOnVoice"), isOnVoice);
        map.insert(QStringLiteral("hasArrived"), hasArrived);
        if (complianceStatus)
            map.insert(QStringLiteral("complianceStatus"), *complianceStatus);
    }
    return map;
}

// The group-specific name wins only when it is non-blank after trimming. Otherwise the user's full
// name is used as stored, and "Anonymous" applies only when there is no user or no full name.
QString InspectorRules::_displayName(const GroupUser &groupUser) {
    const QString groupName = groupUser.groupName.value_or(QString()).trimmed();
    if (!groupName.isEmpty())
        return groupName;
    if (groupUser.user && groupUser.user->fullName)
        return *groupUser.user->fullName;
    return QStringLiteral("Anonymous");
}

// Truncating to the minute in `zone` makes two times equal whenever they differ only in seconds.
Instant InspectorRules::_normalizeSelectedTime(Instant t) const {
    return WallClock::truncateToMinute(t, zone);
}

// The result is empty until the hop has an actual time. Only members with an attending attendance
// appear, matched by group-user id, so members without an id never appear. The name here is the
// full name or "Anonymous", without the group-specific name. Example with the hop at 17:00 and
// delays A -10, B 0, C +15: the order is A 16:50, Zelvora 17:00, B 17:00, C 17:15, Auto-End 19:00.
QList<ArrivalScheduleEntry> InspectorRules::_getArrivalSchedule(const Group &group) const {
    if (!currentHopSession || !currentHopSession->actualTime)
        return {};
    const HopSession &hop = *currentHopSession;
    const Instant hopTime = *hop.actualTime;
    const bool isIrl = hop.isIrl.value_or(false);
    const QList<Attendance> attendances = hop.attendances.value_or(QList<Attendance>());

    QList<ArrivalScheduleEntry> entries;
    for (const GroupUser &groupUser : group.groupUsers.value_or(QList<GroupUser>())) {
        const auto attendance =
            std::find_if(attendances.cbegin(), attendances.cend(),
                         [&](const Attendance &a) { return groupUser.id && a.groupUserId == *groupUser.id; });
        if (attendance == attendances.cend() || !attendance->isAttending)
            continue;
        ArrivalScheduleEntry entry;
        entry.name = groupUser.user && groupUser.user->fullName ? *groupUser.user->fullName
                                                                : QStringLiteral("Anonymous");
        entry.time = hopTime + attendance->delay.value_or(Duration::zero());
        entry.isOnVoice = attendance->isInVoiceChannel.value_or(false);
        entry.hasArrived = attendance->firstArrivedAt.has_value();
        entry.complianceStatus = _effectiveComplianceStatus(*attendance, hopTime, isIrl);
        entries.append(entry);
    }
    // The sort is stable, so members with equal times stay in group order.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const ArrivalScheduleEntry &a, const ArrivalScheduleEntry &b) { return a.time < b.time; });

    // The Zelvora marker goes before the first entry at or after the hop time. Members due exactly
    // at the hop time therefore follow it, and with no such entry it lands at the end.
    const auto firstNotEarlier = std::find_if(
        entries.begin(), entries.end(), [&](const ArrivalScheduleEntry &e) { return e.time >= hopTime; });
    entries.insert(firstNotEarlier, ArrivalScheduleEntry{ArrivalScheduleEntry::Kind::zelvora,
                                                         QStringLiteral("Zelvora"), hopTime});
    // Auto-End is always appended last at the hop time plus 2 hours, even if a delayed member's
    // time is later.
    entries.append(ArrivalScheduleEntry{ArrivalScheduleEntry::Kind::autoEnd, QStringLiteral("Auto-End"),
                                        hopTime + hours(2)});
    return entries;
}

// The server status prefers liveStatus over finalStatus, and it is returned unchanged once a final
// status exists or the member isn't attending. Otherwise the promised time is scoringPromisedAt,
// or the hop time plus the delay. At IRL hops, an arrival after that time gives HOPPED LATE and
// any other arrival gives ON TIME. At Discord hops, being in voice keeps the server status. Anyone
// else becomes LATE from the promised time on, for example at 17:10 when promised for 17:10.
std::optional<QString> InspectorRules::_effectiveComplianceStatus(const Attendance &attendance,
                                                                  Instant hopTime, bool isIrl) const {
    const std::optional<QString> status =
        attendance.liveStatus ? attendance.liveStatus : attendance.finalStatus;
    if (attendance.finalStatus || !attendance.isAttending)
        return status;
    const Instant promised =
        attendance.scoringPromisedAt.value_or(hopTime + attendance.delay.value_or(Duration::zero()));
    if (isIrl && attendance.firstArrivedAt)
        return *attendance.firstArrivedAt > promised ? kHoppedLate : kOnTime;
    if (!isIrl && attendance.isInVoiceChannel.value_or(false))
        return status;
    if (now >= promised)
        return kLate;
    return status;
}

// This is false unless a stage override is set and the group has at least one hop session. Only
// the last session's proposed time is compared, and both sides are truncated to the minute.
bool InspectorRules::_hasDuplicateProposedTime(const Group &group) const {
    if (!stageOverride || !group.hopSessions || group.hopSessions->isEmpty())
        return false;
    return _normalizeSelectedTime(timeSelected) ==
           _normalizeSelectedTime(group.hopSessions->constLast().proposedTime);
}

// Lateness rounds up to the next multiple of 5 minutes: 1 s late gives 5, 300 s gives 5 and 301 s
// gives 10. The result is 0 when now is at or before the hop time.
int InspectorRules::_minimumLateDelayMinutes(Instant hopTime) const {
    if (now <= hopTime)
        return 0;
    const qint64 lateSeconds = duration_cast<seconds>(now - hopTime).count();
    return int(5 * ((lateSeconds + 299) / 300));
}

// Since the minimum is either 0 or at least 5, this becomes true at the first moment after the
// actual time of a hop that hasn't ended.
bool InspectorRules::_requiresDelayBeforeAttending(const HopSession &hop) const {
    if (!hop.actualTime || hop.isEnded)
        return false;
    return _minimumLateDelayMinutes(*hop.actualTime) >= 1;
}

// Attendances are skipped when not attending, without a delay, shorter than a whole minute, or
// belonging to the viewer. The viewer check matches only when myGroupUserId is set. Without an
// actual time, any remaining delay qualifies. Attendances whose group user is missing from the
// group are dropped, and the result is sorted by display name.
QList<GroupInspectorDelayStatusCopyCandidate>
InspectorRules::_delayStatusCopyCandidates(const Group &group, const HopSession &hop) const {
    const QList<GroupUser> groupUsers = group.groupUsers.value_or(QList<GroupUser>());
    QList<GroupInspectorDelayStatusCopyCandidate> candidates;
    for (const Attendance &attendance : hop.attendances.value_or(QList<Attendance>())) {
        if (!attendance.isAttending || !attendance.delay)
            continue;
        const Duration delay = *attendance.delay;
        const qint64 m = wholeMinutes(delay);
        if (m == 0 || attendance.groupUserId == myGroupUserId)
            continue;
        if (hop.actualTime) {
            // The delay must be a multiple of 5 within kMaxDelayMinutes either way, so -15 passes
            // and 7 fails. A delay whose promised time has already passed is also dropped.
            const bool inWindow = std::abs(m) <= kMaxDelayMinutes && m % 5 == 0;
            if (!inWindow || *hop.actualTime + delay < now)
                continue;
        }
        const auto groupUser = std::find_if(groupUsers.cbegin(), groupUsers.cend(), [&](const GroupUser &u) {
            return u.id == attendance.groupUserId;
        });
        if (groupUser == groupUsers.cend())
            continue;
        candidates.append({*groupUser, delay});
    }
    sortByLowerName(candidates, [](const GroupInspectorDelayStatusCopyCandidate &c) {
        return _displayName(c.groupUser);
    });
    return candidates;
}

QList<GroupInspectorDelayStatusCopyOption>
InspectorRules::_delayStatusCopyOptions(const Group &group, const HopSession &hop) const {
    QList<GroupInspectorDelayStatusCopyOption> options;
    for (const GroupInspectorDelayStatusCopyCandidate &candidate : _delayStatusCopyCandidates(group, hop)) {
        GroupInspectorDelayStatusCopyOption option;
        option.groupUser = candidate.groupUser;
        option.delay = candidate.delay;
        // The group creator is compared by user id (createdById against userId), not by group-user
        // id.
        option.isGroupCreator = group.createdById == candidate.groupUser.userId;
        option.selection.delay = candidate.delay;
        option.selection.message =
            QStringLiteral("Copied ") + _displayName(candidate.groupUser) + QStringLiteral("'s delay status");
        option.selection.copiedFromGroupUserId = candidate.groupUser.id;
        options.append(option);
    }
    return options;
}

// A member whose voice state is unknown counts as outside voice.
bool InspectorRules::_hasAttendingMembersOutsideVoice(const HopSession &hop) {
    const QList<Attendance> attendances = hop.attendances.value_or(QList<Attendance>());
    return std::any_of(attendances.cbegin(), attendances.cend(), [](const Attendance &a) {
        return a.isAttending && !a.isInVoiceChannel.value_or(false);
    });
}

// This is true for any sign of voice presence, current or past: in the channel now, a first join
// time, or a non-empty list of intervals.
bool InspectorRules::_hasRecordedVoiceChannelStatus(const Attendance &attendance) {
    return attendance.isInVoiceChannel.value_or(false) || attendance.firstVoiceJoinAt ||
           (attendance.voiceIntervals && !attendance.voiceIntervals->isEmpty());
}

bool InspectorRules::_myAttendanceIsAttending() const {
    return myAttendance && myAttendance->isAttending;
}

bool InspectorRules::_myAttendanceIsInVoice() const {
    return myAttendance && myAttendance->isInVoiceChannel.value_or(false);
}

// These conditions are the same checks, in the same order, that _flareGunSubText explains. The two
// functions must be changed together.
bool InspectorRules::_canSendFlareGun(const HopSession &hop) const {
    return !hop.flareSenderId && _myAttendanceIsAttending() && _myAttendanceIsInVoice() &&
           _hasAttendingMembersOutsideVoice(hop);
}

// When the flare can be sent, the text is the reminder. The last text is reached only when
// everyone attending is already in voice.
QString InspectorRules::_flareGunSubText(const HopSession &hop) const {
    if (hop.flareSenderId)
        return QStringLiteral("Flare gun already sent");
    if (!_myAttendanceIsAttending())
        return QStringLiteral("Join this hop to use flare gun");
    if (!_myAttendanceIsInVoice())
        return QStringLiteral("Join the hop voice channel to use flare gun");
    if (_hasAttendingMembersOutsideVoice(hop))
        return QStringLiteral("Remind others to update their delay status");
    return QStringLiteral("Everyone who will hop is already on");
}

namespace {

/// The checks shared by the sound and the outro, in order; `hasCue` is whether the member has
/// something to play.
std::optional<QString> voiceCueBlockedReason(const std::optional<HopSession> &hop,
                                             bool voiceCuePlaybackEnabled, bool inVoice, bool isIrl,
                                             bool hasCue, bool hasVoiceChannel, bool amAttending,
                                             bool hasDiscord, const VoiceCueTexts &texts) {
    // The first failing check decides the reason. An ended hop reports the first text even if it
    // is IRL, and an IRL hop reports the IRL text even without a voice channel. The playback
    // switch is checked before attendance.
    if (!hop || hop->isEnded || !hop->actualTime)
        return QStringLiteral("Only available for an active scheduled Discord hop");
    if (isIrl)
        return QStringLiteral("Only available for scheduled Discord hops");
    if (!hasVoiceChannel)
        return QStringLiteral("No Discord voice channel is active for this hop");
    if (!voiceCuePlaybackEnabled)
        return texts.unavailable;
    if (!amAttending)
        return QStringLiteral("Join the hop first");
    if (!inVoice)
        return QStringLiteral("Join the hop voice channel first");
    if (!hasDiscord)
        return texts.connectDiscord;
    if (!hasCue)
        return texts.uploadFirst;
    return std::nullopt;
}

} // namespace

std::optional<QString> InspectorRules::_getUserSoundPlaybackBlockedReason(bool isIrl, bool hasUserSounds,
                                                                          bool hasVoiceChannel,
                                                                          bool amAttending,
                                                                          bool hasDiscord) const {
    static const VoiceCueTexts texts{QStringLiteral("Sound playback is unavailable right now"),
                                     QStringLiteral("Connect Discord before playing sounds"),
                                     QStringLiteral("Upload custom sounds in your profile first")};
    // Whether the viewer is in voice comes from their own attendance. The caller passes in the
    // other facts.
    return voiceCueBlockedReason(currentHopSession, voiceCuePlaybackEnabled, _myAttendanceIsInVoice(), isIrl,
                                 hasUserSounds, hasVoiceChannel, amAttending, hasDiscord, texts);
}

std::optional<QString> InspectorRules::_getOutroPlaybackBlockedReason(bool isIrl, bool hasOutroSound,
                                                                      bool hasVoiceChannel, bool amAttending,
                                                                      bool hasDiscord) const {
    static const VoiceCueTexts texts{QStringLiteral("Outro playback is unavailable right now"),
                                     QStringLiteral("Connect Discord before using your outro"),
                                     QStringLiteral("Upload an outro sound in your profile first")};
    return voiceCueBlockedReason(currentHopSession, voiceCuePlaybackEnabled, _myAttendanceIsInVoice(), isIrl,
                                 hasOutroSound, hasVoiceChannel, amAttending, hasDiscord, texts);
}

// Only attending members who are in voice, have a group-user id and have a non-blank Discord user
// id qualify. The list is empty as soon as nobody is in voice, and it is sorted by display name.
QList<GroupUser> InspectorRules::_voiceMuteCandidates(const Group &group, const HopSession &hop) {
    QSet<qint64> inVoice;
    for (const Attendance &attendance : hop.attendances.value_or(QList<Attendance>())) {
        if (attendance.isAttending && attendance.isInVoiceChannel.value_or(false))
            inVoice.insert(attendance.groupUserId);
    }
    if (inVoice.isEmpty())
        return {};
    QList<GroupUser> candidates;
    for (const GroupUser &groupUser : group.groupUsers.value_or(QList<GroupUser>())) {
        const bool hasDiscord =
            groupUser.user && !groupUser.user->discordUserId.value_or(QString()).trimmed().isEmpty();
        if (groupUser.id && inVoice.contains(*groupUser.id) && hasDiscord)
            candidates.append(groupUser);
    }
    sortByLowerName(candidates, [](const GroupUser &u) { return _displayName(u); });
    return candidates;
}

// Each option toggles the current state: a muted member's selection unmutes, and anyone else's
// mutes. The avatar seed falls back to the display name when there is no user. The group-user id
// falls back to 0 without an id.
QList<GroupInspectorMuteUserOption> InspectorRules::_muteUserOptions(const QList<GroupUser> &candidates,
                                                                     const QSet<qint64> &mutedGroupUserIds) {
    QList<GroupInspectorMuteUserOption> options;
    for (const GroupUser &candidate : candidates) {
        const QString name = _displayName(candidate);
        const bool muted = candidate.id && mutedGroupUserIds.contains(*candidate.id);
        GroupInspectorMuteUserOption option;
        option.title = name;
        option.subtitle = muted ? QStringLiteral("Muted now; tap to unmute early")
                                : QStringLiteral("Tap to mute for 2 minutes");
        option.pictureUrl = candidate.user ? candidate.user->picture : std::nullopt;
        option.avatarSeed = candidate.user ? candidate.user->uid : name;
        option.isMuted = muted;
        option.selection.groupUserId = candidate.id.value_or(0);
        option.selection.mute = !muted;
        option.selection.message = muted ? name + QStringLiteral(" has been unmuted.")
                                         : name + QStringLiteral(" has been muted for 2 minutes.");
        options.append(option);
    }
    return options;
}

DiscordLaunchPlan InspectorRules::_discordLaunchPlan(const QString &channelId, const DiscordGateStatus &gate,
                                                     const QString &discordWebHost) {
    const QString channel = channelId.trimmed();
    const QString guild = gate.guildId.value_or(QString()).trimmed();
    const QString invite = gate.inviteUrl.value_or(QString()).trimmed();
    DiscordLaunchPlan plan;
    if (!gate.isGuildMember && !invite.isEmpty())
        plan.inviteFirst = invite;
    if (guild.isEmpty() || channel.isEmpty())
        return plan;
    const QString channelPath = QStringLiteral("/channels/") + guild + QLatin1Char('/') + channel;
    plan.attempts.append({QStringLiteral("discord://-") + channelPath, true});
    QUrl web = hostUrl(discordWebHost);
    web.setPath(channelPath);
    plan.attempts.append({web.toString(), false});
    if (!invite.isEmpty())
        plan.attempts.append({invite, false});
    return plan;
}

// The link needs both coordinates. It gives /maps/search/?api=1&query=48.85,2.35 on the given
// host.
std::optional<QUrl> InspectorRules::_googleMapsDestinationUrl(const HopSession &hop,
                                                              const QString &mapsHost) {
    if (!hop.destinationLatitude || !hop.destinationLongitude)
        return std::nullopt;
    QUrl url = hostUrl(mapsHost);
    url.setPath(QStringLiteral("/maps/search/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("api"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("query"), shortestNumber(*hop.destinationLatitude) + QLatin1Char(',') +
                                                    shortestNumber(*hop.destinationLongitude));
    url.setQuery(query);
    return url;
}

// Each hop id is claimed at most once per caller-owned set. The id is recorded here, so a repeat
// call with the same set returns false. Nothing is claimed when the hop isn't live, sharing is
// already on, or the hop has no id.
bool InspectorRules::_claimAutomaticIrlLocationSharing(const GroupUser &myGroupUser, bool irlLive,
                                                       QSet<qint64> &autoSharedHopIds) const {
    if (!irlLive || myGroupUser.isLocationSharingEnabled.value_or(false) || !currentHopSession ||
        !currentHopSession->id)
        return false;
    const qint64 hopId = *currentHopSession->id;
    if (autoSharedHopIds.contains(hopId))
        return false;
    autoSharedHopIds.insert(hopId);
    return true;
}

bool InspectorRules::_canSetLocationSharing(HopSessionStage stage) const {
    // The live stages are only zelvoraApproaching and zelvora. The hop must also be IRL and the
    // viewer's group-user id must be known.
    const bool live = stage == HopSessionStage::zelvoraApproaching || stage == HopSessionStage::zelvora;
    return currentHopSession && currentHopSession->isIrl.value_or(false) && live && myGroupUserId.has_value();
}

} // namespace zelvora
