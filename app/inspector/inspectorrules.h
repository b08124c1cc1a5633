#pragma once
// The group inspector's decisions over the group record and one moment of the clock: who is
// expected when and who counts as late, when a member must state a delay before joining, whose
// delay status may be copied, who may be muted, what the flare gun and the voice cues allow and
// why not, and the addresses that open the hop's Discord channel and its destination on a map.
// Everything here is private to the inspector; the page fills in the state fields on every build.

#include "inspector/hop_session_stage.h"
#include "inspector/inspectoractionmodels.h"
#include "records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace zelvora {

/// One row of the arrival schedule: a member's expected arrival, the hop-time marker or the
/// automatic-end marker.
struct ArrivalScheduleEntry {
    enum class Kind { member, zelvora, autoEnd };
    Kind kind = Kind::member;
    QString name;
    Instant time{};
    bool isOnVoice = false;
    bool hasArrived = false;
    std::optional<QString> complianceStatus;

    /// The row as the view reads it: "tileType", "name", "time" (local), "isOnVoice",
    /// "hasArrived" and, when present, "complianceStatus".
    QVariantMap toVariantMap(const QTimeZone &zone) const;
    bool operator==(const ArrivalScheduleEntry &) const = default;
};

/// A member whose delay status may be copied.
struct GroupInspectorDelayStatusCopyCandidate {
    GroupUser groupUser;
    Duration delay{};
};

/// One address to try when opening the hop's Discord channel. Kept as text: the Discord app's own
/// link has the host "-", which QUrl refuses, so the launcher must hand the text to the system.
struct DiscordLaunchAttempt {
    QString address;
    /// Only tried when the system says it can open it (the Discord app's own scheme).
    bool onlyWhenOpenable = false;
    bool operator==(const DiscordLaunchAttempt &) const = default;
};

/// How to open the hop's Discord channel: an invite to try first for a member who has not joined
/// the Discord server yet, then the addresses in order. No attempts means the channel cannot be
/// opened.
struct DiscordLaunchPlan {
    std::optional<QString> inviteFirst;
    QList<DiscordLaunchAttempt> attempts;
};

/// The inspector's rules over the state it fills in on every build.
class InspectorRules {
public:
    /// The inspector's state the rules read.
    Instant now{};
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::optional<qint64> myGroupUserId;
    std::optional<Attendance> myAttendance;
    std::optional<HopSession> currentHopSession;
    std::optional<HopSessionStage> stageOverride;
    Instant timeSelected{};
    bool voiceCuePlaybackEnabled = false;

private:
    friend class GroupInspectorScreenState;
    friend class InspectorBuilder;
    friend class InspectorRulesProbe;

    static constexpr int kMaxDelayMinutes = 115;

    /// The member's name in the group, else the user's full name, else "Anonymous".
    static QString _displayName(const GroupUser &groupUser);
    /// Local time cut to the minute.
    Instant _normalizeSelectedTime(Instant t) const;

    QList<ArrivalScheduleEntry> _getArrivalSchedule(const Group &group) const;
    std::optional<QString> _effectiveComplianceStatus(const Attendance &attendance, Instant hopTime,
                                                      bool isIrl) const;
    bool _hasDuplicateProposedTime(const Group &group) const;
    int _minimumLateDelayMinutes(Instant hopTime) const;
    bool _requiresDelayBeforeAttending(const HopSession &hop) const;
    QList<GroupInspectorDelayStatusCopyCandidate> _delayStatusCopyCandidates(const Group &group,
                                                                             const HopSession &hop) const;
    /// The copy options the delay editor is opened with, each with its prepared selection.
    QList<GroupInspectorDelayStatusCopyOption> _delayStatusCopyOptions(const Group &group,
                                                                       const HopSession &hop) const;

    static bool _hasAttendingMembersOutsideVoice(const HopSession &hop);
    static bool _hasRecordedVoiceChannelStatus(const Attendance &attendance);
    bool _canSendFlareGun(const HopSession &hop) const;
    QString _flareGunSubText(const HopSession &hop) const;

    std::optional<QString> _getUserSoundPlaybackBlockedReason(bool isIrl, bool hasUserSounds,
                                                              bool hasVoiceChannel, bool amAttending,
                                                              bool hasDiscord) const;
    std::optional<QString> _getOutroPlaybackBlockedReason(bool isIrl, bool hasOutroSound,
                                                          bool hasVoiceChannel, bool amAttending,
                                                          bool hasDiscord) const;

    static QList<GroupUser> _voiceMuteCandidates(const Group &group, const HopSession &hop);
    /// The mute sheet's rows for `candidates`, given who is muted now.
    static QList<GroupInspectorMuteUserOption> _muteUserOptions(const QList<GroupUser> &candidates,
                                                                const QSet<qint64> &mutedGroupUserIds);

    static DiscordLaunchPlan _discordLaunchPlan(const QString &channelId, const DiscordGateStatus &gate,
                                                const QString &discordWebHost);
    /// The maps search link for the hop's destination; nothing without both coordinates.
    static std::optional<QUrl> _googleMapsDestinationUrl(const HopSession &hop, const QString &mapsHost);

    /// Whether to switch location sharing on automatically now: only for a live IRL hop with an
    /// id, while the member does not share yet, and once per hop (the hop joins
    /// `autoSharedHopIds`).
    bool _claimAutomaticIrlLocationSharing(const GroupUser &myGroupUser, bool irlLive,
                                           QSet<qint64> &autoSharedHopIds) const;
    /// Whether switching location sharing on applies: an IRL hop that is approaching or running,
    /// and the member is known.
    bool _canSetLocationSharing(HopSessionStage stage) const;

    bool _myAttendanceIsAttending() const;
    bool _myAttendanceIsInVoice() const;
};

} // namespace zelvora
