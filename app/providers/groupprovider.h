#pragma once
// The signed-in user's groups and every group operation that reaches the server.

#include "client.h"
#include "core/uiservices.h"
#include "providers/grouprefreshtarget.h"
#include "providers/phoenixprovider.h"
#include "providers/providercall.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zelvora {

/// Owns the list of groups (the only writer of it) and runs the group operations. Changing
/// operations go one at a time across the app, with a haptic tick, the loading overlay and
/// console lines; a refusal by the server shows "Operation not allowed", any other failure
/// "Connection error", which restarts the UI tree once acknowledged. `groupsChanged` follows
/// every change of the list.
class GroupProvider : public QObject, public GroupRefreshTarget {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    Q_PROPERTY(bool groupsLoaded READ groupsLoaded NOTIFY groupsChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupsChanged)
    Q_PROPERTY(bool operationInProgress READ operationInProgress NOTIFY operationInProgressChanged)
public:
    /// `ui` supplies the alerts, the overlay and the haptics of this tree.
    GroupProvider(Client *client, PhoenixProvider *phoenixProvider, UiServices ui, QObject *parent = nullptr);

    /// Null until the first successful load.
    const std::optional<QList<Group>> &groups() const { return m_groups; }
    bool groupsLoaded() const { return m_groups.has_value(); }
    int groupCount() const { return m_groups ? int(m_groups->size()) : 0; }
    bool operationInProgress() const { return m_operationInProgress; }
    /// The group with that id in the current list, if any.
    std::optional<Group> groupById(qint64 groupId) const;

    // Guarded operations: true when the call succeeded and the list was updated.
    QCoro::Task<bool> joinGroup(Context context, qint64 code);
    QCoro::Task<bool> createGroup(Context context, QString groupName);
    QCoro::Task<bool> changeGroupName(Context context, qint64 groupId, QString newName);
    /// A null `imageUrl` removes the picture.
    QCoro::Task<bool> changeGroupPicture(Context context, qint64 groupId, std::optional<QString> imageUrl);
    QCoro::Task<bool> createNewHopSession(Context context, QString agenda,
                                          std::optional<double> destinationLatitude,
                                          std::optional<double> destinationLongitude,
                                          std::optional<QString> gameCoverAsset, qint64 groupId, bool isIrl,
                                          Instant proposedTime);
    QCoro::Task<bool> confirmProposedTime(Context context, qint64 hopSessionId);
    /// No `delay` sends a null delay.
    QCoro::Task<bool> attendHopSession(Context context, qint64 hopSessionId,
                                       std::optional<Duration> delay = {}, bool isAttending = true);
    QCoro::Task<bool> changeAttendance(Context context, qint64 attendanceId, bool isAttending,
                                       std::optional<Duration> delay = {});
    QCoro::Task<bool> setDelayStatus(Context context, std::optional<qint64> copiedFromGroupUserId,
                                     Duration delay, qint64 hopSessionId);
    QCoro::Task<bool> changeHopAgenda(Context context, QString agenda, qint64 hopSessionId);
    QCoro::Task<bool> endHopSession(Context context, qint64 hopSessionId);
    QCoro::Task<bool> sendFlareGun(Context context, qint64 hopSessionId);
    QCoro::Task<bool> muteUserInCurrentHop(Context context, qint64 hopSessionId, qint64 targetGroupUserId);
    QCoro::Task<bool> unmuteUserInCurrentHop(Context context, qint64 hopSessionId, qint64 targetGroupUserId);
    QCoro::Task<bool> deleteGroupMemory(Context context, qint64 memoryId);
    /// Adds an uploaded picture or video (a download address of our storage) as a memory.
    QCoro::Task<bool> addGroupMemory(Context context, qint64 groupId, QString mediaUrl,
                                     GroupMemoryMediaType mediaType, std::optional<QString> caption = {});

    // Loads and silent refreshes: no overlay, no haptic, not guarded.
    /// Replaces the list with the server's, sorted by name; alerts on failure unless `silent`.
    QCoro::Task<bool> getGroups(Context context, bool silent);
    QCoro::Task<bool> refreshGroupsSilently() override;
    QCoro::Task<bool> refreshGroupSilently(qint64 groupId) override;
    bool containsGroup(qint64 groupId) const override;

    // Operations with their own error handling.
    QCoro::Task<bool> updateGroupUserLocation(Context context, qint64 groupId, bool isLocationSharingEnabled,
                                              bool silent, std::optional<double> latitude = {},
                                              std::optional<double> longitude = {});
    /// Restarts the tree after a successful leave.
    QCoro::Task<void> leaveGroup(Context context, qint64 groupId);
    /// Restarts the tree after a successful delete (the restart reloads the list).
    QCoro::Task<void> deleteGroup(Context context, qint64 groupId);
    /// Sends a report about the group to the server's operator; alerts on failure.
    QCoro::Task<bool> reportGroup(Context context, qint64 groupId, std::optional<QString> reason = {});
    /// These three alert on failure and then rethrow it; callers must not alert again.
    QCoro::Task<QSet<qint64>> getCurrentHopMutedGroupUserIds(Context context, qint64 hopSessionId);
    QCoro::Task<bool> requestOutroPlayback(Context context, qint64 hopSessionId);
    QCoro::Task<bool> playUserSound(Context context, qint64 hopSessionId, qint64 userSoundId);

    /// "Operation not allowed" with the server's message.
    void showOperationNotAllowedError(Context context, const OperationNotAllowedException &exception);
    /// "Connection error" with `errorText`; OK restarts the tree.
    void showConnectionError(Context context, const QString &errorText);

    /// Whole minutes of a delay, truncated toward zero.
    static qint64 delayMinutes(Duration delay);
    /// Ascending by name, compared lower-cased (stable for equal names).
    static void sortByName(QList<Group> &groups);

signals:
    void groupsChanged();
    void operationInProgressChanged();

private:
    // A group operation: refused while another runs (so the caller starts the call only after
    // _beginGroupOperation said yes), then the overlay while it runs, the group it returns
    // stored, its failure shown.
    bool _beginGroupOperation(const QString &progressText);
    QCoro::Task<bool> _finishGroupOperation(Context context, QString progressText,
                                            QCoro::Task<Group> operation,
                                            bool shouldAddInsteadOfReplace = false);
    QCoro::Task<bool> _loadGroups(std::exception_ptr *failure = nullptr);
    void _addGroup(const Group &group);
    void _replaceGroup(const Group &group);
    void _setOperationInProgress(bool value);

    Client *m_client;
    QPointer<PhoenixProvider> m_phoenixProvider;
    UiServices m_ui;
    FailureAlerts m_failureAlerts;
    std::optional<QList<Group>> m_groups;
    bool m_operationInProgress = false;
};

} // namespace zelvora
