/*
 * Keeps the signed-in user's group list and runs the server calls that change it. A guarded
 * operation first passes _beginGroupOperation, which refuses while m_operationInProgress is set.
 * Only then is the client call built and handed to _finishGroupOperation, which shows the overlay
 * around it, stores the returned group by appending or replacing by id, and always clears the flag
 * unless the owner is gone. Full loads fetch the whole list, sort it by lower-cased name and
 * replace it. Silent refreshes and location updates replace a single group. Leave and delete ask
 * the PhoenixProvider to restart the tree once they succeed.
 */
#include "providers/groupprovider.h"

#include "core/applog.h"
#include "providers/providercall.h"

#include <algorithm>

namespace zelvora {

namespace {
// The same reason text goes to alerts raised through m_failureAlerts and through
// showConnectionError, so every connection alert of this provider is acknowledged with one
// wording.
const QString kConnectionReason = QStringLiteral("group provider connection error acknowledged: ");
}

GroupProvider::GroupProvider(Client *client, PhoenixProvider *phoenixProvider, UiServices ui, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_phoenixProvider(phoenixProvider)
    , m_ui(ui)
    , m_failureAlerts{ui.dialogs, phoenixProvider, kConnectionReason} {}

// A linear scan that returns a copy of the first group with a matching id. It gives nullopt both
// before the first load and when no group matches.
std::optional<Group> GroupProvider::groupById(qint64 groupId) const {
    if (m_groups) {
        for (const Group &g : *m_groups) {
            if (g.id == groupId)
                return g;
        }
    }
    return std::nullopt;
}

bool GroupProvider::containsGroup(qint64 groupId) const {
    return groupById(groupId).has_value();
}

// Worked numbers: a count of 150,000,000 gives 2, and a count of -90,000,000 gives -1, not -2.
qint64 GroupProvider::delayMinutes(Duration delay) {
    // Integer division truncates toward zero, for early (negative) delays too.
    return delay.count() / 60'000'000;
}

// Because the sort is stable, names that differ only in case keep their server order. For example,
// "beta", "Alpha", "alpha" becomes "Alpha", "alpha", "beta". toLower runs on both names at every
// comparison.
void GroupProvider::sortByName(QList<Group> &groups) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group &a, const Group &b) { return a.name.toLower() < b.name.toLower(); });
}

// Creates the list if nothing has loaded yet, so a join before the first load leaves a list of
// one. Ids are not checked for duplicates, and no re-sort happens, so the new group goes at the
// end.
void GroupProvider::_addGroup(const Group &group) {
    if (!m_groups)
        m_groups.emplace();
    m_groups->append(group);
}

// Replaces in place, so the group keeps its position even when its name changed and the list no
// longer sorts by name. A group not yet in the list is appended at the end.
void GroupProvider::_replaceGroup(const Group &group) {
    if (!m_groups)
        m_groups.emplace();
    for (Group &existing : *m_groups) {
        if (existing.id == group.id) {
            existing = group;
            return;
        }
    }
    m_groups->append(group);
}

// The signal fires only on a real change, so setting the same value twice notifies once.
void GroupProvider::_setOperationInProgress(bool value) {
    if (m_operationInProgress == value)
        return;
    m_operationInProgress = value;
    emit operationInProgressChanged();
}

void GroupProvider::showOperationNotAllowedError(Context context,
                                                 const OperationNotAllowedException &exception) {
    ProviderAlerts::showOperationNotAllowed(m_ui.dialogs, std::move(context), exception);
}

void GroupProvider::showConnectionError(Context context, const QString &errorText) {
    ProviderAlerts::showConnectionError(m_ui.dialogs, std::move(context), m_phoenixProvider, errorText,
                                        kConnectionReason);
}

// The attempt is logged before the check, so refused attempts also show in the console. A false
// result means the caller must return without building the client call.
bool GroupProvider::_beginGroupOperation(const QString &progressText) {
    appLog(progressText + QStringLiteral("..."));
    if (m_operationInProgress) {
        appLog(QStringLiteral("Operation currently in progress, please wait..."));
        return false;
    }
    _setOperationInProgress(true);
    if (m_ui.haptics)
        m_ui.haptics->mediumImpact();
    return true;
}

QCoro::Task<bool> GroupProvider::_finishGroupOperation(Context context, QString progressText,
                                                       QCoro::Task<Group> operation,
                                                       bool shouldAddInsteadOfReplace) {
    // The overlay is deployed before the await, so it covers the whole server call.
    OperationOverlay overlay(m_ui.overlay);
    overlay.deploy();
    const CallResult<Group> result =
        co_await callShowingFailure(this, context, &m_failureAlerts, std::move(operation));
    // This path leaves m_operationInProgress set and emits nothing, because the provider's tree no
    // longer exists.
    if (result.ownerGone) {
        // The tree was torn down while the call ran: its overlay and dialogs are gone too.
        overlay.abandon();
        co_return false;
    }
    // On failure the list is left untouched, but the flag is still cleared and the overlay removed
    // below, so the next operation is not blocked.
    if (result) {
        if (shouldAddInsteadOfReplace)
            _addGroup(*result.value);
        else
            _replaceGroup(*result.value);
        appLog(QStringLiteral("Successfully ") + progressText + QStringLiteral("..."));
        emit groupsChanged();
    }
    _setOperationInProgress(false);
    overlay.remove();
    co_return bool(result);
}

QCoro::Task<bool> GroupProvider::joinGroup(Context context, qint64 code) {
    const QString progress = QStringLiteral("joining group");
    if (!_beginGroupOperation(progress))
        co_return false;
    // Join and create pass true so the returned group is appended. Every other guarded operation
    // replaces the group with the same id.
    co_return co_await _finishGroupOperation(context, progress, m_client->group.joinGroup(code), true);
}

QCoro::Task<bool> GroupProvider::createGroup(Context context, QString groupName) {
    const QString progress = QStringLiteral("creating group");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress, m_client->group.createGroup(groupName), true);
}

QCoro::Task<bool> GroupProvider::changeGroupName(Context context, qint64 groupId, QString newName) {
    const QString progress = QStringLiteral("changing group name");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress,
                                             m_client->group.changeGroupName(groupId, newName));
}

QCoro::Task<bool> GroupProvider::changeGroupPicture(Context context, qint64 groupId,
                                                    std::optional<QString> imageUrl) {
    const QString progress = QStringLiteral("changing group picture");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress,
                                             m_client->group.changeGroupPicture(groupId, imageUrl));
}

QCoro::Task<bool> GroupProvider::createNewHopSession(Context context, QString agenda,
                                                     std::optional<double> destinationLatitude,
                                                     std::optional<double> destinationLongitude,
                                                     std::optional<QString> gameCoverAsset, qint64 groupId,
                                                     bool isIrl, Instant proposedTime) {
    const QString progress = QStringLiteral("creating new hop session");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(
        context, progress,
        m_client->group.createNewHopSession(groupId, proposedTime, agenda, isIrl, gameCoverAsset,
                                            destinationLatitude, destinationLongitude));
}

QCoro::Task<bool> GroupProvider::confirmProposedTime(Context context, qint64 hopSessionId) {
    const QString progress = QStringLiteral("confirming proposed time");
    if (!_beginGroupOperation(progress))
        co_return false;
    // The second argument is always sent as nullopt from this provider.
    co_return co_await _finishGroupOperation(context, progress,
                                             m_client->group.confirmProposedTime(hopSessionId, std::nullopt));
}

QCoro::Task<bool> GroupProvider::attendHopSession(Context context, qint64 hopSessionId,
                                                  std::optional<Duration> delay, bool isAttending) {
    const QString progress = QStringLiteral("attending hop session");
    if (!_beginGroupOperation(progress))
        co_return false;
    // The delay is converted to whole minutes before the call. A missing delay is sent as nullopt,
    // not as zero.
    const std::optional<qint64> minutes = delay ? std::optional<qint64>(delayMinutes(*delay)) : std::nullopt;
    co_return co_await _finishGroupOperation(
        context, progress, m_client->group.attendHopSession(hopSessionId, isAttending, minutes));
}

QCoro::Task<bool> GroupProvider::changeAttendance(Context context, qint64 attendanceId, bool isAttending,
                                                  std::optional<Duration> delay) {
    const QString progress = QStringLiteral("changing attendance");
    if (!_beginGroupOperation(progress))
        co_return false;
    const std::optional<qint64> minutes = delay ? std::optional<qint64>(delayMinutes(*delay)) : std::nullopt;
    co_return co_await _finishGroupOperation(
        context, progress, m_client->group.changeAttendance(attendanceId, isAttending, minutes));
}

QCoro::Task<bool> GroupProvider::setDelayStatus(Context context, std::optional<qint64> copiedFromGroupUserId,
                                                Duration delay, qint64 hopSessionId) {
    const QString progress = QStringLiteral("setting delay status");
    if (!_beginGroupOperation(progress))
        co_return false;
    // The delay is required here, so minutes are always sent. For example, a count of 90,000,000
    // sends 1.
    const qint64 minutes = delayMinutes(delay);
    co_return co_await _finishGroupOperation(
        context, progress,
        m_client->group.setDelayStatus(hopSessionId, minutes, copiedFromGroupUserId, std::nullopt));
}

QCoro::Task<bool> GroupProvider::changeHopAgenda(Context context, QString agenda, qint64 hopSessionId) {
    const QString progress = QStringLiteral("changing hop agenda");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress,
                                             m_client->group.changeHopAgenda(hopSessionId, agenda));
}

QCoro::Task<bool> GroupProvider::endHopSession(Context context, qint64 hopSessionId) {
    const QString progress = QStringLiteral("ending hop session");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress, m_client->group.endHopSession(hopSessionId));
}

QCoro::Task<bool> GroupProvider::sendFlareGun(Context context, qint64 hopSessionId) {
    const QString progress = QStringLiteral("sending flare gun");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress, m_client->group.sendFlareGun(hopSessionId));
}

QCoro::Task<bool> GroupProvider::muteUserInCurrentHop(Context context, qint64 hopSessionId,
                                                      qint64 targetGroupUserId) {
    const QString progress = QStringLiteral("muting user");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(
        context, progress, m_client->group.muteUserInCurrentHop(hopSessionId, targetGroupUserId));
}

QCoro::Task<bool> GroupProvider::unmuteUserInCurrentHop(Context context, qint64 hopSessionId,
                                                        qint64 targetGroupUserId) {
    const QString progress = QStringLiteral("unmuting user");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(
        context, progress, m_client->group.unmuteUserInCurrentHop(hopSessionId, targetGroupUserId));
}

QCoro::Task<bool> GroupProvider::deleteGroupMemory(Context context, qint64 memoryId) {
    const QString progress = QStringLiteral("deleting group memory");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(context, progress, m_client->group.deleteGroupMemory(memoryId));
}

QCoro::Task<bool> GroupProvider::addGroupMemory(Context context, qint64 groupId, QString mediaUrl,
                                                GroupMemoryMediaType mediaType,
                                                std::optional<QString> caption) {
    const QString progress = QStringLiteral("adding group memory");
    if (!_beginGroupOperation(progress))
        co_return false;
    co_return co_await _finishGroupOperation(
        context, progress, m_client->group.addGroupMemory(groupId, mediaUrl, mediaType, caption));
}

// Shared by getGroups and refreshGroupsSilently. The context is captured before the await, and a
// result that arrives after unmount is dropped with false, leaving the list as it was. Any
// exception is caught and stored in *failure when a pointer is given; otherwise it is discarded.
QCoro::Task<bool> GroupProvider::_loadGroups(std::exception_ptr *failure) {
    const Context context(this);
    try {
        QList<Group> loaded = co_await m_client->group.getGroups();
        if (!isMounted(context))
            co_return false;
        // Sorting happens only here, on a full load. Later adds and replaces keep positions
        // without re-sorting.
        sortByName(loaded);
        m_groups = std::move(loaded);
        emit groupsChanged();
        co_return true;
    } catch (...) {
        if (failure)
            *failure = std::current_exception();
        co_return false;
    }
}

// Two contexts are used. `self` checks that this provider still exists before alerting, and
// `context` is where the alert is shown. A load dropped after unmount sets no failure, so it never
// alerts.
QCoro::Task<bool> GroupProvider::getGroups(Context context, bool silent) {
    appLog(QStringLiteral("(5) Getting user groups..."));
    const Context self(this);
    std::exception_ptr failure;
    const bool loaded = co_await _loadGroups(&failure);
    if (failure && isMounted(self) && !silent)
        showConnectionError(context, ProviderAlerts::failureText(failure));
    co_return loaded;
}

// No pointer is passed, so a failure is neither shown nor logged; only the false result reports
// it.
QCoro::Task<bool> GroupProvider::refreshGroupsSilently() {
    co_return co_await _loadGroups();
}

// Unlike the full refresh, a failure is logged with the group id. The group keeps its list
// position, or is appended if it is new.
QCoro::Task<bool> GroupProvider::refreshGroupSilently(qint64 groupId) {
    const Context context(this);
    try {
        const Group group = co_await m_client->group.getGroup(groupId);
        if (!isMounted(context))
            co_return false;
        _replaceGroup(group);
        emit groupsChanged();
        co_return true;
    } catch (...) {
        appLog(QStringLiteral("Silent refresh of group %1 failed: ").arg(groupId) + currentErrorText());
        co_return false;
    }
}

QCoro::Task<bool> GroupProvider::updateGroupUserLocation(Context context, qint64 groupId,
                                                         bool isLocationSharingEnabled, bool silent,
                                                         std::optional<double> latitude,
                                                         std::optional<double> longitude) {
    // With `silent`, no alert object is passed, so a failure is not shown to the user and the call
    // only returns false.
    const FailureAlerts *alerts = silent ? nullptr : &m_failureAlerts;
    const CallResult<Group> result = co_await callShowingFailure(
        this, context, alerts,
        m_client->group.updateGroupUserLocation(groupId, isLocationSharingEnabled, latitude, longitude));
    if (!result)
        co_return false;
    // The returned group replaces the stored one by id, or is appended if missing.
    _replaceGroup(*result.value);
    emit groupsChanged();
    co_return true;
}

QCoro::Task<void> GroupProvider::leaveGroup(Context context, qint64 groupId) {
    const CallResult<std::optional<Group>> result =
        co_await callShowingFailure(this, context, &m_failureAlerts, m_client->group.leaveGroup(groupId));
    if (!result)
        co_return;
    // The server may answer with a group or with none. A returned group replaces the stored copy.
    // No group removes every entry with that id, but only if a list has been loaded.
    if (const std::optional<Group> &group = *result.value) {
        _replaceGroup(*group);
    } else if (m_groups) {
        m_groups->removeIf([groupId](const Group &g) { return g.id == groupId; });
    }
    emit groupsChanged();
    // The restart runs after groupsChanged, and is skipped if the PhoenixProvider has been
    // destroyed, since the pointer then reads null.
    if (m_phoenixProvider)
        m_phoenixProvider->rebirth(context,
                                   QStringLiteral("group leave completed for groupId=%1").arg(groupId));
}

QCoro::Task<void> GroupProvider::deleteGroup(Context context, qint64 groupId) {
    const CallResult<void> result =
        co_await callShowingFailure(this, context, &m_failureAlerts, m_client->group.deleteGroup(groupId));
    // The local list is not changed here. Success only triggers the restart, which reloads the
    // list.
    if (result && m_phoenixProvider)
        m_phoenixProvider->rebirth(context,
                                   QStringLiteral("group delete completed for groupId=%1").arg(groupId));
}

QCoro::Task<bool> GroupProvider::reportGroup(Context context, qint64 groupId, std::optional<QString> reason) {
    const CallResult<void> result = co_await callShowingFailure(
        this, context, &m_failureAlerts, m_client->group.reportGroup(groupId, std::move(reason)));
    // The log line and the true result both depend on result.value being present.
    if (result.value)
        appLog(QStringLiteral("Reported groupId=%1").arg(groupId));
    co_return result.value.has_value();
}

QCoro::Task<QSet<qint64>> GroupProvider::getCurrentHopMutedGroupUserIds(Context context,
                                                                        qint64 hopSessionId) {
    const CallResult<QList<qint64>> result = co_await callShowingFailure(
        this, context, &m_failureAlerts, m_client->group.getCurrentHopMutedGroupUserIds(hopSessionId));
    // The failure is rethrown after the alert path has run, so the caller must catch it and not
    // alert again. Converting the list to a set drops duplicate ids.
    if (result.failure)
        std::rethrow_exception(result.failure);
    co_return QSet<qint64>(result.value->begin(), result.value->end());
}

QCoro::Task<bool> GroupProvider::requestOutroPlayback(Context context, qint64 hopSessionId) {
    const CallResult<bool> result = co_await callShowingFailure(
        this, context, &m_failureAlerts, m_client->group.requestOutroPlayback(hopSessionId, true));
    // Unlike the other calls, playback is always requested with true.
    if (result.failure)
        std::rethrow_exception(result.failure);
    // On success the server's own boolean is returned unchanged. A false here is not a failure,
    // and it raises no alert.
    co_return *result.value;
}

QCoro::Task<bool> GroupProvider::playUserSound(Context context, qint64 hopSessionId, qint64 userSoundId) {
    const CallResult<bool> result = co_await callShowingFailure(
        this, context, &m_failureAlerts, m_client->group.playUserSound(hopSessionId, userSoundId));
    // Failures rethrow just as in the two methods above. Otherwise the server's boolean answer is
    // returned as is.
    if (result.failure)
        std::rethrow_exception(result.failure);
    co_return *result.value;
}

} // namespace zelvora
