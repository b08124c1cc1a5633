#include "groupprovider.h"

#include "applog.h"
#include "provideralerts.h"

#include <algorithm>

namespace zelvora {

namespace {
const QString kConnectionReason = QStringLiteral("group provider connection error acknowledged: ");
}

GroupProvider::GroupProvider(Client *client, PhoenixProvider *phoenixProvider, UiServices ui, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_phoenixProvider(phoenixProvider)
    , m_ui(ui) {}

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

qint64 GroupProvider::delayMinutes(Duration delay) {
    // Integer division truncates toward zero, for early (negative) delays too.
    return delay.count() / 60'000'000;
}

void GroupProvider::sortByName(QList<Group> &groups) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group &a, const Group &b) { return a.name.toLower() < b.name.toLower(); });
}

void GroupProvider::_addGroup(const Group &group) {
    if (!m_groups)
        m_groups.emplace();
    m_groups->append(group);
}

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

void GroupProvider::_showFailure(Context context, std::exception_ptr failure) {
    ProviderAlerts::showForFailure(m_ui.dialogs, std::move(context), m_phoenixProvider, failure,
                                   kConnectionReason);
}

QCoro::Task<bool> GroupProvider::_executeGroupOperation(Context context, GroupCall operation,
                                                        QString progressText,
                                                        bool shouldAddInsteadOfReplace) {
    appLog(progressText + QStringLiteral("..."));
    if (m_operationInProgress) {
        appLog(QStringLiteral("Operation currently in progress, please wait..."));
        co_return false;
    }
    _setOperationInProgress(true);
    if (m_ui.haptics)
        m_ui.haptics->mediumImpact();
    OperationOverlay overlay(m_ui.overlay);
    overlay.deploy();

    QPointer<GroupProvider> self(this);
    std::exception_ptr failure;
    try {
        const Group group = co_await operation();
        if (self) {
            if (shouldAddInsteadOfReplace)
                _addGroup(group);
            else
                _replaceGroup(group);
            appLog(QStringLiteral("Successfully ") + progressText + QStringLiteral("..."));
            emit groupsChanged();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The tree was torn down while the call ran: its overlay and dialogs are gone too.
        overlay.abandon();
        co_return false;
    }
    if (failure)
        _showFailure(context, failure); // not awaited: the alert stays up while we clean up
    _setOperationInProgress(false);
    overlay.remove();
    co_return !failure;
}

QCoro::Task<bool> GroupProvider::joinGroup(Context context, qint64 code) {
    Client *c = m_client;
    const auto call = [c, code] { return c->group.joinGroup(code); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("joining group"), true);
}

QCoro::Task<bool> GroupProvider::createGroup(Context context, QString groupName) {
    Client *c = m_client;
    const auto call = [c, groupName] { return c->group.createGroup(groupName); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("creating group"), true);
}

QCoro::Task<bool> GroupProvider::changeGroupName(Context context, qint64 groupId, QString newName) {
    Client *c = m_client;
    const auto call = [c, groupId, newName] { return c->group.changeGroupName(groupId, newName); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("changing group name"));
}

QCoro::Task<bool> GroupProvider::changeGroupPicture(Context context, qint64 groupId,
                                                    std::optional<QString> imageUrl) {
    Client *c = m_client;
    const auto call = [c, groupId, imageUrl] { return c->group.changeGroupPicture(groupId, imageUrl); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("changing group picture"));
}

QCoro::Task<bool> GroupProvider::createNewHopSession(Context context, QString agenda,
                                                     std::optional<double> destinationLatitude,
                                                     std::optional<double> destinationLongitude,
                                                     std::optional<QString> gameCoverAsset, qint64 groupId,
                                                     bool isIrl, Instant proposedTime) {
    Client *c = m_client;
    const auto call = [=] {
        return c->group.createNewHopSession(groupId, proposedTime, agenda, isIrl, gameCoverAsset,
                                            destinationLatitude, destinationLongitude);
    };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("creating new hop session"));
}

QCoro::Task<bool> GroupProvider::confirmProposedTime(Context context, qint64 hopSessionId) {
    Client *c = m_client;
    const auto call = [c, hopSessionId] { return c->group.confirmProposedTime(hopSessionId, std::nullopt); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("confirming proposed time"));
}

QCoro::Task<bool> GroupProvider::attendHopSession(Context context, qint64 hopSessionId,
                                                  std::optional<Duration> delay, bool isAttending) {
    Client *c = m_client;
    const std::optional<qint64> minutes = delay ? std::optional<qint64>(delayMinutes(*delay)) : std::nullopt;
    const auto call = [=] { return c->group.attendHopSession(hopSessionId, isAttending, minutes); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("attending hop session"));
}

QCoro::Task<bool> GroupProvider::changeAttendance(Context context, qint64 attendanceId, bool isAttending,
                                                  std::optional<Duration> delay) {
    Client *c = m_client;
    const std::optional<qint64> minutes = delay ? std::optional<qint64>(delayMinutes(*delay)) : std::nullopt;
    const auto call = [=] { return c->group.changeAttendance(attendanceId, isAttending, minutes); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("changing attendance"));
}

QCoro::Task<bool> GroupProvider::setDelayStatus(Context context, std::optional<qint64> copiedFromGroupUserId,
                                                Duration delay, qint64 hopSessionId) {
    Client *c = m_client;
    const qint64 minutes = delayMinutes(delay);
    const auto call = [=] {
        return c->group.setDelayStatus(hopSessionId, minutes, copiedFromGroupUserId, std::nullopt);
    };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("setting delay status"));
}

QCoro::Task<bool> GroupProvider::changeHopAgenda(Context context, QString agenda, qint64 hopSessionId) {
    Client *c = m_client;
    const auto call = [c, agenda, hopSessionId] { return c->group.changeHopAgenda(hopSessionId, agenda); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("changing hop agenda"));
}

QCoro::Task<bool> GroupProvider::endHopSession(Context context, qint64 hopSessionId) {
    Client *c = m_client;
    const auto call = [c, hopSessionId] { return c->group.endHopSession(hopSessionId); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("ending hop session"));
}

QCoro::Task<bool> GroupProvider::sendFlareGun(Context context, qint64 hopSessionId) {
    Client *c = m_client;
    const auto call = [c, hopSessionId] { return c->group.sendFlareGun(hopSessionId); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("sending flare gun"));
}

QCoro::Task<bool> GroupProvider::muteUserInCurrentHop(Context context, qint64 hopSessionId,
                                                      qint64 targetGroupUserId) {
    Client *c = m_client;
    const auto call = [=] { return c->group.muteUserInCurrentHop(hopSessionId, targetGroupUserId); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("muting user"));
}

QCoro::Task<bool> GroupProvider::unmuteUserInCurrentHop(Context context, qint64 hopSessionId,
                                                        qint64 targetGroupUserId) {
    Client *c = m_client;
    const auto call = [=] { return c->group.unmuteUserInCurrentHop(hopSessionId, targetGroupUserId); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("unmuting user"));
}

QCoro::Task<bool> GroupProvider::deleteGroupMemory(Context context, qint64 memoryId) {
    Client *c = m_client;
    const auto call = [c, memoryId] { return c->group.deleteGroupMemory(memoryId); };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("deleting group memory"));
}

QCoro::Task<bool> GroupProvider::addGroupMemory(Context context, qint64 groupId, QString mediaUrl,
                                                GroupMemoryMediaType mediaType,
                                                std::optional<QString> caption) {
    Client *c = m_client;
    const auto call = [c, groupId, mediaUrl, mediaType, caption] {
        return c->group.addGroupMemory(groupId, mediaUrl, mediaType, caption);
    };
    co_return co_await _executeGroupOperation(context, call, QStringLiteral("adding group memory"));
}

QCoro::Task<bool> GroupProvider::_loadGroups(std::exception_ptr *failure) {
    QPointer<GroupProvider> self(this);
    try {
        QList<Group> loaded = co_await m_client->group.getGroups();
        if (!self)
            co_return false;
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

QCoro::Task<bool> GroupProvider::getGroups(Context context, bool silent) {
    appLog(QStringLiteral("(5) Getting user groups..."));
    QPointer<GroupProvider> self(this);
    std::exception_ptr failure;
    const bool loaded = co_await _loadGroups(&failure);
    if (failure && self && !silent)
        showConnectionError(context, ProviderAlerts::failureText(failure));
    co_return loaded;
}

QCoro::Task<bool> GroupProvider::refreshGroupsSilently() {
    co_return co_await _loadGroups();
}

QCoro::Task<bool> GroupProvider::refreshGroupSilently(qint64 groupId) {
    QPointer<GroupProvider> self(this);
    try {
        const Group group = co_await m_client->group.getGroup(groupId);
        if (!self)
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
    QPointer<GroupProvider> self(this);
    try {
        const Group group = co_await m_client->group.updateGroupUserLocation(
            groupId, isLocationSharingEnabled, latitude, longitude);
        if (!self)
            co_return false;
        _replaceGroup(group);
        emit groupsChanged();
        co_return true;
    } catch (...) {
        if (self && !silent)
            _showFailure(context, std::current_exception());
        co_return false;
    }
}

QCoro::Task<void> GroupProvider::leaveGroup(Context context, qint64 groupId) {
    QPointer<GroupProvider> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<Group> group = co_await m_client->group.leaveGroup(groupId);
        if (!self)
            co_return;
        if (group) {
            _replaceGroup(*group);
        } else if (m_groups) {
            m_groups->removeIf([groupId](const Group &g) { return g.id == groupId; });
        }
        emit groupsChanged();
        if (m_phoenixProvider)
            m_phoenixProvider->rebirth(context,
                                       QStringLiteral("group leave completed for groupId=%1").arg(groupId));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        _showFailure(context, failure);
}

QCoro::Task<void> GroupProvider::deleteGroup(Context context, qint64 groupId) {
    QPointer<GroupProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await m_client->group.deleteGroup(groupId);
        if (!self)
            co_return;
        if (m_phoenixProvider)
            m_phoenixProvider->rebirth(context,
                                       QStringLiteral("group delete completed for groupId=%1").arg(groupId));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        _showFailure(context, failure);
}

QCoro::Task<bool> GroupProvider::reportGroup(Context context, qint64 groupId, std::optional<QString> reason) {
    QPointer<GroupProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await m_client->group.reportGroup(groupId, std::move(reason));
        appLog(QStringLiteral("Reported groupId=%1").arg(groupId));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _showFailure(context, failure);
    co_return false;
}

QCoro::Task<QSet<qint64>> GroupProvider::getCurrentHopMutedGroupUserIds(Context context,
                                                                        qint64 hopSessionId) {
    QPointer<GroupProvider> self(this);
    try {
        const QList<qint64> ids = co_await m_client->group.getCurrentHopMutedGroupUserIds(hopSessionId);
        co_return QSet<qint64>(ids.begin(), ids.end());
    } catch (...) {
        if (self)
            _showFailure(context, std::current_exception());
        throw;
    }
}

QCoro::Task<bool> GroupProvider::requestOutroPlayback(Context context, qint64 hopSessionId) {
    QPointer<GroupProvider> self(this);
    try {
        co_return co_await m_client->group.requestOutroPlayback(hopSessionId, true);
    } catch (...) {
        if (self)
            _showFailure(context, std::current_exception());
        throw;
    }
}

QCoro::Task<bool> GroupProvider::playUserSound(Context context, qint64 hopSessionId, qint64 userSoundId) {
    QPointer<GroupProvider> self(this);
    try {
        co_return co_await m_client->group.playUserSound(hopSessionId, userSoundId);
    } catch (...) {
        if (self)
            _showFailure(context, std::current_exception());
        throw;
    }
}

} // namespace zelvora
