/*
 * Derives when an attendance was promised to arrive and turns lateness into a score: +100 when on
 * time, otherwise minus latePenalty.
 */
#include "punctuality.h"

#include "records.h"

#include <algorithm>

namespace zelvora::punctuality {

namespace {

qint64 wholeMilliseconds(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

Instant promisedArrival(const HopSession &hop, const Attendance &attendance) {
    if (attendance.scoringPromisedAt)
        return *attendance.scoringPromisedAt;
    return hop.actualTime.value_or(hop.proposedTime) + attendance.delay.value_or(Duration::zero());
}

qint64 latePenalty(Duration lateBy) {
    constexpr qint64 window = std::chrono::duration_cast<std::chrono::milliseconds>(kPenaltyWindow).count();
    // Lateness beyond the 1,200,000 ms window counts as the window, so 90,000 ms gives (9,000,000
    // + 600,000) / 1,200,000 = 8 points.
    const qint64 ms = std::clamp<qint64>(wholeMilliseconds(lateBy), 0, window);
    // ms × 100 / window, rounded half up (ms is not negative here).
    return std::clamp<qint64>((ms * 100 + window / 2) / window, 1, 100);
}

qint64 scoreForLateBy(Duration lateBy) {
    // duration_cast truncates, so lateness under one millisecond still scores +100.
    return wholeMilliseconds(lateBy) <= 0 ? 100 : -latePenalty(lateBy);
}

} // namespace zelvora::punctuality
