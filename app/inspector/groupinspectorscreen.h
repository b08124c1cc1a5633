#pragma once
// The page of one group: where its current hop stands and everything a member can do about it.
// The state rebuilds from the group provider's list on every change and hands the view ready-made
// texts, tiles and rows; the view draws them and reports taps back.

#include "clock.h"
#include "controls/valuelistmodel.h"
#include "core/apptree.h"
#include "inspector/inspectorbuild.h"
#include "inspector/sheets/groupinspectordelaystatuseditorsheetstate.h"
#include "map/irlmapstate.h"
#include "stats/groupcalendarheatmaptilestate.h"
#include "stats/grouppunctualitytilestate.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// The fixed texts of the inspector page.
class InspectorPageTexts {
    Q_GADGET
    QML_VALUE_TYPE(inspectorPageTexts)
    Q_PROPERTY(QString actionsHeading MEMBER actionsHeading CONSTANT)
    Q_PROPERTY(QString mapHeading MEMBER mapHeading CONSTANT)
    Q_PROPERTY(QString membersHeading MEMBER membersHeading CONSTANT)
    Q_PROPERTY(QString addMembersTitle MEMBER addMembersTitle CONSTANT)
    Q_PROPERTY(QString addMembersSubtitle MEMBER addMembersSubtitle CONSTANT)
    Q_PROPERTY(QString memoriesHeading MEMBER memoriesHeading CONSTANT)
    Q_PROPERTY(QString leaderboardHeading MEMBER leaderboardHeading CONSTANT)
    Q_PROPERTY(QString calendarHeading MEMBER calendarHeading CONSTANT)
    Q_PROPERTY(QString agendaPlaceholder MEMBER agendaPlaceholder CONSTANT)
    Q_PROPERTY(QString irlLabel MEMBER irlLabel CONSTANT)
public:
    QString actionsHeading = QStringLiteral("Actions");
    QString mapHeading = QStringLiteral("Map");
    QString membersHeading = QStringLiteral("Group Members");
    QString addMembersTitle = QStringLiteral("Add Members");
    QString addMembersSubtitle = QStringLiteral("Copy the group's invite link");
    QString memoriesHeading = QStringLiteral("Memories");
    QString leaderboardHeading = QStringLiteral("Leaderboard");
    QString calendarHeading = QStringLiteral("Hop Calendar");
    QString agendaPlaceholder = QStringLiteral("Hop Agenda");
    QString irlLabel = QStringLiteral("IRL");
};

class GroupInspectorScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::InspectorPageTexts texts READ texts CONSTANT)
    Q_PROPERTY(zelvora::AppTree *tree READ tree WRITE setTree NOTIFY inputsChanged)
    /// Ids reach QML as numbers (exact up to 2^53, far beyond any id the server hands out).
    Q_PROPERTY(double groupId READ groupId WRITE setGroupId NOTIFY inputsChanged)
    /// False when the group is not (or no longer) in the list.
    Q_PROPERTY(bool hasGroup READ hasGroup NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    Q_PROPERTY(QString groupPicture READ groupPicture NOTIFY changed)
    Q_PROPERTY(int stage READ stage NOTIFY changed)
    Q_PROPERTY(QString stageName READ stageName NOTIFY changed)
    Q_PROPERTY(QString stageHeaderText READ stageHeaderText NOTIFY changed)
    Q_PROPERTY(QString cardCreatorText READ cardCreatorText NOTIFY changed)
    Q_PROPERTY(QString cardTimeText READ cardTimeText NOTIFY changed)
    Q_PROPERTY(QString hopAgenda READ hopAgenda NOTIFY changed)
    Q_PROPERTY(QString hopGameCoverAsset READ hopGameCoverAsset NOTIFY changed)
    Q_PROPERTY(QDateTime elapsedSince READ elapsedSince NOTIFY changed)
    Q_PROPERTY(bool isIrl READ isIrl NOTIFY changed)
    // The proposal form.
    Q_PROPERTY(QDateTime initialTimeSelected READ initialTimeSelected NOTIFY formChanged)
    Q_PROPERTY(QDateTime timeSelected READ timeSelected NOTIFY formChanged)
    Q_PROPERTY(QDateTime timeMin READ timeMin NOTIFY formChanged)
    Q_PROPERTY(QDateTime timeMax READ timeMax NOTIFY formChanged)
    Q_PROPERTY(QString agendaText READ agendaText NOTIFY formChanged)
    Q_PROPERTY(bool proposalIsIrl READ proposalIsIrl NOTIFY formChanged)
    /// The proposal's destination pin ({latitude, longitude} or null) and the map's centre.
    Q_PROPERTY(QVariant irlDestination READ irlDestination NOTIFY formChanged)
    Q_PROPERTY(QVariant mapCameraCenter READ mapCameraCenter NOTIFY formChanged)
    /// The IRL hop's maps: in the confirmation card (the destination only) and while it runs
    /// (with the members who share their position).
    Q_PROPERTY(zelvora::GroupInspectorIrlActionMapState *irlCardMap MEMBER m_irlCardMap CONSTANT)
    Q_PROPERTY(zelvora::GroupInspectorIrlActionMapState *irlLiveMap MEMBER m_irlLiveMap CONSTANT)
    Q_PROPERTY(bool gameCoverPickerExpanded READ gameCoverPickerExpanded NOTIFY formChanged)
    Q_PROPERTY(QString selectedGameCoverAsset READ selectedGameCoverAsset NOTIFY formChanged)
    Q_PROPERTY(QList<zelvora::GameCoverOption> gameCoverOptions READ gameCoverOptions CONSTANT)
    Q_PROPERTY(zelvora::InspectorActionTile gameSelectionTile READ gameSelectionTile NOTIFY changed)
    Q_PROPERTY(zelvora::InspectorActionTile proposeTile READ proposeTile NOTIFY changed)
    Q_PROPERTY(QList<zelvora::InspectorActionTile> actionTiles READ actionTiles NOTIFY changed)
    Q_PROPERTY(QList<zelvora::InspectorMenuItem> menuItems READ menuItems NOTIFY changed)
    Q_PROPERTY(QList<zelvora::InspectorScheduleRow> scheduleRows READ scheduleRows NOTIFY changed)
    Q_PROPERTY(QList<zelvora::InspectorMemberRow> memberRows READ memberRows NOTIFY changed)
    Q_PROPERTY(bool changingBackground READ changingBackground NOTIFY changed)
    /// Bumped on each stage change after the first build: the view scrolls to the top and plays
    /// the burst.
    Q_PROPERTY(int stageChangeCount READ stageChangeCount NOTIFY stageChanged)
    // The open sheet: "", "delay", "mute" or "sound".
    Q_PROPERTY(QString openSheet READ openSheet NOTIFY sheetChanged)
    Q_PROPERTY(
        zelvora::GroupInspectorDelayStatusEditorSheetState *delaySheet READ delaySheet NOTIFY sheetChanged)
    Q_PROPERTY(QList<zelvora::GroupInspectorMuteUserOption> muteOptions READ muteOptions NOTIFY sheetChanged)
    Q_PROPERTY(QList<zelvora::InspectorSoundRow> soundRows READ soundRows NOTIFY sheetChanged)
    // The same lists for the view's repeaters, updated in place.
    Q_PROPERTY(zelvora::ValueListModel *actionTileModel MEMBER m_actionTileModel CONSTANT)
    Q_PROPERTY(zelvora::ValueListModel *menuModel MEMBER m_menuModel CONSTANT)
    Q_PROPERTY(zelvora::ValueListModel *scheduleModel MEMBER m_scheduleModel CONSTANT)
    Q_PROPERTY(zelvora::ValueListModel *memberModel MEMBER m_memberModel CONSTANT)
    // The leaderboard and the calendar, fed with the group on every build.
    Q_PROPERTY(zelvora::GroupPunctualityTileState *punctualityTile READ punctualityTile CONSTANT)
    Q_PROPERTY(zelvora::GroupCalendarHeatmapTileState *calendarTile READ calendarTile CONSTANT)
public:
    explicit GroupInspectorScreenState(QObject *parent = nullptr);
    ~GroupInspectorScreenState() override;

    AppTree *tree() const { return m_tree; }
    void setTree(AppTree *tree);
    qint64 groupId() const { return m_groupId; }
    void setGroupId(qint64 groupId);
    /// The system clock and zone unless given (tests).
    void setClock(const platform::Clock *clock, QTimeZone zone);

    static InspectorPageTexts texts() { return {}; }
    bool hasGroup() const { return m_hasGroup; }
    QString groupName() const { return m_build.group.name; }
    QString groupPicture() const { return m_build.group.picture.value_or(QString()); }
    int stage() const { return int(m_build.stage); }
    QString stageName() const { return zelvora::stageName(m_build.stage); }
    QString stageHeaderText() const { return m_build.stageHeaderText; }
    QString cardCreatorText() const { return m_build.cardCreatorText; }
    QString cardTimeText() const { return m_build.cardTimeText; }
    QString hopAgenda() const {
        return m_build.currentHopSession ? m_build.currentHopSession->agenda : QString();
    }
    QString hopGameCoverAsset() const {
        return m_build.currentHopSession ? m_build.currentHopSession->gameCoverAsset.value_or(QString())
                                         : QString();
    }
    /// The hop's proposed time as the system clock sees it (the running clock counts from it;
    /// the page's own clock may be set apart in tests).
    QDateTime elapsedSince() const;
    bool isIrl() const { return m_build.isIrl; }
    QDateTime initialTimeSelected() const;
    QDateTime timeSelected() const;
    QDateTime timeMin() const;
    QDateTime timeMax() const;
    QString agendaText() const { return m_agendaText; }
    bool proposalIsIrl() const { return m_proposalIsIrl; }
    QVariant irlDestination() const { return latLngVariant(m_irlDestination); }
    QVariant mapCameraCenter() const { return latLngVariant(m_mapCameraCenter); }
    bool gameCoverPickerExpanded() const { return m_gameCoverPickerExpanded; }
    QString selectedGameCoverAsset() const { return m_selectedGameCoverAsset.value_or(QString()); }
    QList<GameCoverOption> gameCoverOptions() const { return m_shuffledGameCoverOptions; }
    InspectorActionTile gameSelectionTile() const { return m_build.gameSelectionTile; }
    InspectorActionTile proposeTile() const { return m_build.proposeTile; }
    QList<InspectorActionTile> actionTiles() const { return m_build.actionTiles; }
    QList<InspectorMenuItem> menuItems() const { return m_build.menuItems; }
    QList<InspectorScheduleRow> scheduleRows() const { return m_build.scheduleRows; }
    QList<InspectorMemberRow> memberRows() const { return m_build.memberRows; }
    bool changingBackground() const { return m_changingBackground; }
    int stageChangeCount() const { return m_stageChangeCount; }
    QString openSheet() const { return m_openSheet; }
    GroupInspectorDelayStatusEditorSheetState *delaySheet() const { return m_delaySheet; }
    QList<GroupInspectorMuteUserOption> muteOptions() const { return m_muteOptions; }
    QList<InspectorSoundRow> soundRows() const { return m_soundRows; }
    GroupPunctualityTileState *punctualityTile() const { return m_punctualityTile; }
    GroupCalendarHeatmapTileState *calendarTile() const { return m_calendarTile; }
    /// The last build (tests and the view's helpers).
    const InspectorBuild &currentBuild() const { return m_build; }

    /// The back button: leaves the page through the group routing.
    Q_INVOKABLE void back();
    /// A tap on a tile or menu item with that action.
    Q_INVOKABLE void activate(zelvora::InspectorActionNs::InspectorAction action);
    /// The same, for the view: Qt 6.4's compiled QML fails to pass an enumeration argument.
    Q_INVOKABLE void activateAction(int action) { activate(InspectorAction(action)); }
    /// "Add Members": the invitation text goes to the clipboard, and an alert says so.
    Q_INVOKABLE void addMembers();
    // The proposal form.
    Q_INVOKABLE void pickTime(const QDateTime &value);
    Q_INVOKABLE void setAgendaText(const QString &text);
    Q_INVOKABLE void setProposalIsIrl(bool isIrl);
    /// The place picker's answers: a dropped or chosen pin, and a new map centre.
    Q_INVOKABLE void setIrlDestination(double latitude, double longitude);
    Q_INVOKABLE void setMapCameraCenter(double latitude, double longitude);
    /// A tap on a cover of the picker; "" for none.
    Q_INVOKABLE void selectGameCover(const QString &assetPath);
    // The open sheet's answers.
    /// The mute sheet's tile of that member.
    Q_INVOKABLE void chooseMuteUser(qint64 groupUserId);
    Q_INVOKABLE void chooseSound(int index);
    Q_INVOKABLE void dismissSheet();

    /// The invitation shared by "Add Members".
    QString invitationText() const;

signals:
    void inputsChanged();
    void changed();
    void formChanged();
    void sheetChanged();
    /// The shown stage changed after the first build.
    void stageChanged();
    /// An open sheet closed (chosen or dismissed).
    void sheetClosed();

private:
    friend class InspectorScreenProbe;

    void rebuild();
    void _checkIfGroupHasChanged(const Group &group);
    void _setResolvedStage(HopSessionStage stage);
    void setSelectorTimes();
    void _scheduleStageBoundary();
    void _syncLocation();
    void _feedIrlMaps(const Group &group);
    Instant now() const { return m_clock->now(); }
    UiServices ui() const;
    GroupProvider *groupProvider() const;

    // Actions (groupinspectoractions.cpp).
    QCoro::Task<> _propose();
    QCoro::Task<> _confirm(qint64 hopId);
    void _proposeDifferentHop();
    QCoro::Task<> _attendHopWithDelayIfNeeded(Group group, HopSession hop);
    QCoro::Task<> _notHopping(HopSession hop);
    QCoro::Task<std::optional<GroupInspectorDelayStatusSelection>>
    _pickDelayStatus(std::optional<Duration> initialDelay, Group group, HopSession hop);
    QCoro::Task<> _showDelayStatusSelector(Group group, HopSession hop);
    QCoro::Task<bool> _submitDelayStatus(std::optional<qint64> copiedFromGroupUserId, Duration delay,
                                         qint64 hopSessionId, QString message);
    QCoro::Task<> _showMuteUserSelector(Group group, HopSession hop);
    QCoro::Task<> _showUserSoundSelector(qint64 hopSessionId);
    QCoro::Task<> _requestOutroPlayback(qint64 hopSessionId);
    QCoro::Task<> _openDiscordHopChannel(HopSession hop);
    void _openIrlDestinationInGoogleMaps(const HopSession &hop);
    QCoro::Task<> _editAgenda(HopSession hop);
    QCoro::Task<> _sendFlare(qint64 hopId);
    QCoro::Task<> _endHop(qint64 hopId);
    QCoro::Task<> _changeGroupName(Group group);
    QCoro::Task<> _removeGroupImage(qint64 groupId);
    QCoro::Task<> _changeGroupBackground(qint64 groupId);
    QCoro::Task<> _confirmThen(InspectorAction action, Group group);
    void _returnToGroupsAndOpenProfileMenu();
    /// Opens a sheet and waits until it closes; false when the page went away meanwhile.
    QCoro::Task<bool> _awaitSheet(QString kind);
    void _closeSheet();
    void _setBusy(bool &flag, bool value);

    QPointer<AppTree> m_tree;
    QPointer<LocationProvider> m_location;
    qint64 m_groupId = 0;
    const platform::Clock *m_clock;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QTimer m_stageBoundaryTimer;

    bool m_hasGroup = false;
    InspectorBuild m_build;
    std::optional<HopSessionStage> m_previousStage;
    std::optional<HopSessionStage> m_stageOverride;
    std::optional<QByteArray> m_groupSnapshot;
    std::optional<qint64> m_myGroupUserId;
    std::optional<bool> m_isGroupCreator;
    int m_stageChangeCount = 0;

    Instant m_initialTimeSelected{};
    Instant m_timeSelected{};
    Instant m_timeMin{};
    Instant m_timeMax{};
    QString m_agendaText;
    bool m_proposalIsIrl = false;
    std::optional<LatLng> m_irlDestination;
    LatLng m_mapCameraCenter{40.7128, -74.006};
    GroupInspectorIrlActionMapState *m_irlCardMap;
    GroupInspectorIrlActionMapState *m_irlLiveMap;
    std::optional<QString> m_selectedGameCoverAsset;
    QList<GameCoverOption> m_shuffledGameCoverOptions;
    bool m_gameCoverPickerExpanded = false;

    bool m_changingBackground = false;
    bool m_requestingOutro = false;
    bool m_submittingSound = false;
    bool m_loadingSounds = false;
    bool m_muteSelectorBusy = false;
    QSet<qint64> m_autoSharedHopIds;

    QString m_openSheet;
    GroupInspectorDelayStatusEditorSheetState *m_delaySheet = nullptr;
    // The last closed sheet's state, kept for the view that may still read it.
    QPointer<GroupInspectorDelayStatusEditorSheetState> m_retiredDelaySheet;
    QList<GroupInspectorMuteUserOption> m_muteOptions;
    QList<InspectorSoundRow> m_soundRows;
    std::optional<int> m_sheetChoice;

    ValueListModel *m_actionTileModel;
    ValueListModel *m_menuModel;
    ValueListModel *m_scheduleModel;
    ValueListModel *m_memberModel;
    GroupPunctualityTileState *m_punctualityTile;
    GroupCalendarHeatmapTileState *m_calendarTile;
};

} // namespace zelvora
