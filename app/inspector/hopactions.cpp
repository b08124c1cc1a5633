// The group inspector's actions: what a tap on a tile or menu item does, and the hop's own
// actions (propose, confirm, attend, delay, mute, sounds, Discord, Maps, agenda, flare, end); the
// group's settings are in groupsettingsactions.cpp. Every continuation after a wait checks that
// the page still exists before it touches the page or shows an alert; the group provider reports
// its own failures, so success alerts show only after a reported success.

#include "inspector/groupinspectorscreen.h"

#include "core/applog.h"
#include "core/platform_text_prompt.h"
#include "core/wallclock.h"
#include "providers/usersoundhelpers.h"

namespace zelvora {

using namespace std::chrono;

namespace {
// Title shared by the success alerts in this file.
const QString kSuccess = QStringLiteral("Success");
}

// Dispatches a tap. The action must be offered by the last build; group-level actions then run at
// once, and hop actions also need a current hop with an id. The async helpers are started and not
// awaited, so activate returns before any dialog or request finishes.
void GroupInspectorScreenState::activate(InspectorAction action) {
    if (!m_tree || !m_hasGroup)
        return;
    // Copies, so each started task keeps its own group and hop even if a later rebuild replaces
    // m_build.
    const Group group = m_build.group;
    const std::optional<HopSession> hop = m_build.currentHopSession;
    // Only what the last build offered may run: a dimmed tile does nothing.
    const auto offered = [&] {
        // Tiles count by their action alone; menu items must also be enabled.
        if (m_build.proposeTile.action == action || m_build.gameSelectionTile.action == action)
            return true;
        for (const InspectorActionTile &t : m_build.actionTiles)
            if (t.action == action)
                return true;
        for (const InspectorMenuItem &item : m_build.menuItems)
            if (item.action == action && item.enabled)
                return true;
        return false;
    };
    // none is rejected here, so the none case below never runs.
    if (action == InspectorAction::none || !offered())
        return;
    switch (action) {
    case InspectorAction::none:
        return;
    case InspectorAction::openProfileMenu:
        _returnToGroupsAndOpenProfileMenu();
        return;
    case InspectorAction::propose:
        _propose();
        return;
    case InspectorAction::toggleGameCoverPicker:
        // Flips the picker open or closed, signals the form and rebuilds so the tiles match.
        m_gameCoverPickerExpanded = !m_gameCoverPickerExpanded;
        emit formChanged();
        rebuild();
        return;
    case InspectorAction::proposeDifferent:
        _proposeDifferentHop();
        return;
    case InspectorAction::changeGroupName:
        _changeGroupName(group);
        return;
    case InspectorAction::removeGroupImage:
        // A group without an id passes 0.
        _removeGroupImage(group.id.value_or(0));
        return;
    case InspectorAction::leaveGroup:
    case InspectorAction::reportGroup:
    case InspectorAction::deleteGroup:
        _confirmThen(action, group);
        return;
    case InspectorAction::changeBackground:
        _changeGroupBackground(group.id.value_or(0));
        return;
    default:
        break;
    }
    // Every action below works on the current hop and needs its id.
    if (!hop || !hop->id)
        return;
    switch (action) {
    case InspectorAction::confirm:
        _confirm(*hop->id);
        return;
    case InspectorAction::attend:
        _attendHopWithDelayIfNeeded(group, *hop);
        return;
    case InspectorAction::notHopping:
        _notHopping(*hop);
        return;
    case InspectorAction::delay:
        _showDelayStatusSelector(group, *hop);
        return;
    case InspectorAction::openMapPin:
        _openIrlDestinationInGoogleMaps(*hop);
        return;
    case InspectorAction::openDiscord:
        _openDiscordHopChannel(*hop);
        return;
    case InspectorAction::playSound:
        _showUserSoundSelector(*hop->id);
        return;
    case InspectorAction::playOutro:
        _requestOutroPlayback(*hop->id);
        return;
    case InspectorAction::editAgenda:
        _editAgenda(*hop);
        return;
    case InspectorAction::mute:
        _showMuteUserSelector(group, *hop);
        return;
    case InspectorAction::flare:
        _sendFlare(*hop->id);
        return;
    case InspectorAction::endHop:
        _endHop(*hop->id);
        return;
    default:
        return;
    }
}

// Creates a hop from the form state: the agenda, the pin's coordinates, the cover, the IRL flag
// and the selected time, for the group with id 0 when it has none.
QCoro::Task<> GroupInspectorScreenState::_propose() {
    GroupProvider *groups = groupProvider();
    if (!groups || !m_hasGroup)
        co_return;
    const Context context(this);
    const qint64 groupId = m_build.group.id.value_or(0);
    // The pin dropped on the place picker's map; an online proposal carries the cover.
    const std::optional<QString> cover = m_proposalIsIrl ? std::nullopt : m_selectedGameCoverAsset;
    // Without a destination both coordinates are empty, so a proposal never carries only one of
    // them.
    const std::optional<double> latitude =
        m_irlDestination ? std::optional<double>(m_irlDestination->latitude) : std::nullopt;
    const std::optional<double> longitude =
        m_irlDestination ? std::optional<double>(m_irlDestination->longitude) : std::nullopt;
    co_await groups->createNewHopSession(context, m_agendaText, latitude, longitude, cover, groupId,
                                         m_proposalIsIrl, m_timeSelected);
}

QCoro::Task<> GroupInspectorScreenState::_confirm(qint64 hopId) {
    if (GroupProvider *groups = groupProvider())
        co_await groups->confirmProposedTime(Context(this), hopId);
}

// Attends, or switches an existing attendance to attending. A delay is chosen first when the rules
// require one; otherwise the delay stays empty.
QCoro::Task<> GroupInspectorScreenState::_attendHopWithDelayIfNeeded(Group group, HopSession hop) {
    GroupProvider *groups = groupProvider();
    if (!groups || !hop.id || !m_myGroupUserId)
        co_return;
    const Context context(this);
    const std::optional<Attendance> attendance = m_build.myAttendance;
    std::optional<Duration> delay;
    if (m_build.rules._requiresDelayBeforeAttending(hop)) {
        // The picker starts from the member's current delay, if any. Closing it without a
        // selection cancels attending.
        const auto selection =
            co_await _pickDelayStatus(attendance ? attendance->delay : std::nullopt, group, hop);
        if (!isMounted(context) || !selection)
            co_return;
        delay = selection->delay;
    }
    // A new attendance is created when there is none. An existing one is changed only if it has an
    // id.
    if (!attendance)
        co_await groups->attendHopSession(context, *hop.id, delay);
    else if (attendance->id)
        co_await groups->changeAttendance(context, *attendance->id, true, delay);
}

// Declines the hop. With no attendance, it creates one that is not attending. An attending record
// is flipped only when it has an id and no recorded voice channel status; otherwise nothing is
// sent.
QCoro::Task<> GroupInspectorScreenState::_notHopping(HopSession hop) {
    GroupProvider *groups = groupProvider();
    if (!groups || !hop.id)
        co_return;
    const std::optional<Attendance> attendance = m_build.myAttendance;
    const Context context(this);
    if (!attendance)
        co_await groups->attendHopSession(context, *hop.id, std::nullopt, false);
    else if (attendance->isAttending && attendance->id &&
             !InspectorRules::_hasRecordedVoiceChannelStatus(*attendance))
        co_await groups->changeAttendance(context, *attendance->id, false);
}

// Opens the delay editor sheet and waits for it. The sheet needs a hop with an id and an actual
// time, and no other open sheet; without them it yields nothing.
QCoro::Task<std::optional<GroupInspectorDelayStatusSelection>>
GroupInspectorScreenState::_pickDelayStatus(std::optional<Duration> initialDelay, Group group,
                                            HopSession hop) {
    if (!hop.id || !hop.actualTime || !m_openSheet.isEmpty())
        co_return std::nullopt;
    GroupInspectorDelayStatusEditorSheetState::Inputs inputs;
    inputs.initialDelay = initialDelay;
    inputs.hopTime = *hop.actualTime;
    inputs.copyOptions = m_build.rules._delayStatusCopyOptions(group, hop);
    inputs.backgroundMedia = group.picture;
    auto *sheet = new GroupInspectorDelayStatusEditorSheetState(std::move(inputs), m_clock, this);
    m_delaySheet = sheet;
    // Read the answer before the sheet closes and is released.
    std::optional<GroupInspectorDelayStatusSelection> result;
    // Both handlers hang off closed and run in the order they were connected, so result is filled
    // before _closeSheet runs.
    connect(sheet, &GroupInspectorDelayStatusEditorSheetState::closed, sheet,
            [&result, sheet] { result = sheet->result(); });
    connect(sheet, &GroupInspectorDelayStatusEditorSheetState::closed, this,
            &GroupInspectorScreenState::_closeSheet);
    const QString kind = QStringLiteral("delay");
    // When _awaitSheet yields false, any result is dropped.
    if (!co_await _awaitSheet(kind))
        co_return std::nullopt;
    co_return result;
}

// Edits the delay for an existing hop. It is locked while the member is in the voice channel;
// otherwise the picked delay is submitted with the sheet's message or a default one.
QCoro::Task<> GroupInspectorScreenState::_showDelayStatusSelector(Group group, HopSession hop) {
    if (!hop.id)
        co_return;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    // An unknown voice status counts as not being in the channel.
    if (m_build.myAttendance && m_build.myAttendance->isInVoiceChannel.value_or(false)) {
        if (dialogs)
            co_await dialogs->showMessage(
                QStringLiteral("Delay Status Locked"),
                QStringLiteral("Leave the voice channel before changing your delay status."));
        co_return;
    }
    const std::optional<Duration> initial = m_build.myAttendance ? m_build.myAttendance->delay : std::nullopt;
    const auto selection = co_await _pickDelayStatus(initial, group, hop);
    if (!isMounted(context) || !selection)
        co_return;
    co_await _submitDelayStatus(selection->copiedFromGroupUserId, selection->delay, *hop.id,
                                selection->message.value_or(QStringLiteral("Delay status updated")));
}

// Sends the delay, optionally copied from another member, and shows the message as a success
// alert. It returns true only after a success while the page still exists.
QCoro::Task<bool> GroupInspectorScreenState::_submitDelayStatus(std::optional<qint64> copiedFromGroupUserId,
                                                                Duration delay, qint64 hopSessionId,
                                                                QString message) {
    GroupProvider *groups = groupProvider();
    if (!groups)
        co_return false;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    const bool ok = co_await groups->setDelayStatus(context, copiedFromGroupUserId, delay, hopSessionId);
    if (!ok || !isMounted(context))
        co_return false;
    if (dialogs)
        co_await dialogs->showMessage(kSuccess, message);
    co_return true;
}

// Lists voice members who can be muted or unmuted, fetches who is muted now, shows them in a sheet
// and applies the chosen toggle. m_muteSelectorBusy blocks a second run and is cleared on each
// exit that still has the page.
QCoro::Task<> GroupInspectorScreenState::_showMuteUserSelector(Group group, HopSession hop) {
    GroupProvider *groups = groupProvider();
    if (!groups || m_muteSelectorBusy || !hop.id || !m_openSheet.isEmpty())
        co_return;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    m_muteSelectorBusy = true;
    const QList<GroupUser> candidates = InspectorRules::_voiceMuteCandidates(group, hop);
    if (candidates.isEmpty()) {
        m_muteSelectorBusy = false;
        if (dialogs)
            co_await dialogs->showMessage(
                QStringLiteral("No Users In Voice"),
                QStringLiteral("Only users currently in the voice channel can be changed."));
        co_return;
    }
    QSet<qint64> muted;
    // A failed fetch clears the busy flag and stops before any sheet opens.
    try {
        muted = co_await groups->getCurrentHopMutedGroupUserIds(context, *hop.id);
    } catch (...) {
        // Already reported by the group provider.
        if (isMounted(context))
            m_muteSelectorBusy = false;
        co_return;
    }
    if (!isMounted(context))
        co_return;
    // Stored for the sheet to show; the local copy keeps the exact list that the choice indexes
    // into.
    m_muteOptions =
        GroupInspectorMuteUserOption::sheetOrder(InspectorRules::_muteUserOptions(candidates, muted));
    const QList<GroupInspectorMuteUserOption> options = m_muteOptions;
    const QString kind = QStringLiteral("mute");
    if (!co_await _awaitSheet(kind))
        co_return;
    const std::optional<int> choice = m_sheetChoice;
    // An empty choice clears the busy flag and ends without a request.
    if (!choice) {
        m_muteSelectorBusy = false;
        co_return;
    }
    // The choice indexes the copy taken before the wait; for example, choice 2 picks the third
    // option.
    const GroupInspectorMuteUserSelection selection = options.at(*choice).selection;
    bool ok = false;
    try {
        if (selection.mute)
            ok = co_await groups->muteUserInCurrentHop(context, *hop.id, selection.groupUserId);
        else
            ok = co_await groups->unmuteUserInCurrentHop(context, *hop.id, selection.groupUserId);
    } catch (const std::exception &error) {
        // The error alert is not awaited, and ok stays false, so no success alert follows.
        if (isMounted(context) && dialogs)
            dialogs->showMessage(QStringLiteral("Error"), QString::fromUtf8(error.what()));
    }
    if (!isMounted(context))
        co_return;
    m_muteSelectorBusy = false;
    if (ok && dialogs)
        co_await dialogs->showMessage(kSuccess, selection.message);
}

// Loads the user's sounds, lists them in a sheet and queues the chosen one for playback in the
// hop. m_loadingSounds covers the load and the sheet, and m_submittingSound covers the request;
// either one blocks a new run.
QCoro::Task<> GroupInspectorScreenState::_showUserSoundSelector(qint64 hopSessionId) {
    GroupProvider *groups = groupProvider();
    if (!groups || m_loadingSounds || m_submittingSound || !m_openSheet.isEmpty())
        co_return;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    _setBusy(m_loadingSounds, true);
    const QList<UserSound> sounds = co_await m_tree->userProvider()->loadUserSounds(context);
    if (!isMounted(context))
        co_return;
    if (sounds.isEmpty()) {
        _setBusy(m_loadingSounds, false);
        if (dialogs)
            co_await dialogs->showMessage(QStringLiteral("No Sounds"),
                                          QStringLiteral("Upload custom sounds from your profile first."));
        co_return;
    }
    // Each row holds the sound's id (0 when it has none), its display name and a subtitle of its
    // duration followed by "custom voice sound".
    for (const UserSound &sound : sounds)
        m_soundRows.append(
            {sound.id.value_or(0), UserSoundHelpers::displayName(sound),
             UserSoundHelpers::formatDuration(sound.duration) + QStringLiteral(" custom voice sound")});
    const QList<InspectorSoundRow> options = m_soundRows;
    const QString kind = QStringLiteral("sound");
    if (!co_await _awaitSheet(kind))
        co_return;
    const std::optional<int> choice = m_sheetChoice;
    if (!choice) {
        _setBusy(m_loadingSounds, false);
        co_return;
    }
    // As with the mute sheet, the choice indexes the copy taken before the wait.
    const InspectorSoundRow selection = options.at(*choice);
    m_submittingSound = true;
    // Rebuilds so the view shows the submitting state while the request runs.
    rebuild();
    bool queued = false;
    bool failed = false;
    try {
        queued = co_await groups->playUserSound(context, hopSessionId, selection.userSoundId);
    } catch (...) {
        failed = true; // reported by the group provider
    }
    if (!isMounted(context))
        co_return;
    m_submittingSound = false;
    m_loadingSounds = false;
    rebuild();
    // A thrown failure shows nothing more here. A false result shows the unavailable alert rather
    // than an error.
    if (failed || !dialogs)
        co_return;
    if (queued)
        co_await dialogs->showMessage(QStringLiteral("Sound Queued"),
                                      selection.title +
                                          QStringLiteral(" was queued for playback in Discord."));
    else
        co_await dialogs->showMessage(QStringLiteral("Sound Unavailable"),
                                      QStringLiteral("Voice cue playback is not available right now."));
}

// Asks for the outro clip; m_requestingOutro blocks a second request until this one finishes.
QCoro::Task<> GroupInspectorScreenState::_requestOutroPlayback(qint64 hopSessionId) {
    GroupProvider *groups = groupProvider();
    if (!groups || m_requestingOutro)
        co_return;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    _setBusy(m_requestingOutro, true);
    bool queued = false;
    bool failed = false;
    try {
        queued = co_await groups->requestOutroPlayback(context, hopSessionId);
    } catch (...) {
        failed = true; // reported by the group provider
    }
    if (!isMounted(context))
        co_return;
    _setBusy(m_requestingOutro, false);
    if (failed || !dialogs)
        co_return;
    if (queued)
        co_await dialogs->showMessage(
            QStringLiteral("Outro Queued"),
            QStringLiteral("Your outro clip was queued. Zelvora will disconnect you after "
                           "it finishes if you are still in this voice channel."));
    else
        co_await dialogs->showMessage(QStringLiteral("Outro Unavailable"),
                                      QStringLiteral("Voice cue playback is not available right now."));
}

// Opens the hop's Discord voice channel. The gate status and the configured web host give a launch
// plan: its invite address is tried first, then each attempt in order until one opens.
QCoro::Task<> GroupInspectorScreenState::_openDiscordHopChannel(HopSession hop) {
    if (!m_tree)
        co_return;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    ExternalOpener *opener = ui().opener;
    // A missing or blank channel id is treated as no channel.
    const QString channel = hop.discordVoiceChannelId.value_or(QString()).trimmed();
    if (channel.isEmpty()) {
        if (dialogs)
            co_await dialogs->showMessage(
                QStringLiteral("Discord Channel Unavailable"),
                QStringLiteral("No Discord voice channel is active for this hop yet."));
        co_return;
    }
    bool opened = false;
    try {
        const DiscordGateStatus gate = co_await m_tree->userProvider()->getDiscordGateStatus();
        if (!isMounted(context))
            co_return;
        const DiscordLaunchPlan plan =
            InspectorRules::_discordLaunchPlan(channel, gate, m_tree->services()->settings().discordWebHost);
        if (plan.inviteFirst && opener)
            opened = opener->openAddress(*plan.inviteFirst);
        for (const DiscordLaunchAttempt &attempt : plan.attempts) {
            if (opened || !opener)
                break;
            // Attempts marked onlyWhenOpenable are skipped when the opener reports that it cannot
            // open the address.
            if (attempt.onlyWhenOpenable && !opener->canOpenAddress(attempt.address))
                continue;
            opened = opener->openAddress(attempt.address);
        }
    } catch (const std::exception &error) {
        // The exception is only logged; opened stays false, so the failure alert below still
        // shows.
        appLog(QStringLiteral("Opening the Discord channel failed: %1").arg(QString::fromUtf8(error.what())));
    }
    if (!opened && isMounted(context) && dialogs)
        co_await dialogs->showMessage(QStringLiteral("Open Discord Failed"),
                                      QStringLiteral("Could not open the Discord channel for this hop."));
}

// Builds the Maps address from the hop's pin and the configured host, then opens it. Alerts are
// shown without waiting for them.
void GroupInspectorScreenState::_openIrlDestinationInGoogleMaps(const HopSession &hop) {
    if (!m_tree)
        return;
    Dialogs *dialogs = ui().dialogs;
    const auto url = InspectorRules::_googleMapsDestinationUrl(hop, m_tree->services()->settings().mapsHost);
    if (!url) {
        if (dialogs)
            dialogs->showMessage(QStringLiteral("Destination Unavailable"),
                                 QStringLiteral("No destination pin is set for this IRL hop."));
        return;
    }
    ExternalOpener *opener = ui().opener;
    // A missing opener counts as a failed open.
    if ((!opener || !opener->openUrl(*url)) && dialogs)
        dialogs->showMessage(QStringLiteral("Open Maps Failed"),
                             QStringLiteral("Could not open the destination pin in Google Maps."));
}

// Edits the agenda through a prompt capped at 65 characters. Blank or unchanged text sends
// nothing.
QCoro::Task<> GroupInspectorScreenState::_editAgenda(HopSession hop) {
    GroupProvider *groups = groupProvider();
    Dialogs *dialogs = ui().dialogs;
    if (!groups || !dialogs || !hop.id)
        co_return;
    const Context context(this);
    PlatformTextPromptField field;
    field.key = QStringLiteral("agenda");
    field.placeholder = QStringLiteral("Hop agenda");
    field.initialValue = hop.agenda;
    field.maxLength = 65;
    QList<PlatformTextPromptField> fields{field};
    const auto values = co_await PlatformTextPrompt::show(dialogs, QStringLiteral("Confirm"),
                                                          std::move(fields), QStringLiteral("Edit Agenda"));
    if (!values || !isMounted(context))
        co_return;
    const QString agenda = values->value(QStringLiteral("agenda"));
    // Only the emptiness check uses the trimmed text; the agenda itself is compared and sent as
    // typed.
    if (agenda.trimmed().isEmpty() || agenda == hop.agenda)
        co_return;
    const bool ok = co_await groups->changeHopAgenda(context, agenda, *hop.id);
    if (ok && isMounted(context))
        co_await dialogs->showMessage(kSuccess, QStringLiteral("Agenda updated successfully"));
}

// Sends a flare for the hop. The user must have a group user id in this group; otherwise an error
// alert is shown and nothing is sent.
QCoro::Task<> GroupInspectorScreenState::_sendFlare(qint64 hopId) {
    GroupProvider *groups = groupProvider();
    Dialogs *dialogs = ui().dialogs;
    if (!groups)
        co_return;
    const Context context(this);
    if (!m_myGroupUserId) {
        if (dialogs)
            co_await dialogs->showMessage(QStringLiteral("Error"),
                                          QStringLiteral("You are not a member of this group."));
        co_return;
    }
    const bool ok = co_await groups->sendFlareGun(context, hopId);
    if (ok && isMounted(context) && dialogs)
        co_await dialogs->showMessage(kSuccess, QStringLiteral("Flare gun sent!"));
}

// Ends the hop; no alert is shown here.
QCoro::Task<> GroupInspectorScreenState::_endHop(qint64 hopId) {
    if (GroupProvider *groups = groupProvider())
        co_await groups->endHopSession(Context(this), hopId);
}

} // namespace zelvora
