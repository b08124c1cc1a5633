/*
 * Turns InspectorBuildInputs into one InspectorBuild snapshot for the inspector. build copies the
 * group and sorts its members by name. It picks the stage (the override, or one computed from the
 * group and now) and the current hop, then resolves the viewer's group user, attendance and
 * creator flags and copies them into b.rules. From these it derives capability flags and card
 * text. It then calls at most one stage-specific tile builder, followed by the menu, schedule and
 * member builders. The builders read only fields already set on b, so they must run after those
 * facts are filled in.
 */
#include "inspector/inspectorbuild.h"

#include "core/wallclock.h"
#include "inspector/sheets/gamecovercatalog.h"

#include <QLocale>

#include <algorithm>

namespace zelvora {

using namespace std::chrono;

namespace {

// A missing text reads as empty, so one isEmpty check covers both absent and whitespace-only
// values.
QString trimmed(const std::optional<QString> &text) {
    return text.value_or(QString()).trimmed();
}

// Falls back to Anonymous at each missing level: an empty box, no user, or no full name.
QString fullNameOf(const Box<GroupUser> &groupUser) {
    if (groupUser && groupUser->user && groupUser->user->fullName)
        return *groupUser->user->fullName;
    return QStringLiteral("Anonymous");
}

/// The full name of the hop's creator among the group's members.
QString creatorName(const Group &group, const HopSession &hop) {
    // A creator record embedded in the hop wins. Otherwise the creator is found by matching
    // createdById against member ids, and no match also gives Anonymous.
    if (hop.createdBy)
        return fullNameOf(hop.createdBy);
    for (const GroupUser &member : group.groupUsers.value_or(QList<GroupUser>()))
        if (member.id == hop.createdById)
            return member.user && member.user->fullName ? *member.user->fullName
                                                        : QStringLiteral("Anonymous");
    return QStringLiteral("Anonymous");
}

// Braced initialisation, so the argument order must follow InspectorActionTile's field order:
// name, icon, title, subtitle, action.
InspectorActionTile tile(QString name, QString icon, QString title, QString subtitle,
                         InspectorAction action) {
    return {std::move(name), std::move(icon), std::move(title), std::move(subtitle), action};
}

// The subtitle of every tile here whose action sends the user to the profile menu.
const QString kLinkDiscordFirst = QStringLiteral("Link Discord first");

} // namespace

// Fills the game tile and the propose tile for the proposeHop stage. IRL proposals disable game
// choice; otherwise the subtitle names the chosen cover, or reads Game selection when the asset is
// not in the catalog.
void InspectorBuilder::_buildProposalForm(const InspectorBuildInputs &in, InspectorBuild &b) {
    if (in.proposalIsIrl) {
        b.gameSelectionTile =
            tile(QStringLiteral("gameSelection"), QStringLiteral("tune"), QStringLiteral("Game Selection"),
                 QStringLiteral("Unavailable for IRL hops"), InspectorAction::none);
    } else {
        b.gameSelectionTile =
            tile(QStringLiteral("gameSelection"), QStringLiteral("tune"), QStringLiteral("Game Selection"),
                 GameCoverCatalog::nameForAsset(in.selectedGameCoverAsset)
                     .value_or(QStringLiteral("Game selection")),
                 InspectorAction::toggleGameCoverPicker);
    }

    // A group with no member list counts 0, not 1, so it skips the Need More Users case.
    const int memberCount = int(b.group.groupUsers.value_or(QList<GroupUser>()).size());
    const QString name = QStringLiteral("propose");
    const QString icon = QStringLiteral("sportsScore");
    // The checks run in priority order and the first hit wins: Discord (online proposals only),
    // member count, duplicate time, IRL pin, then Propose. For example, an online proposal in a
    // one-member group without Discord shows the Discord tile, not Need More Users.
    if (!in.proposalIsIrl && !b.hasDiscord)
        b.proposeTile = tile(name, icon, QStringLiteral("Connect Discord to Propose"), kLinkDiscordFirst,
                             InspectorAction::openProfileMenu);
    else if (memberCount == 1)
        b.proposeTile = tile(name, icon, QStringLiteral("Need More Users"),
                             QStringLiteral("Need at least 2 users to propose"), InspectorAction::none);
    else if (b.duplicateProposedTime)
        b.proposeTile =
            tile(name, icon, QStringLiteral("Duplicate Time"),
                 QStringLiteral("New hop must differ from the current time"), InspectorAction::none);
    else if (in.proposalIsIrl && !in.hasIrlDestination)
        b.proposeTile = tile(name, icon, QStringLiteral("Drop Destination Pin"),
                             QStringLiteral("Tap on the map to place destination"), InspectorAction::none);
    else
        b.proposeTile =
            tile(name, icon, QStringLiteral("Propose"),
                 QStringLiteral("This will prompt the group to confirm"), InspectorAction::propose);
}

void InspectorBuilder::_buildConfirmTiles(InspectorBuild &b) {
    // Discord is required only for online hops. The hop's creator sees a disabled tile, and an
    // unset isHopCreator counts as not the creator. Propose Different is appended after whichever
    // confirm tile was chosen.
    const bool needsDiscord = !b.isIrl && !b.hasDiscord;
    if (needsDiscord)
        b.actionTiles.append(tile(QStringLiteral("confirm"), QStringLiteral("flag"),
                                  QStringLiteral("Connect Discord to Confirm"), kLinkDiscordFirst,
                                  InspectorAction::openProfileMenu));
    else if (b.isHopCreator.value_or(false))
        b.actionTiles.append(tile(QStringLiteral("confirm"), QStringLiteral("flag"),
                                  QStringLiteral("Another User Has to Confirm"),
                                  QStringLiteral("You can't confirm your own hop"), InspectorAction::none));
    else
        b.actionTiles.append(tile(QStringLiteral("confirm"), QStringLiteral("flag"),
                                  QStringLiteral("Confirm Hop and Auto-Attend"),
                                  QStringLiteral("This will initiate the Hop"), InspectorAction::confirm));
    b.actionTiles.append(tile(
        QStringLiteral("proposeDifferent"), QStringLiteral("edit"), QStringLiteral("Propose Different Hop"),
        QStringLiteral("This will override the current Hop"), InspectorAction::proposeDifferent));
}

void InspectorBuilder::_buildHopTiles(const InspectorBuildInputs &in, InspectorBuild &b,
                                      const std::optional<QString> &soundBlockedReason,
                                      const std::optional<QString> &outroBlockedReason) {
    // Dereferenced without a check: build calls this only when a current hop exists.
    const HopSession &hop = *b.currentHopSession;
    const bool needsDiscord = !b.isIrl && !b.hasDiscord;
    const std::optional<Attendance> &mine = b.myAttendance;
    // A missing in-voice flag counts as not in voice.
    const bool inVoice = mine && mine->isInVoiceChannel.value_or(false);

    // Once the user is attending, the Hopping tile stays but its action becomes none.
    if (needsDiscord)
        b.actionTiles.append(tile(QStringLiteral("hopping"), QStringLiteral("eventAvailable"),
                                  QStringLiteral("Connect Discord to Join"), kLinkDiscordFirst,
                                  InspectorAction::openProfileMenu));
    else
        b.actionTiles.append(tile(QStringLiteral("hopping"), QStringLiteral("eventAvailable"),
                                  QStringLiteral("Hopping"), QStringLiteral("Will be Hopping"),
                                  !b.amAttending ? InspectorAction::attend : InspectorAction::none));

    // Declining is allowed with no attendance record yet, or while attending before any voice
    // channel status is recorded. Either a recorded status or an existing decline disables it.
    const bool canDecline =
        !mine || (mine->isAttending && !InspectorRules::_hasRecordedVoiceChannelStatus(*mine));
    b.actionTiles.append(tile(QStringLiteral("notHopping"), QStringLiteral("eventBusy"),
                              QStringLiteral("Not Hopping"), QStringLiteral("Will not be Hopping"),
                              canDecline ? InspectorAction::notHopping : InspectorAction::none));

    // Editing a delay needs attendance and being out of voice. The subtitle explains only the
    // voice block, not missing attendance.
    b.actionTiles.append(tile(QStringLiteral("delay"), QStringLiteral("pendingActions"),
                              QStringLiteral("Set Late or Early Status"),
                              inVoice ? QStringLiteral("Leave voice to change your status")
                                      : QStringLiteral("Notify the group of your delay/haste"),
                              b.amAttending && !inVoice ? InspectorAction::delay : InspectorAction::none));

    if (b.hasIrlDestination)
        b.actionTiles.append(tile(QStringLiteral("mapPin"), QStringLiteral("map"),
                                  QStringLiteral("Open Pin in Google Maps"),
                                  QStringLiteral("Open the IRL destination"), InspectorAction::openMapPin));

    // Attendance is checked before Discord: a non-attending user without Discord sees Mark
    // yourself as hopping first, while the title still reflects the Discord link.
    if (b.hasVoiceChannel) {
        QString subtitle;
        InspectorAction action = InspectorAction::none;
        if (!b.amAttending) {
            subtitle = QStringLiteral("Mark yourself as hopping first");
        } else if (b.hasDiscord) {
            subtitle = QStringLiteral("Open the live voice channel");
            action = InspectorAction::openDiscord;
        } else {
            subtitle = kLinkDiscordFirst;
            action = InspectorAction::openProfileMenu;
        }
        b.actionTiles.append(tile(QStringLiteral("discord"), QStringLiteral("discord"),
                                  b.hasDiscord ? QStringLiteral("Join Discord Channel")
                                               : QStringLiteral("Connect Discord to Join Channel"),
                                  subtitle, action));
    }

    // In-flight flags replace both texts; otherwise the subtitle shows the rule's blocked reason
    // or a default. The action is enabled only through canPlaySound or canRequestOutro, which
    // build already clears while a request is pending.
    if (b.voiceActionsAvailable) {
        b.actionTiles.append(tile(
            QStringLiteral("sound"), QStringLiteral("queueMusic"),
            in.submittingSound ? QStringLiteral("Queueing Sound...") : QStringLiteral("Play Sound"),
            in.submittingSound ? QStringLiteral("Submitting your sound to Discord")
                               : soundBlockedReason.value_or(QStringLiteral("Play a custom sound in VC")),
            b.canPlaySound ? InspectorAction::playSound : InspectorAction::none));
        b.actionTiles.append(tile(
            QStringLiteral("outro"), QStringLiteral("logout"),
            in.requestingOutro ? QStringLiteral("Queueing Outro...") : QStringLiteral("Play Outro & Leave"),
            in.requestingOutro ? QStringLiteral("Submitting your clip to Discord")
                               : outroBlockedReason.value_or(
                                     QStringLiteral("Play your outro, then auto-disconnect from VC")),
            b.canRequestOutro ? InspectorAction::playOutro : InspectorAction::none));
    }

    // Added unconditionally. Append order fixes the tile order, so agenda sits between the
    // playback tiles and the mute and flare tiles.
    b.actionTiles.append(tile(QStringLiteral("agenda"), QStringLiteral("editNote"),
                              QStringLiteral("Edit Agenda"), QStringLiteral("Update Hop agenda"),
                              InspectorAction::editAgenda));

    // Mute is enabled only for the hop creator, through canMute. The flare subtitle comes from the
    // rules even when the flare is disabled.
    if (b.voiceActionsAvailable) {
        b.actionTiles.append(tile(QStringLiteral("mute"), QStringLiteral("micOff"),
                                  QStringLiteral("Mute / Unmute User"),
                                  QStringLiteral("Mute lasts 2 minutes"),
                                  b.canMute ? InspectorAction::mute : InspectorAction::none));
        b.actionTiles.append(tile(QStringLiteral("flare"), QStringLiteral("flare"),
                                  QStringLiteral("Send Flare Gun"), b.rules._flareGunSubText(hop),
                                  b.canSendFlare ? InspectorAction::flare : InspectorAction::none));
    }

    // Labelled Cancel Hop during the approaching stage and End Hop otherwise; only the hop creator
    // gets the action.
    b.actionTiles.append(
        tile(QStringLiteral("end"), QStringLiteral("block"),
             b.stage == HopSessionStage::zelvoraApproaching ? QStringLiteral("Cancel Hop")
                                                            : QStringLiteral("End Hop"),
             QStringLiteral("End Hop for everyone"),
             b.isHopCreator.value_or(false) ? InspectorAction::endHop : InspectorAction::none));
}

// The menu rows are fixed except for their enabled flags and the creator-only Delete Group. Leave,
// Report and Delete are destructive and each follows a divider.
void InspectorBuilder::_buildMenu(const InspectorBuildInputs &in, InspectorBuild &b) {
    auto item = [](QString title, QString icon, InspectorAction action) {
        InspectorMenuItem i;
        i.title = std::move(title);
        i.icon = std::move(icon);
        i.action = action;
        return i;
    };
    b.menuItems.append(item(QStringLiteral("Change Group Name"), QStringLiteral("segment"),
                            InspectorAction::changeGroupName));
    InspectorMenuItem background =
        item(QStringLiteral("Change Background"), QStringLiteral("image"), InspectorAction::changeBackground);
    // Greyed out while in.changingBackground is set.
    background.enabled = !in.changingBackground;
    b.menuItems.append(background);
    InspectorMenuItem removeImage = item(QStringLiteral("Remove Group Image"), QStringLiteral("imageOff"),
                                         InspectorAction::removeGroupImage);
    // Enabled only when the group has a picture to remove.
    removeImage.enabled = b.group.picture.has_value();
    b.menuItems.append(removeImage);
    InspectorMenuItem leave =
        item(QStringLiteral("Leave Group"), QStringLiteral("exit"), InspectorAction::leaveGroup);
    leave.destructive = leave.dividerBefore = true;
    b.menuItems.append(leave);
    InspectorMenuItem report =
        item(QStringLiteral("Report Group"), QStringLiteral("warning"), InspectorAction::reportGroup);
    report.destructive = report.dividerBefore = true;
    b.menuItems.append(report);
    if (b.isGroupCreator.value_or(false)) {
        InspectorMenuItem remove =
            item(QStringLiteral("Delete Group"), QStringLiteral("delete"), InspectorAction::deleteGroup);
        remove.destructive = remove.dividerBefore = true;
        b.menuItems.append(remove);
    }
}

// Schedule rows are built only while the hop is approaching or running; other stages leave
// scheduleRows empty.
void InspectorBuilder::_buildSchedule(const InspectorBuildInputs &in, InspectorBuild &b) {
    if (b.stage != HopSessionStage::zelvoraApproaching && b.stage != HopSessionStage::zelvora)
        return;
    for (const ArrivalScheduleEntry &entry : b.rules._getArrivalSchedule(b.group)) {
        InspectorScheduleRow row;
        // Every entry gets a name and times. Presence badges go only to members, and compliance
        // only to members whose entry carries a status.
        row.isMember = entry.kind == ArrivalScheduleEntry::Kind::member;
        row.name = entry.name;
        row.time = WallClock::toLocal(entry.time, in.zone);
        row.timeText = WallClock::shortTime(entry.time, in.zone);
        if (row.isMember) {
            row.presence = InspectorSheetFormat::presenceBadge(b.isIrl, entry.hasArrived, entry.isOnVoice);
            if (entry.complianceStatus) {
                row.hasCompliance = true;
                row.compliance = InspectorSheetFormat::complianceBadge(*entry.complianceStatus);
            }
        }
        b.scheduleRows.append(row);
    }
}

void InspectorBuilder::_buildMembers(const InspectorBuildInputs &in, InspectorBuild &b) {
    const QString myUid = in.me ? in.me->uid : QString();
    // Without a current hop this list is empty, so every row keeps InspectorMemberRow's default
    // attendance and delay.
    const QList<Attendance> attendances = b.currentHopSession
                                              ? b.currentHopSession->attendances.value_or(QList<Attendance>())
                                              : QList<Attendance>();
    for (const GroupUser &member : b.group.groupUsers.value_or(QList<GroupUser>())) {
        InspectorMemberRow row;
        row.groupUserId = member.id.value_or(0);
        row.name =
            member.user && member.user->fullName ? *member.user->fullName : QStringLiteral("Anonymous");
        row.pictureUrl = member.user ? member.user->picture.value_or(QString()) : QString();
        row.avatarSeed = member.user ? member.user->uid : QString();
        row.isSelf = member.user && member.user->uid == myUid;
        row.hasCurrentHop = b.currentHopSession.has_value();
        const auto attendance = std::find_if(attendances.cbegin(), attendances.cend(),
                                             [&](const Attendance &a) { return a.groupUserId == member.id; });
        if (attendance != attendances.cend()) {
            // 1 means attending and 0 means declined; members with no record keep the row's
            // default.
            row.attendance = attendance->isAttending ? 1 : 0;
            // The delay is truncated to whole minutes before testing. For example, 45 s gives 0
            // and hasDelay false, while 150 s gives 2.
            const qint64 minutes =
                attendance->delay ? duration_cast<std::chrono::minutes>(*attendance->delay).count() : 0;
            row.hasDelay = minutes != 0;
            row.delayMinutes = int(minutes);
        }
        if (b.currentHopSession && b.currentHopSession->actualTime)
            row.hopTime = WallClock::toLocal(*b.currentHopSession->actualTime, in.zone);
        // Compares the group's creator id with the member's userId, not with its group-user id.
        row.isGroupCreator = b.group.createdById == member.userId;
        b.memberRows.append(row);
    }
}

// Order matters. Members are sorted before anything reads them, the viewer's facts are copied into
// b.rules before any rule call, and the tile builders run last because they read the flags
// computed here.
InspectorBuild InspectorBuilder::build(const InspectorBuildInputs &in) {
    InspectorBuild b;
    b.group = in.group;
    // Sorting the copy in b.group means member rows and the lookups below follow name order.
    if (b.group.groupUsers)
        sortMembers(*b.group.groupUsers);
    const QList<GroupUser> members = b.group.groupUsers.value_or(QList<GroupUser>());
    const QString myUid = in.me ? in.me->uid : QString();

    // The stage: an override shows the proposal form with no current hop.
    if (in.stageOverride) {
        b.stage = *in.stageOverride;
    } else {
        b.stage = getHopSessionStage(b.group, in.now);
        // The current hop is the last session in the list. It stays unset for proposeHop or when
        // there are no sessions.
        if (b.stage != HopSessionStage::proposeHop && b.group.hopSessions && !b.group.hopSessions->isEmpty())
            b.currentHopSession = b.group.hopSessions->constLast();
    }

    b.myGroupUserId = in.myGroupUserId;
    // When the inputs give no group user id, the signed-in user's uid is matched against the
    // members instead.
    if (!b.myGroupUserId) {
        const auto me = std::find_if(members.cbegin(), members.cend(),
                                     [&](const GroupUser &m) { return m.user && m.user->uid == myUid; });
        if (me != members.cend())
            b.myGroupUserId = me->id;
    }
    // The loop has no break, so if ids repeat, the last matching member wins.
    for (const GroupUser &member : members)
        if (b.myGroupUserId && member.id == b.myGroupUserId)
            b.myGroupUser = member;
    b.isGroupCreator = in.isGroupCreator;
    // Taken from the inputs when set; otherwise derived by comparing the group creator's uid with
    // the viewer's.
    if (!b.isGroupCreator)
        b.isGroupCreator = b.group.createdBy && b.group.createdBy->uid == myUid;
    if (b.currentHopSession) {
        // Set only when a current hop exists, so an unset value means there is no hop.
        // value_or(false) later treats that the same as not being the creator.
        b.isHopCreator = b.myGroupUserId && b.currentHopSession->createdById == *b.myGroupUserId;
        for (const Attendance &a : b.currentHopSession->attendances.value_or(QList<Attendance>()))
            if (b.myGroupUserId && a.groupUserId == *b.myGroupUserId) {
                b.myAttendance = a;
                break;
            }
    }

    // The rules object holds its own copy of these facts. The b.rules calls below read them, so
    // this block must come first.
    b.rules.now = in.now;
    b.rules.zone = in.zone;
    b.rules.myGroupUserId = b.myGroupUserId;
    b.rules.myAttendance = b.myAttendance;
    b.rules.currentHopSession = b.currentHopSession;
    b.rules.stageOverride = in.stageOverride;
    b.rules.timeSelected = in.timeSelected;
    b.rules.voiceCuePlaybackEnabled = in.voiceCuePlaybackEnabled;

    // Build facts.
    const std::optional<HopSession> &hop = b.currentHopSession;
    const bool hopRunning =
        b.stage == HopSessionStage::zelvoraApproaching || b.stage == HopSessionStage::zelvora;
    // Discord counts as linked only when the id is non-blank after trimming.
    b.hasDiscord = in.me && !trimmed(in.me->discordUserId).isEmpty();
    b.amAttending = b.myAttendance && b.myAttendance->isAttending;
    b.isIrl = hop && hop->isIrl.value_or(false);
    // A destination needs both a latitude and a longitude.
    b.hasIrlDestination = b.isIrl && hop->destinationLatitude && hop->destinationLongitude;
    b.hasVoiceChannel = hop && !b.isIrl && !trimmed(hop->discordVoiceChannelId).isEmpty();
    b.irlLive = b.isIrl && hopRunning;
    // Voice actions exist only for online hops in the approaching or running stage.
    b.voiceActionsAvailable = !b.isIrl && hopRunning;
    const bool hasOutroSound = in.me && !trimmed(in.me->outroSoundUrl).isEmpty();
    std::optional<QString> outroBlockedReason, soundBlockedReason;
    // Blocked reasons are computed only when voice actions are shown; otherwise they stay empty
    // and no tile reads them.
    if (b.voiceActionsAvailable) {
        outroBlockedReason = b.rules._getOutroPlaybackBlockedReason(b.isIrl, hasOutroSound, b.hasVoiceChannel,
                                                                    b.amAttending, b.hasDiscord);
        soundBlockedReason = b.rules._getUserSoundPlaybackBlockedReason(
            b.isIrl, in.hasUserSounds, b.hasVoiceChannel, b.amAttending, b.hasDiscord);
    }
    // An action is possible only with no request in flight and no blocked reason; a sound also
    // waits for the sound list to finish loading.
    b.canRequestOutro = b.voiceActionsAvailable && !in.requestingOutro && !outroBlockedReason;
    b.canPlaySound =
        b.voiceActionsAvailable && !in.submittingSound && !in.loadingSounds && !soundBlockedReason;
    b.canMute = b.voiceActionsAvailable && b.isHopCreator.value_or(false);
    // A flare needs an online hop in the running stage (not approaching) and a pass from the
    // rules' own check on the hop.
    b.canSendFlare = !b.isIrl && b.stage == HopSessionStage::zelvora && hop && b.rules._canSendFlareGun(*hop);
    b.duplicateProposedTime = b.rules._hasDuplicateProposedTime(b.group);

    // Header and card.
    b.stageHeaderText = QStringLiteral("Stage %1 %2")
                            .arg(int(b.stage) + 1)
                            .arg(in.stageOverride ? QStringLiteral("←") : QString());
    // During confirmHop the card shows the proposer and the proposed time. Later stages show the
    // actual time when set, else the proposed time.
    if (hop) {
        const bool confirming = b.stage == HopSessionStage::confirmHop;
        b.cardCreatorText = (confirming ? QStringLiteral("Proposed by ") : QStringLiteral("Created by ")) +
                            creatorName(b.group, *hop);
        const Instant shown = confirming ? hop->proposedTime : hop->actualTime.value_or(hop->proposedTime);
        b.cardTimeText = formatDateTime(shown, in.now, in.zone);
        b.agendaSummary =
            InspectorSheetFormat::agendaSummary(hop->agenda, hop->gameCoverAsset.value_or(QString()));
        // elapsedSince is anchored to the proposal time, not to the actual start.
        b.elapsedSince = WallClock::toLocal(hop->proposedTime, in.zone);
    }

    // At most one stage builder runs: proposeHop always gets the form, while the confirm and hop
    // tiles need a current hop. A later stage with no hop gets no tiles, but the menu, schedule
    // and members are built in every case.
    if (b.stage == HopSessionStage::proposeHop)
        _buildProposalForm(in, b);
    else if (b.stage == HopSessionStage::confirmHop && hop)
        _buildConfirmTiles(b);
    else if (hop)
        _buildHopTiles(in, b, soundBlockedReason, outroBlockedReason);
    _buildMenu(in, b);
    _buildSchedule(in, b);
    _buildMembers(in, b);
    return b;
}

// If t falls on the same local calendar day as now, the result is Today, then the short time. Any
// other day, past or future, gives only the English weekday name (for example Monday) followed by
// the short time.
QString InspectorBuilder::formatDateTime(Instant t, Instant now, const QTimeZone &zone) {
    // A fixed US English locale keeps weekday names in English whatever the system locale is.
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QDateTime local = WallClock::toLocal(t, zone);
    const QDateTime today = WallClock::toLocal(now, zone);
    if (local.date() == today.date())
        return QStringLiteral("Today, ") + WallClock::shortTime(t, zone);
    return us.dayName(local.date().dayOfWeek(), QLocale::LongFormat) + QStringLiteral(", ") +
           WallClock::shortTime(t, zone);
}

// Sorts case-insensitively by lowercased full name. Nameless members share one empty key and sort
// ahead of named ones, and stable_sort keeps ties in their given order.
void InspectorBuilder::sortMembers(QList<GroupUser> &members) {
    auto key = [](const GroupUser &m) {
        return m.user && m.user->fullName ? m.user->fullName->toLower() : QString();
    };
    std::stable_sort(members.begin(), members.end(),
                     [&](const GroupUser &a, const GroupUser &b) { return key(a) < key(b); });
}

// Rounds now up to the next multiple of 5 minutes. At minute 12, up = 5*((12+4)/5) - 12 = 15 - 12
// = 3; at minute 15, up is 0. base is that moment truncated to the minute.
InspectorBuilder::SelectorTimes InspectorBuilder::selectorTimes(Instant now, const QTimeZone &zone) {
    const int m = WallClock::minuteOfHour(now, zone);
    const int up = 5 * ((m + 4) / 5) - m;
    const Instant base = WallClock::truncateToMinute(now + minutes(up), zone);
    SelectorTimes times;
    // The picker opens 30 minutes after base. Its earliest choice is 5 minutes after base and its
    // latest is 120 hours after it.
    times.initial = WallClock::truncateToMinute(base + minutes(30), zone);
    times.max = base + hours(24 * 5);
    times.min = base + minutes(5);
    return times;
}

} // namespace zelvora
