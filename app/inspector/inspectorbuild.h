#pragma once
// One build of the group inspector page: from the group record, the signed-in user, the clock and
// the page's own form and busy state to everything the page shows — the stage, the stage card's
// texts, every action tile with its text and whether a tap does anything, the settings menu, the
// arrival schedule and the member rows. A pure function, so every decision is a table in tests.

#include "inspector/hop_session_stage.h"
#include "inspector/inspectorrules.h"
#include "inspector/sheets/inspectorsheetformat.h"
#include "records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// What tapping an action tile or a menu item does. `none` draws the tile dimmed.
namespace InspectorActionNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(InspectorAction)
enum class InspectorAction {
    none,
    openProfileMenu, ///< needs a Discord link first: back to the groups screen and its profile menu
    propose,
    toggleGameCoverPicker,
    confirm,
    proposeDifferent,
    attend,
    notHopping,
    delay,
    openMapPin,
    openDiscord,
    playSound,
    playOutro,
    editAgenda,
    mute,
    flare,
    endHop,
    changeGroupName,
    changeBackground,
    removeGroupImage,
    leaveGroup,
    reportGroup,
    deleteGroup,
};
Q_ENUM_NS(InspectorAction)
} // namespace InspectorActionNs
using InspectorActionNs::InspectorAction;

/// One action tile (an `ActionButtonTile` of the page).
struct InspectorActionTile {
    Q_GADGET
    QML_VALUE_TYPE(inspectorActionTile)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
    Q_PROPERTY(zelvora::InspectorActionNs::InspectorAction action MEMBER action CONSTANT)
    Q_PROPERTY(bool tappable READ tappable CONSTANT)
public:
    QString name; ///< stable key, also the view's objectName suffix ("confirm", "end", …)
    QString icon;
    QString title;
    QString subtitle;
    InspectorAction action = InspectorAction::none;
    bool tappable() const { return action != InspectorAction::none; }
    bool operator==(const InspectorActionTile &) const = default;
};

/// One entry of the settings menu.
struct InspectorMenuItem {
    Q_GADGET
    QML_VALUE_TYPE(inspectorMenuItem)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(bool enabled MEMBER enabled CONSTANT)
    Q_PROPERTY(bool destructive MEMBER destructive CONSTANT)
    Q_PROPERTY(bool dividerBefore MEMBER dividerBefore CONSTANT)
    Q_PROPERTY(zelvora::InspectorActionNs::InspectorAction action MEMBER action CONSTANT)
public:
    QString title;
    QString icon;
    bool enabled = true;
    bool destructive = false;
    bool dividerBefore = false;
    InspectorAction action = InspectorAction::none;
    bool operator==(const InspectorMenuItem &) const = default;
};

/// One row of the arrival schedule.
struct InspectorScheduleRow {
    Q_GADGET
    QML_VALUE_TYPE(inspectorScheduleRow)
    Q_PROPERTY(bool isMember MEMBER isMember CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QDateTime time MEMBER time CONSTANT)
    Q_PROPERTY(QString timeText MEMBER timeText CONSTANT)
    Q_PROPERTY(zelvora::GroupInspectorAttendanceBadgeModel presence MEMBER presence CONSTANT)
    Q_PROPERTY(bool hasCompliance MEMBER hasCompliance CONSTANT)
    Q_PROPERTY(zelvora::GroupInspectorAttendanceBadgeModel compliance MEMBER compliance CONSTANT)
public:
    bool isMember = true;
    QString name;
    QDateTime time;
    QString timeText; ///< "5:08 PM"
    GroupInspectorAttendanceBadgeModel presence;
    bool hasCompliance = false;
    GroupInspectorAttendanceBadgeModel compliance;
    bool operator==(const InspectorScheduleRow &) const = default;
};

/// One member tile.
struct InspectorMemberRow {
    Q_GADGET
    QML_VALUE_TYPE(inspectorMemberRow)
    Q_PROPERTY(qint64 groupUserId MEMBER groupUserId CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString pictureUrl MEMBER pictureUrl CONSTANT)
    Q_PROPERTY(QString avatarSeed MEMBER avatarSeed CONSTANT)
    Q_PROPERTY(bool isSelf MEMBER isSelf CONSTANT)
    Q_PROPERTY(bool hasCurrentHop MEMBER hasCurrentHop CONSTANT)
    /// -1 without an attendance, 0 not attending, 1 attending.
    Q_PROPERTY(int attendance MEMBER attendance CONSTANT)
    Q_PROPERTY(bool hasDelay MEMBER hasDelay CONSTANT)
    Q_PROPERTY(int delayMinutes MEMBER delayMinutes CONSTANT)
    Q_PROPERTY(QDateTime hopTime MEMBER hopTime CONSTANT)
    Q_PROPERTY(bool isGroupCreator MEMBER isGroupCreator CONSTANT)
public:
    qint64 groupUserId = 0;
    QString name;
    QString pictureUrl;
    QString avatarSeed;
    bool isSelf = false;
    bool hasCurrentHop = false;
    int attendance = -1;
    bool hasDelay = false;
    int delayMinutes = 0;
    QDateTime hopTime;
    bool isGroupCreator = false;
    bool operator==(const InspectorMemberRow &) const = default;
};

/// The page's own state that a build reads.
struct InspectorBuildInputs {
    Group group;
    std::optional<User> me;
    bool hasUserSounds = false;
    bool voiceCuePlaybackEnabled = false;
    Instant now{};
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::optional<HopSessionStage> stageOverride;
    /// Found once per page and kept.
    std::optional<qint64> myGroupUserId;
    std::optional<bool> isGroupCreator;
    // The proposal form.
    Instant timeSelected{};
    bool proposalIsIrl = false;
    std::optional<QString> selectedGameCoverAsset;
    bool gameCoverPickerExpanded = false;
    bool hasIrlDestination = false;
    // Busy flags.
    bool changingBackground = false;
    bool requestingOutro = false;
    bool submittingSound = false;
    bool loadingSounds = false;
};

/// Everything one build decides.
struct InspectorBuild {
    Group group; ///< members sorted by name
    HopSessionStage stage = HopSessionStage::proposeHop;
    std::optional<HopSession> currentHopSession;
    std::optional<qint64> myGroupUserId;
    std::optional<GroupUser> myGroupUser;
    std::optional<bool> isGroupCreator;
    std::optional<bool> isHopCreator;
    std::optional<Attendance> myAttendance;
    InspectorRules rules; ///< the rules with this build's state filled in

    // Build facts.
    bool hasDiscord = false;
    bool amAttending = false;
    bool isIrl = false;
    bool hasIrlDestination = false;
    bool hasVoiceChannel = false;
    bool irlLive = false;
    bool voiceActionsAvailable = false;
    bool canRequestOutro = false;
    bool canPlaySound = false;
    bool canMute = false;
    bool canSendFlare = false;
    bool duplicateProposedTime = false;

    // The stage header and card.
    QString stageHeaderText;
    QString cardCreatorText; ///< "Proposed by …" / "Created by …"
    QString cardTimeText;    ///< formatDateTime of the hop's time
    GroupInspectorAgendaSummaryModel agendaSummary;
    QDateTime elapsedSince; ///< the hop's proposed time, for the running clock

    // The proposal form.
    InspectorActionTile gameSelectionTile;
    InspectorActionTile proposeTile;

    QList<InspectorActionTile> actionTiles;
    QList<InspectorMenuItem> menuItems;
    QList<InspectorScheduleRow> scheduleRows;
    QList<InspectorMemberRow> memberRows;
};

class InspectorBuilder {
public:
    static InspectorBuild build(const InspectorBuildInputs &inputs);

    /// "Today, 5:30 PM" on the same local day, else "Saturday, 5:30 PM".
    static QString formatDateTime(Instant t, Instant now, const QTimeZone &zone);
    /// Members ordered by the lower-cased full name (no user or name sorts as empty), stable.
    static void sortMembers(QList<GroupUser> &members);
    /// The proposal time picker's bounds when the page opens at `now`: the next five-minute
    /// boundary (cut to the minute) plus 30 minutes selected, plus 5 minutes earliest, plus
    /// 5 days latest.
    struct SelectorTimes {
        Instant initial{};
        Instant min{};
        Instant max{};
    };
    static SelectorTimes selectorTimes(Instant now, const QTimeZone &zone);

private:
    static void _buildProposalForm(const InspectorBuildInputs &in, InspectorBuild &b);
    static void _buildConfirmTiles(InspectorBuild &b);
    static void _buildHopTiles(const InspectorBuildInputs &in, InspectorBuild &b,
                               const std::optional<QString> &soundBlockedReason,
                               const std::optional<QString> &outroBlockedReason);
    static void _buildMenu(const InspectorBuildInputs &in, InspectorBuild &b);
    static void _buildSchedule(const InspectorBuildInputs &in, InspectorBuild &b);
    static void _buildMembers(const InspectorBuildInputs &in, InspectorBuild &b);
};

} // namespace zelvora
