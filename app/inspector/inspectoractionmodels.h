#pragma once
// The values the inspector's action sheets take and return: each sheet gets its options ready-made
// and closes with the chosen option's prepared selection, or with nothing.

#include "records.h"

#include <QMetaType>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace zelvora {

/// A game a hop can be about, with the picture that ships with the app.
struct GameCoverOption {
    Q_GADGET
    QML_VALUE_TYPE(gameCoverOption)
    Q_PROPERTY(QString assetPath MEMBER assetPath CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString assetPath;
    QString name;
    bool operator==(const GameCoverOption &) const = default;
};

/// A chosen delay status: the delay (negative = early), the success text to show after saving
/// and the member whose status was copied.
struct GroupInspectorDelayStatusSelection {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorDelayStatusSelection)
    Q_PROPERTY(qint64 delayMinutes READ delayMinutes CONSTANT)
public:
    Duration delay{};
    std::optional<QString> message;
    std::optional<qint64> copiedFromGroupUserId;

    /// Whole minutes of the delay, truncated toward zero (what the server is sent).
    qint64 delayMinutes() const { return std::chrono::duration_cast<std::chrono::minutes>(delay).count(); }
    bool operator==(const GroupInspectorDelayStatusSelection &) const = default;
};

/// Another attendee's live status offered for copying in the delay editor.
struct GroupInspectorDelayStatusCopyOption {
    GroupUser groupUser;
    Duration delay{};
    bool isGroupCreator = false;
    /// What choosing this option returns.
    GroupInspectorDelayStatusSelection selection;
};

/// Muting or unmuting one member in the hop's voice channel.
struct GroupInspectorMuteUserSelection {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorMuteUserSelection)
    Q_PROPERTY(qint64 groupUserId MEMBER groupUserId CONSTANT)
    Q_PROPERTY(bool mute MEMBER mute CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
public:
    qint64 groupUserId = 0;
    bool mute = true; ///< false = unmute
    QString message;  ///< the success text
    bool operator==(const GroupInspectorMuteUserSelection &) const = default;
};

/// One member row of the mute sheet.
struct GroupInspectorMuteUserOption {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorMuteUserOption)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
    Q_PROPERTY(QString pictureUrl READ pictureUrlText CONSTANT)
    Q_PROPERTY(QString avatarSeed MEMBER avatarSeed CONSTANT)
    Q_PROPERTY(bool isMuted MEMBER isMuted CONSTANT)
    /// The row's pill: "Unmute" for a muted member, "Mute 2m" otherwise.
    Q_PROPERTY(QString actionText READ actionText CONSTANT)
    Q_PROPERTY(zelvora::GroupInspectorMuteUserSelection selection MEMBER selection CONSTANT)
public:
    QString title;
    QString subtitle;
    std::optional<QString> pictureUrl;
    QString avatarSeed;
    bool isMuted = false;
    GroupInspectorMuteUserSelection selection;

    QString pictureUrlText() const { return pictureUrl.value_or(QString()); }
    QString actionText() const { return isMuted ? QStringLiteral("Unmute") : QStringLiteral("Mute 2m"); }
    bool operator==(const GroupInspectorMuteUserOption &) const = default;

    /// The order of the mute sheet: members who are not muted first, then the muted ones, each
    /// group in the given order.
    static QList<GroupInspectorMuteUserOption> sheetOrder(const QList<GroupInspectorMuteUserOption> &options);
};

/// A sound chosen in the sound sheet.
struct GroupInspectorUserSoundSelection {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorUserSoundSelection)
    Q_PROPERTY(qint64 userSoundId MEMBER userSoundId CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    qint64 userSoundId = 0;
    QString name; ///< the sound's display name
    bool operator==(const GroupInspectorUserSoundSelection &) const = default;
};

/// One row of the sound sheet: the sound and its two texts, ready to show.
struct InspectorSoundRow {
    Q_GADGET
    QML_VALUE_TYPE(inspectorSoundRow)
    Q_PROPERTY(qint64 userSoundId MEMBER userSoundId CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
public:
    qint64 userSoundId = 0;
    QString title;    ///< the sound's display name
    QString subtitle; ///< "1:23 custom voice sound"
    bool operator==(const InspectorSoundRow &) const = default;
};

/// What the delay editor's copy tile shows of a copy option (a group member tile).
struct GroupInspectorDelayStatusCopyOptionRow {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorDelayStatusCopyOptionRow)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString pictureUrl MEMBER pictureUrl CONSTANT)
    Q_PROPERTY(QString avatarSeed MEMBER avatarSeed CONSTANT)
    Q_PROPERTY(qint64 delayMinutes MEMBER delayMinutes CONSTANT)
    Q_PROPERTY(bool isGroupCreator MEMBER isGroupCreator CONSTANT)
public:
    QString name; ///< empty: the tile shows "Anonymous"
    QString pictureUrl;
    QString avatarSeed;
    qint64 delayMinutes = 0; ///< whole minutes, negative = early
    bool isGroupCreator = false;
    bool operator==(const GroupInspectorDelayStatusCopyOptionRow &) const = default;

    static GroupInspectorDelayStatusCopyOptionRow of(const GroupInspectorDelayStatusCopyOption &option);
};

} // namespace zelvora
