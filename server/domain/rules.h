#pragma once
// The business rules that need no storage: name limits, hop timing, delays, punctuality labels
// and scores, distances and the version gate. Refusals are OperationNotAllowedException.

#include "records.h"

namespace zelvora::server::rules {

constexpr int kGroupNameMax = 20;
constexpr int kFullNameMax = 20;
constexpr int kSoundNameMax = 40;
constexpr int kAgendaMax = 65;
constexpr int kMaxSounds = 20;
constexpr qint64 kMaxSoundBytes = 10 * 1024 * 1024;
constexpr Duration kMaxSoundDuration = std::chrono::seconds(20);
constexpr int kMaxDelayMinutes = 115;
constexpr Duration kMuteLength = std::chrono::minutes(2);
constexpr Duration kAutoEndAfter = std::chrono::hours(2);
constexpr Duration kProposalLapse = std::chrono::seconds(60);
constexpr Duration kProposalMinLead = std::chrono::minutes(1);
constexpr Duration kProposalMaxLead = std::chrono::hours(24 * 5) + std::chrono::minutes(1);
constexpr double kArrivalRadiusMeters = 100.0;
constexpr int kMaxUrlLength = 2048;

inline const QString kOnTime = QStringLiteral("ON TIME");
inline const QString kLate = QStringLiteral("LATE");
inline const QString kHoppedLate = QStringLiteral("HOPPED LATE");
inline const QString kNoShow = QStringLiteral("NO SHOW");
inline const QString kPending = QStringLiteral("PENDING");

[[noreturn]] void refuse(const QString &message);

/// Length in characters (code points), not UTF-16 units.
int characterCount(const QString &text);
/// The trimmed text when its length is within [min, max]; refuses with `what` otherwise.
QString checkedName(const QString &text, int min, int max, const QString &what);

/// A proposal nobody confirmed lapses one minute before its time.
bool isLapsed(const HopSession &hop, Instant now);
/// Not ended, and confirmed or not yet lapsed.
bool isOpen(const HopSession &hop, Instant now);
bool isOnline(const HopSession &hop);

/// A delay of whole minutes: a multiple of 5 within ±115. Refuses otherwise.
Duration checkedDelay(qint64 minutes);

/// When the member promised to be there.
Instant promisedArrival(const HopSession &hop, const Attendance &attendance);

/// The running label of an attending member of a confirmed, running hop; nothing otherwise.
OptString liveStatus(const HopSession &hop, const Attendance &attendance, Instant now);

struct Score {
    QString status;
    qint64 points;
};
/// The final label and points of an attending, scored attendance of an online hop.
Score score(const HopSession &hop, const Attendance &attendance);

/// Great-circle distance in metres.
double distanceMeters(double lat1, double lon1, double lat2, double lon2);
bool isValidPosition(const OptDouble &latitude, const OptDouble &longitude);

/// True when `version` (dotted numbers, optional "+build" or "-suffix") is at least `minimum`.
/// A version that does not parse is not allowed.
bool versionAtLeast(const QString &version, const QString &minimum);

} // namespace zelvora::server::rules
