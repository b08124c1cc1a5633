/*
 * Counts a group's hops that have an actual time per local day and serves them as a list model,
 * one row per month from the earliest hop's month to the later of the current month and the latest
 * hop's month. setGroup rebuilds the counts, the range and the visible month; data builds each
 * month's Monday-first day grid on request, shaded by each day's share of that month's busiest
 * day. Once the view reports calendarCreated, the arrows only request pages, and the view's
 * reportPageChanged moves the visible month.
 */
#include "stats/groupcalendarheatmaptilestate.h"

#include "clock.h"
#include "core/theme.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <optional>

namespace zelvora {

namespace {

QColor white(float opacity) {
    QColor color(Qt::white);
    color.setAlphaF(opacity);
    return color;
}

QColor canvas(float opacity) {
    QColor color = Theme::background();
    color.setAlphaF(opacity);
    return color;
}

// A fixed US English locale, so month and weekday names ignore the system language.
const QLocale &usEnglish() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// Calendar months between two dates, ignoring days: 2025-11 to 2026-02 gives 1 × 12 + 2 − 11 = 3.
int monthsBetween(QDate from, QDate to) {
    return (to.year() - from.year()) * 12 + to.month() - from.month();
}

} // namespace

GroupCalendarHeatmapTileState::GroupCalendarHeatmapTileState(QObject *parent)
    : QAbstractListModel(parent) {}

GroupCalendarHeatmapTileState::~GroupCalendarHeatmapTileState() = default;

void GroupCalendarHeatmapTileState::setClock(const platform::Clock *clock) {
    m_clock = clock;
}

QDate GroupCalendarHeatmapTileState::localDate(Instant t) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, m_zone).date();
}

// First of the month, one month on, one day back: February 2024 ends on the 29th.
QDate GroupCalendarHeatmapTileState::_monthEnd(QDate month) {
    return QDate(month.year(), month.month(), 1).addMonths(1).addDays(-1);
}

QDate GroupCalendarHeatmapTileState::_clampMonth(QDate month, QDate minimum, QDate maximum) {
    if (month < minimum)
        return minimum;
    if (month > maximum)
        return maximum;
    return month;
}

GroupCalendarHeatmapTileState::CalendarMetrics
GroupCalendarHeatmapTileState::_buildMetrics(const Group &group, const QTimeZone &zone) {
    CalendarMetrics metrics;
    if (group.hopSessions) {
        for (const auto &session : *group.hopSessions) {
            if (!session.actualTime)
                continue;
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(session.actualTime->time_since_epoch());
            const QDate day = QDateTime::fromMSecsSinceEpoch(ms.count(), zone).date();
            // operator[] creates missing entries at zero; a hop on 2026-03-14 counts under key
            // 202603, day 14.
            ++metrics.countsPerDay[_monthKey(day)][day.day()];
        }
    }
    for (auto month = metrics.countsPerDay.cbegin(); month != metrics.countsPerDay.cend(); ++month) {
        int busiest = 0;
        int total = 0;
        for (const int count : month.value()) {
            busiest = std::max(busiest, count);
            total += count;
        }
        metrics.busiestDay.insert(month.key(), busiest);
        metrics.monthTotal.insert(month.key(), total);
    }
    return metrics;
}

// Falls back to a system clock when none was set; the zone is re-read on every call.
void GroupCalendarHeatmapTileState::setGroup(const Group &group) {
    static const platform::SystemClock systemClock;
    m_zone = QTimeZone::systemTimeZone();
    m_today = localDate((m_clock ? m_clock : &systemClock)->now());
    m_metrics = _buildMetrics(group, m_zone);

    std::optional<QDate> earliest;
    std::optional<QDate> latest;
    if (group.hopSessions) {
        for (const auto &session : *group.hopSessions) {
            if (!session.actualTime)
                continue;
            const QDate month = _monthStart(localDate(*session.actualTime));
            earliest = earliest ? std::min(*earliest, month) : month;
            latest = latest ? std::max(*latest, month) : month;
        }
    }
    const QDate currentMonth = _monthStart(m_today);

    // The range always reaches the current month and, with no hops, is just that month. Example:
    // hops in 2025-11 and 2026-01 with today in 2026-03 give 2025-11 to 2026-03, five rows.
    const QDate maximum = latest ? std::max(currentMonth, *latest) : currentMonth;
    const QDate minimum = earliest ? *earliest : maximum;
    // The first build opens the current month; later builds keep the visible one in range.
    const QDate visible =
        _clampMonth(_visibleMonth.isValid() ? _visibleMonth : currentMonth, minimum, maximum);

    // An unchanged range keeps every row's month, so refreshing the cells with dataChanged is
    // enough and no reset is needed.
    if (minimum == _minimumMonth && maximum == _maximumMonth && visible == _visibleMonth) {
        // The same months: only their counts may differ.
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1));
        emit visibleMonthChanged(); // the month's total may differ
        return;
    }
    // Rows are month offsets from _minimumMonth, so a changed range shifts every row and needs a
    // reset.
    beginResetModel();
    _minimumMonth = minimum;
    _maximumMonth = maximum;
    _visibleMonth = visible;
    endResetModel();
    emit visibleMonthChanged();
}

void GroupCalendarHeatmapTileState::setTileWidth(qreal width) {
    if (qFuzzyCompare(m_tileWidth, width))
        return;
    m_tileWidth = width;
    emit tileWidthChanged();
}

void GroupCalendarHeatmapTileState::setVisibleMonth(QDate month) {
    if (month == _visibleMonth)
        return;
    _visibleMonth = month;
    emit visibleMonthChanged();
}

// Ignores a zero step and the state before any group. The target is clamped first, so an arrow at
// either end does nothing. Before calendarCreated the month changes at once; after it, only one
// page in delta's direction is requested, whatever delta's size.
void GroupCalendarHeatmapTileState::_changeMonth(int delta) {
    if (delta == 0 || !_visibleMonth.isValid())
        return;
    const QDate target =
        _clampMonth(_monthStart(_visibleMonth).addMonths(delta), _minimumMonth, _maximumMonth);
    if (target == _visibleMonth)
        return;
    if (!m_calendarKnown)
        setVisibleMonth(target);
    else
        emit pageRequested(visiblePage() + (delta < 0 ? -1 : 1));
}

void GroupCalendarHeatmapTileState::calendarCreated() {
    m_calendarKnown = true;
}

// Page n is n months after the first month, clamped into the range; ignored before any group.
void GroupCalendarHeatmapTileState::reportPageChanged(int page) {
    if (!_minimumMonth.isValid())
        return;
    setVisibleMonth(_clampMonth(_minimumMonth.addMonths(page), _minimumMonth, _maximumMonth));
}

int GroupCalendarHeatmapTileState::visiblePage() const {
    return _visibleMonth.isValid() ? monthsBetween(_minimumMonth, _visibleMonth) : 0;
}

QString GroupCalendarHeatmapTileState::visibleMonthTitle() const {
    return usEnglish().toString(_visibleMonth, QStringLiteral("MMMM yyyy"));
}

QString GroupCalendarHeatmapTileState::monthTotalText() const {
    const int total = m_metrics.monthTotal.value(_monthKey(_visibleMonth));
    if (total == 0)
        return QStringLiteral("No confirmed hops");
    return total == 1 ? QStringLiteral("1 confirmed hop") : QStringLiteral("%1 confirmed hops").arg(total);
}

// Qt::Monday is 1 and Qt::Sunday 7, so the labels run Monday first, like the grid.
QStringList GroupCalendarHeatmapTileState::weekdayLabels() {
    QStringList labels;
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        labels.append(usEnglish().dayName(day, QLocale::ShortFormat));
    return labels;
}

// The empty-day colour, then four whites spanning the 0.12 to 0.42 alpha range that cellsOf uses
// for days with hops.
QVariantList GroupCalendarHeatmapTileState::legendColors() {
    return {canvas(0.65f), white(0.14f), white(0.22f), white(0.30f), white(0.42f)};
}

qreal GroupCalendarHeatmapTileState::calendarWidth(qreal availableWidth, qreal screenWidth) const {
    return std::min({availableWidth, m_tileWidth, 0.925 * screenWidth});
}

// 350 wide gives 50; 250 gives about 35.7, raised to 42.
qreal GroupCalendarHeatmapTileState::rowHeight(qreal width) {
    return std::clamp(width / 7, 42.0, 76.0);
}

qreal GroupCalendarHeatmapTileState::weekdayRowHeight(qreal width) {
    return std::clamp(0.42 * width / 7, 18.0, 26.0);
}

qreal GroupCalendarHeatmapTileState::daySide(qreal cellWidth, qreal cellHeight) {
    return std::max(0.0, std::min(cellWidth - 3, cellHeight - 4));
}

// Blank days before the 1st plus the month's days, rounded up to whole weeks: a 31-day month
// starting on Sunday gives (6 + 31 + 6) / 7 = 6 rows, a 28-day one starting on Monday (0 + 28 + 6)
// / 7 = 4.
int GroupCalendarHeatmapTileState::weekRowsOf(QDate month) {
    return (month.dayOfWeek() - Qt::Monday + _monthEnd(month).day() + 6) / 7;
}

// Cells outside the month carry only day 0. A day's fill alpha is 0.12 + 0.3 × its count over the
// month's busiest count, so the busiest day gets 0.42 and one with half as many 0.27.
QVariantList GroupCalendarHeatmapTileState::cellsOf(QDate month) const {
    const int key = _monthKey(month);
    const QHash<int, int> counts = m_metrics.countsPerDay.value(key);
    const int busiest = m_metrics.busiestDay.value(key);
    const int leading = month.dayOfWeek() - Qt::Monday;
    const int days = _monthEnd(month).day();
    const int weekRows = weekRowsOf(month);

    QVariantList cells;
    for (int i = 0; i < weekRows * 7; ++i) {
        // A month starting on Wednesday has two leading blanks: cell 0 is day −1, cell 2 is day 1.
        const int day = i - leading + 1;
        if (day < 1 || day > days) {
            cells.append(QVariantMap{{QStringLiteral("day"), 0}});
            continue;
        }
        const int count = counts.value(day);
        const bool isToday = QDate(month.year(), month.month(), day) == m_today;
        const double intensity = busiest == 0 ? 0.0 : double(count) / busiest;
        cells.append(QVariantMap{
            {QStringLiteral("day"), day},
            {QStringLiteral("count"), count},
            {QStringLiteral("countText"), count > 0 ? QString::number(count) : QString()},
            {QStringLiteral("isToday"), isToday},
            {QStringLiteral("fillColor"), count > 0 ? white(float(0.12 + 0.3 * intensity)) : canvas(0.65f)},
            {QStringLiteral("borderColor"), white(isToday ? 0.9f : 0.12f)},
            {QStringLiteral("dayNumberColor"), white(count > 0 ? 0.95f : 0.6f)},
        });
    }
    return cells;
}

// Months from the first to the last inclusive; none before the first group.
int GroupCalendarHeatmapTileState::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() || !_minimumMonth.isValid())
        return 0;
    return monthsBetween(_minimumMonth, _maximumMonth) + 1;
}

// Row n is the month n months after the first; its cells are built on each request.
QVariant GroupCalendarHeatmapTileState::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QDate month = _minimumMonth.addMonths(index.row());
    switch (role) {
    case MonthRole:
        return month;
    case TitleRole:
        return usEnglish().toString(month, QStringLiteral("MMMM yyyy"));
    case WeekRowsRole:
        return weekRowsOf(month);
    case CellsRole:
        return cellsOf(month);
    default:
        return {};
    }
}

QHash<int, QByteArray> GroupCalendarHeatmapTileState::roleNames() const {
    return {{MonthRole, "month"}, {TitleRole, "title"}, {WeekRowsRole, "weekRows"}, {CellsRole, "cells"}};
}

} // namespace zelvora
