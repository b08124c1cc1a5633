/*
 * Derives a group's hop stage from its last hop session and the current instant. It also names
 * each stage and turns the stage index into the progress bar's fill fraction.
 */
#include "inspector/hop_session_stage.h"

#include <algorithm>

namespace zelvora {

HopSessionStage getHopSessionStage(const Group &group, Instant now) {
    // A group with no sessions, or an empty list of them, has no open hop.
    if (!group.hopSessions || group.hopSessions->isEmpty())
        return HopSessionStage::proposeHop;
    const HopSession &last = group.hopSessions->constLast();
    // A proposal without an actual time lapses one minute before its proposed time. For example, a
    // proposal for 19:00 lapses at 18:59:00, which sends the group back to proposeHop.
    const bool expiredUnconfirmed = !last.actualTime && now >= last.proposedTime - std::chrono::seconds(60);
    if (last.isEnded || expiredUnconfirmed)
        return HopSessionStage::proposeHop;
    if (!last.actualTime)
        return HopSessionStage::confirmHop;
    // At exactly the actual time the stage is already zelvora, because only a strictly later time
    // counts as approaching.
    return *last.actualTime > now ? HopSessionStage::zelvoraApproaching : HopSessionStage::zelvora;
}

QString stageName(HopSessionStage stage) {
    switch (stage) {
    case HopSessionStage::proposeHop:
        return QStringLiteral("Propose Hop");
    case HopSessionStage::confirmHop:
        return QStringLiteral("Confirm Hop");
    case HopSessionStage::zelvoraApproaching:
        return QStringLiteral("Zelvora\nApproaching");
    case HopSessionStage::zelvora:
        return QStringLiteral("Zelvora");
    }
    return {};
}

double stageProgressFraction(HopSessionStage stage) {
    // zelvoraApproaching has index 2, giving 3 / 4 = 0.75. The clamp keeps the result within 0 to
    // 1.
    return std::clamp((int(stage) + 1) / double(kHopSessionStageCount), 0.0, 1.0);
}

} // namespace zelvora
