#pragma once
// The four stages of a group's current hop, derived from its last hop session and the clock.

#include "records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

namespace HopSessionStageNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(HopSessionStage)
/// Order matters: the index is used as a number (the progress bar, the stage header).
enum class HopSessionStage { proposeHop, confirmHop, zelvoraApproaching, zelvora };
Q_ENUM_NS(HopSessionStage)
} // namespace HopSessionStageNs
using HopSessionStageNs::HopSessionStage;

/// Number of stages.
inline constexpr int kHopSessionStageCount = 4;

/// The stage of `group` at `now`: no open hop → proposeHop; unconfirmed and not lapsed (a
/// proposal lapses 60 s before its time) → confirmHop; confirmed and in the future →
/// zelvoraApproaching; confirmed and due → zelvora.
HopSessionStage getHopSessionStage(const Group &group, Instant now);

/// The inspector's title for a stage ("Zelvora\nApproaching" takes two lines).
QString stageName(HopSessionStage stage);

/// Fill fraction of the stage progress bar: (index + 1) / 4.
double stageProgressFraction(HopSessionStage stage);

} // namespace zelvora
