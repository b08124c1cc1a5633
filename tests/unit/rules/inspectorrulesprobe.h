/*
 * Forwards each call to one of InspectorRules' private members so tests can check the rules
 * without a user interface. Instance members act on the rules object held by reference, and static
 * ones call the class directly. rulesAt builds the rules object such a probe wraps, fixing the
 * instant the rules treat as now and the optional current hop session. Build the probe on that
 * object and keep the object alive as long as the probe.
 */
#pragma once
// Reaches the inspector's private rules from the tests, and the rules' state at a given moment.

#include "inspector/inspectorrules.h"
#include "rulesfixtures.h"

#include <QSet>

namespace zelvora {

/// Reaches the inspector's private rules from the tests.
class InspectorRulesProbe {
public:
    // Only a reference is kept, so the InspectorRules passed in must outlive the probe.
    explicit InspectorRulesProbe(InspectorRules &rules)
        : r(rules) {}
    // Public so a test can change the rules' state, such as now, between calls made through the
    // probe.
    InspectorRules &r;

    auto schedule(const Group &g) const { return r._getArrivalSchedule(g); }
    auto compliance(const Attendance &a, Instant hopTime, bool irl) const {
        return r._effectiveComplianceStatus(a, hopTime, irl);
    }
    auto duplicate(const Group &g) const { return r._hasDuplicateProposedTime(g); }
    auto minimumLate(Instant hopTime) const { return r._minimumLateDelayMinutes(hopTime); }
    auto requiresDelay(const HopSession &h) const { return r._requiresDelayBeforeAttending(h); }
    auto copyOptions(const Group &g, const HopSession &h) const { return r._delayStatusCopyOptions(g, h); }
    auto recordedVoice(const Attendance &a) const { return r._hasRecordedVoiceChannelStatus(a); }
    auto canFlare(const HopSession &h) const { return r._canSendFlareGun(h); }
    auto flareText(const HopSession &h) const { return r._flareGunSubText(h); }
    auto soundBlocked(bool irl, bool cue, bool channel, bool attending, bool discord) const {
        return r._getUserSoundPlaybackBlockedReason(irl, cue, channel, attending, discord);
    }
    auto outroBlocked(bool irl, bool cue, bool channel, bool attending, bool discord) const {
        return r._getOutroPlaybackBlockedReason(irl, cue, channel, attending, discord);
    }
    static auto muteCandidates(const Group &g, const HopSession &h) {
        return InspectorRules::_voiceMuteCandidates(g, h);
    }
    static auto muteOptions(const QList<GroupUser> &c, const QSet<qint64> &muted) {
        return InspectorRules::_muteUserOptions(c, muted);
    }
    // The claimed set is passed by non-const reference, so the rule may update the caller's set.
    auto claimAutoSharing(const GroupUser &me, bool irlLive, QSet<qint64> &claimed) const {
        return r._claimAutomaticIrlLocationSharing(me, irlLive, claimed);
    }
    auto canSetSharing(HopSessionStage stage) const { return r._canSetLocationSharing(stage); }
    static auto displayName(const GroupUser &u) { return InspectorRules::_displayName(u); }
    // A fixed example base URL is passed so tests can compare the launch plan against known text.
    static auto discordPlan(const QString &channel, const DiscordGateStatus &gate) {
        return InspectorRules::_discordLaunchPlan(channel, gate, QStringLiteral("https://discord.example"));
    }
    // A fixed example host is passed so the expected URL does not depend on configuration.
    static auto mapsUrl(const HopSession &h) {
        return InspectorRules::_googleMapsDestinationUrl(h, QStringLiteral("maps.example.com"));
    }
};

} // namespace zelvora

namespace rulesfixtures {

/// The hop time of most cases: 20:00 local.
inline const Instant kHop = local(20, 0);

// With no current argument the rules have no current hop session.
inline InspectorRules rulesAt(Instant now, std::optional<HopSession> current = std::nullopt) {
    InspectorRules rules;
    rules.now = now;
    rules.currentHopSession = std::move(current);
    // Voice cue playback starts enabled, so a case that needs it off must clear it itself.
    rules.voiceCuePlaybackEnabled = true;
    return rules;
}

} // namespace rulesfixtures
