#pragma once
// The punctuality rule that the server scores hops by and the client's leaderboard reads back:
// when a member promised to arrive, and what arriving late costs on the scale from +100 (on time)
// to −100 (20 minutes late or more).

#include "wiretypes.h"

#include <QtGlobal>

#include <chrono>

namespace zelvora {

struct Attendance;
struct HopSession;

namespace punctuality {

/// Lateness from which a late arrival costs the whole 100 points.
inline constexpr Duration kPenaltyWindow = std::chrono::minutes(20);

/// When the attendance promised to arrive: its `scoringPromisedAt` when set, else the hop's
/// agreed time (its proposed time before a confirmation) plus the attendance's delay.
Instant promisedArrival(const HopSession &hop, const Attendance &attendance);

/// The points a lateness of `lateBy` (more than zero) costs: the whole milliseconds × 100 over the
/// penalty window, rounded half up, kept between 1 and 100 — one point for any lateness and
/// one more for each further 12 seconds.
qint64 latePenalty(Duration lateBy);

/// +100 when the whole milliseconds of `lateBy` are not above zero, −100 from the penalty window
/// on, else −latePenalty(lateBy).
qint64 scoreForLateBy(Duration lateBy);

} // namespace punctuality
} // namespace zelvora
