/*
 * Builds the group's punctuality leaderboard model for QML. setGroup runs _compute over the scored
 * online hop attendances, where _resolvePoints and _resolveLateBy turn the server score, the
 * statuses, the voice joins and the current time into points and a lateness for each hop. The rows
 * are then totalled, ranked and given newest-first histories, which data and historyEntryMap turn
 * into display values when read. The expanded set and the current user's uid are kept apart from
 * the rows, keyed by member id and uid, so they survive setGroup, and changing them only re-emits
 * dataChanged for the roles involved.
 */
#include "stats/grouppunctualitytilestate.h"

#include "clock.h"

#include <QHash>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace zelvora {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace {

// Statuses are upper-cased before being compared with these, so any casing of the server's label
// matches.
const QString kNoShow = QStringLiteral("NO SHOW");
const QString kLate = QStringLiteral("LATE");

// Truncates toward zero to whole milliseconds, so sub-millisecond parts of a Duration are dropped.
qint64 wholeMilliseconds(Duration d) {
    return duration_cast<milliseconds>(d).count();
}

Duration fromMilliseconds(qint64 ms) {
    return duration_cast<Duration>(milliseconds(ms));
}

// Limits a lateness to kLatenessCapMs, two hours: a join three hours late reports as exactly two
// hours.
Duration capped(Duration d) {
    return std::min(d, fromMilliseconds(GroupPunctualityTileState::kLatenessCapMs));
}

// A missing text gives an empty string, which matches neither status constant.
QString upper(const std::optional<QString> &text) {
    return text ? text->toUpper() : QString();
}

/// The final label, else the live one.
std::optional<QString> statusOf(const Attendance &attendance) {
    return attendance.finalStatus ? attendance.finalStatus : attendance.liveStatus;
}

// Converts to the machine's time zone, so the hop times shown follow the system setting.
QDateTime toLocal(Instant t) {
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
}

// Positive, negative and zero points each get their own colour; historyEntryMap also uses it at
// 14% opacity as the entry's tint.
QColor pointsColor(qint64 points) {
    if (points > 0)
        return QColor(0x6B, 0xE2, 0x8C);
    if (points < 0)
        return QColor(0xFF, 0x7A, 0x7A);
    return QColor(Qt::white);
}

} // namespace

GroupPunctualityTileState::GroupPunctualityTileState(QObject *parent)
    : QAbstractListModel(parent) {}

GroupPunctualityTileState::~GroupPunctualityTileState() = default;

// Stores the pointer without taking ownership; nullptr switches back to the system clock.
void GroupPunctualityTileState::setClock(const platform::Clock *clock) {
    m_clock = clock;
}

// Without a set clock, a function-local SystemClock built on first use answers; a set clock is
// only pointed to, so it must outlive every call that reads the time.
Instant GroupPunctualityTileState::now() const {
    static const platform::SystemClock systemClock;
    return (m_clock ? m_clock : &systemClock)->now();
}

// Takes the first case that applies, in this order: a full score means not late; a final no-show
// counts as the whole penalty window; then the earliest voice join strictly inside the two hours
// after the promised arrival; else the first voice join after it, capped; for a LATE status, the
// time elapsed so far, capped, or nothing before the promised time; else a lateness worked back
// from the points.
std::optional<Duration> GroupPunctualityTileState::_resolveLateBy(const Attendance &attendance,
                                                                  const HopSession &session, qint64 points,
                                                                  Instant now) {
    if (points >= 100)
        return std::nullopt;
    const Instant promised = punctuality::promisedArrival(session, attendance);
    const Instant windowEnd = promised + fromMilliseconds(kLatenessCapMs);

    // Only the final status is checked here; a no-show that is only live falls through to the
    // later cases.
    if (upper(attendance.finalStatus) == kNoShow)
        return fromMilliseconds(kPenaltyWindowMs);

    if (attendance.voiceIntervals) {
        QList<Instant> joins;
        for (const auto &interval : *attendance.voiceIntervals)
            joins.append(interval.joinedAt);
        // Sorting makes the loop return the earliest join in the window even when the intervals
        // arrive unordered; joins at or before the promised time, or two hours or more after it,
        // are skipped, and when none is left the code falls back to firstVoiceJoinAt.
        std::sort(joins.begin(), joins.end());
        for (const Instant joinedAt : joins)
            if (joinedAt > promised && joinedAt < windowEnd)
                return joinedAt - promised;
    }

    if (attendance.firstVoiceJoinAt && *attendance.firstVoiceJoinAt > promised)
        return capped(*attendance.firstVoiceJoinAt - promised);

    if (upper(statusOf(attendance)) == kLate) {
        // A LATE hop whose promised arrival is still ahead has no lateness yet, so _resolvePoints
        // keeps the raw score.
        if (now < promised)
            return std::nullopt;
        return capped(now - promised);
    }

    // Negative points map linearly onto the penalty window: -100 gives the whole window and -50
    // gives half of it.
    if (points < 0)
        return fromMilliseconds(-points * (kPenaltyWindowMs / 100));
    // Other points map onto the two-hour cap at 72,000 ms per missing point: 75 points gives 25 ×
    // 72,000 ms = 30 minutes.
    return fromMilliseconds((100 - points) * (kLatenessCapMs / 100));
}

// A score of 100 or more becomes 100, and a no-show in either status becomes -100. Otherwise the
// points are recomputed by punctuality::scoreForLateBy from the resolved lateness, and the raw
// score (0 when missing) is kept only when no lateness can be resolved yet.
qint64 GroupPunctualityTileState::_resolvePoints(const Attendance &attendance, const HopSession &session,
                                                 Instant now) {
    const qint64 score = attendance.punctualityScore.value_or(0);
    if (score >= 100)
        return 100;
    if (upper(statusOf(attendance)) == kNoShow)
        return -100;
    const auto late = _resolveLateBy(attendance, session, score, now);
    return late ? punctuality::scoreForLateBy(*late) : score;
}

// Keeps only hops that are not IRL and have attendances, and within them only attending,
// non-excluded, scored attendances of a known member. Each member gets one row the first time they
// appear, and every kept attendance adds one history entry and its points to that row's total.
GroupPunctualityTileState::PunctualityComputed GroupPunctualityTileState::_compute(const Group &group,
                                                                                   Instant now) {
    // Members without an id can't be matched and are left out; for a repeated id, the member
    // inserted last wins.
    QHash<qint64, const GroupUser *> members;
    if (group.groupUsers)
        for (const auto &member : *group.groupUsers)
            if (member.id)
                members.insert(*member.id, &member);

    QList<PunctualityRow> rows;
    // Maps a member id to its position in rows; the positions stay valid because rows is only
    // appended to until the sort below.
    QHash<qint64, qsizetype> rowIndex;
    if (group.hopSessions) {
        for (const auto &session : *group.hopSessions) {
            if (session.isIrl.value_or(false) || !session.attendances)
                continue;
            for (const auto &attendance : *session.attendances) {
                if (!attendance.isAttending || attendance.scoringExcluded.value_or(false) ||
                    !attendance.punctualityScore)
                    continue;
                const GroupUser *member = members.value(attendance.groupUserId);
                if (!member)
                    continue;

                auto found = rowIndex.constFind(attendance.groupUserId);
                if (found == rowIndex.cend()) {
                    PunctualityRow row;
                    row.groupUserId = attendance.groupUserId;
                    row.name = QStringLiteral("Anonymous");
                    if (member->user) {
                        row.uid = member->user->uid;
                        // A missing or blank full name leaves the row as Anonymous.
                        if (member->user->fullName && !member->user->fullName->trimmed().isEmpty())
                            row.name = *member->user->fullName;
                        row.picture = member->user->picture;
                    }
                    found = rowIndex.insert(attendance.groupUserId, rows.size());
                    rows.append(row);
                }
                PunctualityRow &row = rows[*found];

                PunctualityHistoryEntry entry;
                entry.points = _resolvePoints(attendance, session, now);
                // Uses the resolved points, not the raw score, so an entry worth 100 never carries
                // a lateness.
                entry.lateBy = _resolveLateBy(attendance, session, entry.points, now);
                entry.agenda =
                    session.agenda.trimmed().isEmpty() ? QStringLiteral("Untitled agenda") : session.agenda;
                // The actual start time when known, else the proposed one.
                entry.time = toLocal(session.actualTime.value_or(session.proposedTime));
                // An attendance with neither status is shown as LATE.
                entry.status = statusOf(attendance).value_or(kLate);
                row.total += entry.points;
                row.history.append(entry);
            }
        }
    }

    // Highest total first. Equal totals are ordered by name ignoring case, and the stable sort
    // keeps equal names in the order they were first met.
    std::stable_sort(rows.begin(), rows.end(), [](const PunctualityRow &a, const PunctualityRow &b) {
        if (a.total != b.total)
            return a.total > b.total;
        return a.name.toLower() < b.name.toLower();
    });
    // Each member's history is ordered newest first by local hop time.
    for (auto &row : rows)
        std::stable_sort(row.history.begin(), row.history.end(),
                         [](const PunctualityHistoryEntry &a, const PunctualityHistoryEntry &b) {
                             return a.time > b.time;
                         });
    return {rows};
}

// Only a negative entry with a lateness gets a breakdown: the share of the penalty window used,
// clamped to 0..1. A lateness of a quarter of the window gives 0.25, and one longer than the
// window gives 1.
std::optional<GroupPunctualityTileState::LatePenaltyBreakdown>
GroupPunctualityTileState::_latePenaltyBreakdown(const PunctualityHistoryEntry &entry) {
    if (!entry.lateBy || entry.points >= 0)
        return std::nullopt;
    const qint64 ms = std::clamp<qint64>(wholeMilliseconds(*entry.lateBy), 0, kPenaltyWindowMs);
    return LatePenaltyBreakdown{double(ms) / double(kPenaltyWindowMs)};
}

QString GroupPunctualityTileState::_formatPoints(qint64 points) {
    return points > 0 ? QStringLiteral("+%1").arg(points) : QString::number(points);
}

// Seconds are truncated and only leading zero units are dropped: 3,605 s gives "1h 0m 5s".
QString GroupPunctualityTileState::_formatDuration(Duration duration) {
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = totalSeconds / 60 % 60;
    const qint64 seconds = totalSeconds % 60;
    if (hours != 0)
        return QStringLiteral("%1h %2m %3s").arg(hours).arg(minutes).arg(seconds);
    if (minutes != 0)
        return QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
    return QStringLiteral("%1s").arg(seconds);
}

// Lateness is resolved against now() at this call, so a LATE hop's elapsed time only advances on
// the next setGroup.
void GroupPunctualityTileState::setGroup(const Group &group) {
    auto rows = _compute(group, now()).rows;
    if (rows.size() == m_rows.size()) {
        // Same number of rows: change them in place, so the rows (and a page scrolled past
        // them) stay where they are.
        m_rows = std::move(rows);
        // dataChanged without roles marks every role of every row, since ranks and contents can
        // move between positions.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        // A different row count needs a full reset, which views treat as a new list.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // Emitted in both branches so that isEmpty is read again.
    emit rowsChanged();
}

void GroupPunctualityTileState::setCurrentUserUid(const QString &uid) {
    if (m_currentUserUid == uid)
        return;
    m_currentUserUid = uid;
    emit currentUserUidChanged();
    // Only the roles that depend on the uid are announced again; the rows and their histories stay
    // as they are.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1),
                         {IsCurrentUserRole, BorderWidthRole, BorderColorRole});
}

void GroupPunctualityTileState::setHorizontalPadding(qreal padding) {
    // qFuzzyCompare is relative, so a change that is tiny next to the value counts as none and
    // emits nothing.
    if (qFuzzyCompare(m_horizontalPadding, padding))
        return;
    m_horizontalPadding = padding;
    emit horizontalPaddingChanged();
}

void GroupPunctualityTileState::setReducedMotion(bool reduced) {
    if (m_reducedMotion == reduced)
        return;
    m_reducedMotion = reduced;
    // reducedMotionChanged is also the notify signal of the four duration properties, so they are
    // all read again together.
    emit reducedMotionChanged();
}

void GroupPunctualityTileState::toggleExpanded(qint64 groupUserId) {
    // QSet::remove reports whether the id was present, so one call both collapses a row and
    // detects when it must expand. The id is toggled even when no row holds it, and only a
    // matching row gets an ExpandedRole change.
    if (!m_expanded.remove(groupUserId))
        m_expanded.insert(groupUserId);
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].groupUserId == groupUserId)
            emit dataChanged(index(i), index(i), {ExpandedRole});
}

int GroupPunctualityTileState::rowCount(const QModelIndex &parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariantMap GroupPunctualityTileState::historyEntryMap(const PunctualityHistoryEntry &entry) const {
    // A fixed US English locale keeps the weekday and month names and the AM/PM marker in English
    // whatever the system locale is.
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    QColor tint = pointsColor(entry.points);
    tint.setAlphaF(0.14f);
    QVariantMap map{
        {QStringLiteral("agenda"), entry.agenda},
        {QStringLiteral("timeText"), us.toString(entry.time, QStringLiteral("ddd, MMM d, 'at' h:mm AP"))},
        {QStringLiteral("pointsText"), _formatPoints(entry.points) + QStringLiteral(" pts")},
        {QStringLiteral("pointsColor"), pointsColor(entry.points)},
        {QStringLiteral("pointsTint"), tint},
        {QStringLiteral("isNoShow"), entry.status.toUpper() == kNoShow},
    };
    // The penalty keys are added only when hasPenalty is true; the text rounds the share to whole
    // percent, so 0.456 reads as 46%.
    const auto penalty = _latePenaltyBreakdown(entry);
    map.insert(QStringLiteral("hasPenalty"), penalty.has_value());
    if (penalty) {
        const QString window = _formatDuration(fromMilliseconds(kPenaltyWindowMs));
        map.insert(QStringLiteral("penaltyFraction"), penalty->fraction);
        map.insert(QStringLiteral("penaltyWindowText"), window);
        map.insert(QStringLiteral("penaltyText"), QStringLiteral("%1% of the %2 penalty window was used.")
                                                      .arg(std::lround(100 * penalty->fraction))
                                                      .arg(window));
    }
    return map;
}

QVariant GroupPunctualityTileState::data(const QModelIndex &index, int role) const {
    // Rejects indices from other models, child indices and out-of-range rows before m_rows is
    // indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PunctualityRow &row = m_rows[index.row()];
    // An empty current uid never marks a row, so rows with an empty uid don't match while no user
    // is set.
    const bool isCurrentUser = !m_currentUserUid.isEmpty() && row.uid == m_currentUserUid;
    switch (role) {
    case RankRole:
        // Ranks are positions after sorting, so tied totals still get distinct, consecutive ranks.
        return index.row() + 1;
    case GroupUserIdRole:
        return row.groupUserId;
    case UidRole:
        return row.uid;
    case NameRole:
        return row.name;
    case PictureRole:
        return row.picture ? QVariant(*row.picture) : QVariant();
    case TotalTextRole:
        return QStringLiteral("%1 pts").arg(row.total);
    case ScoredHopsTextRole:
        return row.history.size() == 1 ? QStringLiteral("1 scored hop")
                                       : QStringLiteral("%1 scored hops").arg(row.history.size());
    case IsCurrentUserRole:
        return isCurrentUser;
    case BorderWidthRole:
        return isCurrentUser ? 1.5 : 1.0;
    case BorderColorRole: {
        QColor color(Qt::white);
        color.setAlphaF(isCurrentUser ? 0.92f : 0.08f);
        return color;
    }
    case ExpandedRole:
        return m_expanded.contains(row.groupUserId);
    case HistoryRole: {
        // The maps are built anew on every read; nothing is cached.
        QVariantList history;
        for (const auto &entry : row.history)
            history.append(historyEntryMap(entry));
        return history;
    }
    case HistoryScrollsRole:
        return row.history.size() >= kScrollingHistoryFrom;
    default:
        return {};
    }
}

// The names QML delegates use to read each role.
QHash<int, QByteArray> GroupPunctualityTileState::roleNames() const {
    return {
        {RankRole, "rank"},
        {GroupUserIdRole, "groupUserId"},
        {UidRole, "uid"},
        {NameRole, "name"},
        {PictureRole, "picture"},
        {TotalTextRole, "totalText"},
        {ScoredHopsTextRole, "scoredHopsText"},
        {IsCurrentUserRole, "isCurrentUser"},
        {BorderWidthRole, "borderWidth"},
        {BorderColorRole, "borderColor"},
        {ExpandedRole, "expanded"},
        {HistoryRole, "history"},
        {HistoryScrollsRole, "historyScrolls"},
    };
}

} // namespace zelvora
