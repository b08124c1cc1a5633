/*
 * Implements the rules declared in rules.h: input checks that throw through refuse, hop-state
 * predicates, punctuality labels and scores that both measure against
 * punctuality::promisedArrival, a haversine distance and a dotted-version comparison. The
 * functions read only their arguments; the one piece of static state is the per-thread version
 * pattern in versionParts.
 */
#include "domain/rules.h"

#include "punctuality.h"

#include <QRegularExpression>

#include <cmath>

namespace zelvora::server::rules {

// The one throw point for rule failures here; because it never returns, code after a refuse call
// in checkedName and checkedDelay runs only when the check passed.
void refuse(const QString &message) {
    throw OperationNotAllowedException(message);
}

int characterCount(const QString &text) {
    // toUcs4 merges surrogate pairs, so an emoji outside the BMP counts 1 rather than the 2 of
    // QString::size.
    return int(text.toUcs4().size());
}

// True when the text has a character that shows: not a control, format (zero-width), separator,
// unassigned or private-use character.
bool showsSomething(const QString &text) {
    // Returns at the first visible code point, so text made only of spaces and zero-width
    // characters yields false.
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            break;
        default:
            return true;
        }
    }
    return false;
}

QString checkedName(const QString &text, int min, int max, const QString &what) {
    const QString trimmed = text.trimmed();
    const int n = characterCount(trimmed);
    // trimmed() leaves format characters such as a zero-width space, so a name made only of them
    // is refused as empty here; with min 0 this check is skipped.
    if (min > 0 && n > 0 && !showsSomething(trimmed))
        refuse(QStringLiteral("%1 can't be empty.").arg(what));
    if (n < min || n > max) {
        // Empty text with a positive minimum gets the empty message; every other length outside
        // [min, max] gets the maximum-length message.
        if (min > 0 && n == 0)
            refuse(QStringLiteral("%1 can't be empty.").arg(what));
        refuse(QStringLiteral("%1 can be at most %2 characters long.").arg(what).arg(max));
    }
    return trimmed;
}

bool isLapsed(const HopSession &hop, Instant now) {
    // Only an unconfirmed hop lapses: proposed for 12:00:00 with the 60 s lapse, it is lapsed from
    // 11:59:00 on, that instant included.
    return !hop.actualTime && now >= hop.proposedTime - kProposalLapse;
}

bool isOpen(const HopSession &hop, Instant now) {
    return !hop.isEnded && !isLapsed(hop, now);
}

bool isOnline(const HopSession &hop) {
    // An unknown isIrl counts as online.
    return !hop.isIrl.value_or(false);
}

Duration checkedDelay(qint64 minutes) {
    // C++ % keeps the sign, so -10 passes while -7 leaves -2 and is refused; 115 passes both
    // checks, 120 fails the range.
    if (minutes % 5 != 0)
        refuse(QStringLiteral("A delay must be a multiple of 5 minutes."));
    if (minutes < -kMaxDelayMinutes || minutes > kMaxDelayMinutes)
        refuse(QStringLiteral("A delay can be at most %1 minutes either way.").arg(kMaxDelayMinutes));
    return std::chrono::minutes(minutes);
}

Instant promisedArrival(const HopSession &hop, const Attendance &attendance) {
    return punctuality::promisedArrival(hop, attendance);
}

OptString liveStatus(const HopSession &hop, const Attendance &attendance, Instant now) {
    if (!hop.actualTime || !attendance.isAttending)
        return std::nullopt;
    const Instant promised = promisedArrival(hop, attendance);
    // Arrival means the first voice join for online hops and the first physical arrival for
    // in-person ones.
    const OptInstant arrived = isOnline(hop) ? attendance.firstVoiceJoinAt : attendance.firstArrivedAt;
    // Arriving exactly at the promised instant is on time; with no arrival the label turns from
    // PENDING to LATE once now reaches the promise.
    if (arrived)
        return *arrived <= promised ? kOnTime : kHoppedLate;
    return now < promised ? kPending : kLate;
}

Score score(const HopSession &hop, const Attendance &attendance) {
    // Unlike liveStatus, only the voice join counts here, whatever isIrl says.
    if (!attendance.firstVoiceJoinAt)
        return {kNoShow, -100};
    const Instant promised = promisedArrival(hop, attendance);
    if (*attendance.firstVoiceJoinAt <= promised)
        return {kOnTime, 100};
    // Joining 7 minutes after the promise passes 7 minutes to latePenalty, and the points are its
    // negation.
    return {kHoppedLate, -punctuality::latePenalty(*attendance.firstVoiceJoinAt - promised)};
}

double distanceMeters(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kEarthRadius = 6371000.0;
    constexpr double kRad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    // a is the haversine of the central angle; atan2 turns it back into the angle, which times the
    // 6371 km mean radius gives metres.
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

bool isValidPosition(const OptDouble &latitude, const OptDouble &longitude) {
    return latitude && longitude && std::isfinite(*latitude) && std::isfinite(*longitude) &&
           *latitude >= -90 && *latitude <= 90 && *longitude >= -180 && *longitude <= 180;
}

namespace {

std::optional<QList<qint64>> versionParts(const QString &text) {
    // One per thread: the call threads check versions side by side.
    thread_local const QRegularExpression shape(QStringLiteral("^\\s*v?(\\d+(?:\\.\\d+)*)(?:[-+].*)?\\s*$"));
    const auto match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QList<qint64> parts;
    // The pattern allows a leading v and drops anything from the first - or +, so "v1.2.3-beta"
    // gives [1, 2, 3].
    for (const QString &part : match.captured(1).split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        // A part too large for qint64 fails here and rejects the whole version.
        if (!ok)
            return std::nullopt;
        parts.append(n);
    }
    return parts;
}

} // namespace

bool versionAtLeast(const QString &version, const QString &minimum) {
    const auto v = versionParts(version);
    const auto m = versionParts(minimum);
    // An unparsable minimum also gives false, so it lets no version through.
    if (!v || !m)
        return false;
    // Missing trailing parts count as 0, so "1.2" equals "1.2.0"; the first differing part
    // decides, so 1.10 beats 1.9.
    for (qsizetype i = 0; i < std::max(v->size(), m->size()); ++i) {
        const qint64 a = i < v->size() ? v->at(i) : 0;
        const qint64 b = i < m->size() ? m->at(i) : 0;
        if (a != b)
            return a > b;
    }
    return true;
}

} // namespace zelvora::server::rules
