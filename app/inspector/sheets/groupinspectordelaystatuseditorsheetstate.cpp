/*
 * Keeps the delay editor's choice valid as the clock moves. The constructor samples the clock and
 * derives three things from the initial delay: the direction, the wheel minutes and the exact
 * time. A one-second timer then re-samples the clock and re-clamps the choice. Two representations
 * coexist. m_selectedMinutes is an unsigned five-minute step whose sign comes from m_isEarly.
 * m_selectedTime is an instant. m_useExactTime picks which one _currentDelay reads, and switching
 * modes converts one into the other. Every public action is ignored once _close has run. Each
 * closing path checks m_closed first, so closed is emitted only once.
 */
#include "inspector/sheets/groupinspectordelaystatuseditorsheetstate.h"

#include "clock.h"
#include "core/wallclock.h"

#include <cstdlib>

namespace zelvora {

using namespace std::chrono;

namespace {

// Both helpers truncate toward zero, so -90 s gives -1 minute and 90 s gives 1.
qint64 wholeMinutes(Duration d) {
    return duration_cast<minutes>(d).count();
}
qint64 wholeSeconds(Duration d) {
    return duration_cast<seconds>(d).count();
}

/// The option nearest to `m`, scanning upwards and keeping the earlier one on equal distance.
int nearestOf(qint64 m, const QList<int> &options) {
    // options must not be empty, since first() is read unchecked. The strict < keeps the earlier
    // option on equal distance. Example: m = 13 over 0, 5, 10, 15, … settles on 15 (distance 2,
    // against 3 for 10).
    int best = options.first();
    for (int option : options) {
        if (std::abs(option - m) < std::abs(best - m))
            best = option;
    }
    return best;
}

} // namespace

GroupInspectorDelayStatusEditorSheetState::GroupInspectorDelayStatusEditorSheetState(
    Inputs inputs, const platform::Clock *clock, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_clock(clock) {
    // The clock is sampled first because the early test, the available options and the exact-time
    // minimum all read m_now.
    m_now = m_clock->now();
    const Duration initial = m_inputs.initialDelay.value_or(Duration::zero());
    // A negative initial delay stays early only while early is still selectable. Otherwise its
    // magnitude is treated as late.
    m_isEarly = initial < Duration::zero() && _canSelectEarlyAt(m_now);
    // The magnitude is rounded to a step and then pulled into the current options. Example:
    // initial -13 min with the hop 40 min away gives 15 early, which lies inside the early options
    // 0–40.
    m_selectedMinutes = _coercedSelectedMinutes(_nearestFiveMinuteOption(std::abs(wholeMinutes(initial))),
                                                _availableMinuteOptions());
    m_selectedTime = _coercedExactTime(m_inputs.hopTime + _delayFromSelectedMinutes(), m_isEarly);
    // indexOf gives -1 when the selection is not among the options; max turns that into 0.
    m_initialWheelIndex = std::max<int>(0, int(_availableMinuteOptions().indexOf(m_selectedMinutes)));

    // The timer is started only after every field is set, because _refresh reads them all.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &GroupInspectorDelayStatusEditorSheetState::_refresh);
    m_timer.start();
}

const QList<int> &GroupInspectorDelayStatusEditorSheetState::_delayMinuteOptions() {
    // Built once: 0, 5, …, 115, which is 24 entries.
    static const QList<int> options = [] {
        QList<int> list;
        for (int m = 0; m <= kMaxMinutes; m += 5)
            list.append(m);
        return list;
    }();
    return options;
}

int GroupInspectorDelayStatusEditorSheetState::_ceilToFiveMinutes(Duration d) {
    if (d <= Duration::zero())
        return 0;
    // Rounds up to a whole step, capped at 115. Example: 421 s → (421 + 299) / 300 = 2 → 10
    // minutes. Zero and negative durations give 0.
    return int(std::min<qint64>((wholeSeconds(d) + 299) / 300 * 5, kMaxMinutes));
}

int GroupInspectorDelayStatusEditorSheetState::_floorToFiveMinutes(Duration d) {
    if (d <= Duration::zero())
        return 0;
    // The truncating counterpart: 421 s → 1 → 5 minutes. Anything under 300 s gives 0.
    return int(std::min<qint64>(wholeSeconds(d) / 300 * 5, kMaxMinutes));
}

Instant GroupInspectorDelayStatusEditorSheetState::_roundUpToFiveMinuteBoundary(Instant t) const {
    const Instant cut = WallClock::truncateToMinute(t, m_zone);
    const int minute = WallClock::minuteOfHour(t, m_zone);
    // t is kept only when it sits exactly on a five-minute mark. Examples: 19:42:30 → 19:45;
    // 19:45:00 stays; 19:45:10 → 19:50.
    if (minute % 5 == 0 && cut == t)
        return t;
    return cut + minutes(5 - minute % 5);
}

bool GroupInspectorDelayStatusEditorSheetState::_canSelectEarlyAt(Instant t) const {
    // Early needs at least one whole step before the hop. With 4 min 59 s left the floor is 0, so
    // early is refused.
    return m_inputs.hopTime > t && _floorToFiveMinutes(m_inputs.hopTime - t) > 0;
}

QList<int> GroupInspectorDelayStatusEditorSheetState::_availableMinuteOptionsFor(bool early,
                                                                                 Instant now) const {
    QList<int> options;
    if (early) {
        // Early runs from 0 up to the whole steps left before the hop. With 23 minutes left this
        // gives 0–20.
        const int latest = _floorToFiveMinutes(m_inputs.hopTime - now);
        for (int option : _delayMinuteOptions()) {
            if (option <= latest)
                options.append(option);
        }
    } else {
        // Late runs from the first step not already past. 7 minutes after the hop gives 10–115.
        // Before the hop the ceiling is 0, so all 24 options are offered. The cap keeps 115 in the
        // list even later on.
        const int earliest = _ceilToFiveMinutes(now - m_inputs.hopTime);
        for (int option : _delayMinuteOptions()) {
            if (option >= earliest)
                options.append(option);
        }
    }
    return options;
}

int GroupInspectorDelayStatusEditorSheetState::_nearestFiveMinuteOption(qint64 minutes) {
    // Anything under one minute, zero included, maps to 0 (on time).
    if (minutes < 1)
        return 0;
    return nearestOf(minutes, _delayMinuteOptions());
}

int GroupInspectorDelayStatusEditorSheetState::_coercedSelectedMinutes(int minutes,
                                                                       const QList<int> &options) {
    // With no options the value passes through unchanged. Otherwise it is clamped to the list's
    // ends and snapped to the nearest entry between them.
    if (options.isEmpty())
        return minutes;
    if (minutes <= options.first())
        return options.first();
    if (minutes >= options.last())
        return options.last();
    return nearestOf(minutes, options);
}

Instant GroupInspectorDelayStatusEditorSheetState::_minimumExactTimeFor(bool early) const {
    // Early arrivals may start 115 minutes before the hop, and late ones at the hop. Neither may
    // start before the next five-minute mark from now. Example: hop 20:00, now 19:42:30, early →
    // later of 18:05 and 19:45 = 19:45.
    const Instant base = early ? m_inputs.hopTime - minutes(kMaxMinutes) : m_inputs.hopTime;
    return _laterDateTime(base, _roundUpToFiveMinuteBoundary(m_now));
}

Instant GroupInspectorDelayStatusEditorSheetState::_maximumExactTimeFor(bool early) const {
    // Early ends at the hop itself; late ends 115 minutes after it.
    return early ? m_inputs.hopTime : m_inputs.hopTime + minutes(kMaxMinutes);
}

Instant GroupInspectorDelayStatusEditorSheetState::_coercedExactTime(Instant t, bool early) const {
    const Instant cut = WallClock::truncateToMinute(t, m_zone);
    const Instant minimum = _minimumExactTimeFor(early);
    const Instant maximum = _maximumExactTimeFor(early);
    // When the window is empty, because the next five-minute mark is already past the maximum, the
    // minimum is returned. _hasExactTimeRange is then false and _canSave refuses.
    if (minimum > maximum || cut < minimum)
        return minimum;
    if (cut > maximum)
        return maximum;
    return cut;
}

Duration GroupInspectorDelayStatusEditorSheetState::_delayFromSelectedMinutes() const {
    const Duration d = minutes(m_selectedMinutes);
    // The wheel holds a magnitude only; m_isEarly makes the delay negative.
    return m_isEarly ? -d : d;
}

Duration GroupInspectorDelayStatusEditorSheetState::_currentDelay() const {
    // Exact mode measures from the picked instant, so it can hold any whole minute. _canSave is
    // what demands a multiple of five.
    return m_useExactTime ? m_selectedTime - m_inputs.hopTime : _delayFromSelectedMinutes();
}

QString GroupInspectorDelayStatusEditorSheetState::_formatDelayLabel(Duration d) {
    const qint64 m = wholeMinutes(d);
    // Minutes are truncated toward zero, so anything under a minute either way reads "On time".
    // Examples: -65 min → "1 h 5 min early"; 60 → "1 h late"; 5 → "5 min late".
    if (m == 0)
        return QStringLiteral("On time");
    const qint64 h = std::abs(m) / 60;
    const qint64 r = std::abs(m) % 60;
    QStringList parts;
    if (h > 0)
        parts.append(QStringLiteral("%1 h").arg(h));
    if (r > 0 || h == 0)
        parts.append(QStringLiteral("%1 min").arg(r));
    return parts.join(QLatin1Char(' ')) +
           (d < Duration::zero() ? QStringLiteral(" early") : QStringLiteral(" late"));
}

QString GroupInspectorDelayStatusEditorSheetState::_wheelLabel(int minutes) {
    if (minutes == 0)
        return QStringLiteral("On time");
    // The minutes are positive, so only the " late" suffix can appear, and it is stripped. Wheel
    // rows show no direction.
    return _formatDelayLabel(std::chrono::minutes(minutes)).remove(QStringLiteral(" late"));
}

bool GroupInspectorDelayStatusEditorSheetState::_canSave() const {
    // Refused when the current mode offers nothing to choose.
    if (m_useExactTime ? !_hasExactTimeRange() : _availableMinuteOptions().isEmpty())
        return false;
    // m_now is the last sample, so an arrival the clock has since overtaken becomes unsavable on
    // the next tick.
    if (_arrivalTime() < m_now)
        return false;
    const qint64 m = wholeMinutes(_currentDelay());
    // The delay must stay within ±115 minutes and fall on a five-minute step.
    if (m < -kMaxMinutes || m > kMaxMinutes || m % 5 != 0)
        return false;
    // A zero delay can be saved only when updating an existing status.
    return m_inputs.initialDelay.has_value() || m != 0;
}

void GroupInspectorDelayStatusEditorSheetState::_refresh() {
    // Ticks after closing change nothing.
    if (m_closed)
        return;
    m_now = m_clock->now();
    // Once early is no longer selectable the choice flips to late. The clamp below then moves it
    // into the late options.
    if (m_isEarly && !_canSelectEarlyAt(m_now))
        m_isEarly = false;
    if (m_useExactTime)
        m_selectedTime = _coercedExactTime(m_selectedTime, m_isEarly);
    else
        m_selectedMinutes = _coercedSelectedMinutes(m_selectedMinutes, _availableMinuteOptions());
    // changed is emitted before the wheel move, so the labels are already updated when the scroll
    // request arrives. On a tick the move is unanimated.
    emit changed();
    if (!m_useExactTime)
        _moveDelayControllerToSelection(false);
}

void GroupInspectorDelayStatusEditorSheetState::_moveDelayControllerToSelection(bool animated) {
    // The index is taken in the list the view shows now. Nothing is emitted when the selection is
    // not in it.
    const qsizetype index = _availableMinuteOptions().indexOf(m_selectedMinutes);
    if (index >= 0)
        emit moveWheelRequested(int(index), animated);
}

void GroupInspectorDelayStatusEditorSheetState::setEarly(bool early) {
    // Ignored when closed, when unchanged, or when asking for early with less than one step left.
    if (m_closed || early == m_isEarly || (early && !_canSelectEarlyAt(m_now)))
        return;
    m_isEarly = early;
    if (m_useExactTime) {
        // Time mode mirrors the pick across the hop, then clamps it. Example: hop 20:00 and 20:20
        // late becomes 19:40 early.
        const Duration offset = abs(m_selectedTime - m_inputs.hopTime);
        m_selectedTime =
            _coercedExactTime(early ? m_inputs.hopTime - offset : m_inputs.hopTime + offset, early);
    } else {
        // The wheel keeps its magnitude, clamped into the new direction's options. Example: 40
        // late switching to early with 23 minutes left becomes 20.
        m_selectedMinutes =
            _coercedSelectedMinutes(m_selectedMinutes, _availableMinuteOptionsFor(early, m_now));
    }
    emit changed();
    if (!m_useExactTime)
        _moveDelayControllerToSelection(true);
}

void GroupInspectorDelayStatusEditorSheetState::setUseExactTime(bool useExactTime) {
    if (m_closed || useExactTime == m_useExactTime)
        return;
    m_useExactTime = useExactTime;
    if (useExactTime) {
        // Entering Time mode seeds the exact time from the wheel's arrival. The wheel does not
        // need to move.
        m_selectedTime = _coercedExactTime(m_inputs.hopTime + _delayFromSelectedMinutes(), m_isEarly);
        emit changed();
        return;
    }
    // Going back to the wheel, the sign of the exact offset picks the direction, and early only
    // while it is selectable. Example: 19:47 against a 20:00 hop is -13 min, which becomes 15
    // early.
    const Duration diff = m_selectedTime - m_inputs.hopTime;
    m_isEarly = diff < Duration::zero() && _canSelectEarlyAt(m_now);
    m_selectedMinutes = _coercedSelectedMinutes(_nearestFiveMinuteOption(std::abs(wholeMinutes(diff))),
                                                _availableMinuteOptions());
    emit changed();
    _moveDelayControllerToSelection(true);
}

void GroupInspectorDelayStatusEditorSheetState::selectMinuteIndex(int index) {
    const QList<int> options = _availableMinuteOptions();
    // The index refers to the options shown now; an out-of-range index is dropped.
    if (m_closed || index < 0 || index >= options.size())
        return;
    m_selectedMinutes = options.at(index);
    emit changed();
}

void GroupInspectorDelayStatusEditorSheetState::pickTime(const QDateTime &picked) {
    if (m_closed || !picked.isValid())
        return;
    // The local pick becomes an instant, cut to the minute and clamped, so a pick outside the
    // window lands on its edge.
    m_selectedTime = _coercedExactTime(WallClock::fromDateTime(picked), m_isEarly);
    emit changed();
}

void GroupInspectorDelayStatusEditorSheetState::save() {
    // _canSave is checked again here, so a stale canSave binding in the view cannot close the
    // sheet with an invalid delay.
    if (m_closed || !_canSave())
        return;
    GroupInspectorDelayStatusSelection selection;
    selection.delay = _currentDelay();
    _close(selection);
}

void GroupInspectorDelayStatusEditorSheetState::chooseCopyOption(int index) {
    if (m_closed || index < 0 || index >= m_inputs.copyOptions.size())
        return;
    // A copy option closes with its prepared selection as it stands, without the checks that save
    // applies.
    _close(m_inputs.copyOptions.at(index).selection);
}

void GroupInspectorDelayStatusEditorSheetState::cancel() {
    // A cancel leaves m_result empty, which is how result() tells it apart from a save.
    if (!m_closed)
        _close(std::nullopt);
}

void GroupInspectorDelayStatusEditorSheetState::_close(
    std::optional<GroupInspectorDelayStatusSelection> result) {
    // m_closed is set before closed is emitted, so handlers see the sheet as already closed.
    m_closed = true;
    m_timer.stop();
    m_result = std::move(result);
    emit closed();
}

QString GroupInspectorDelayStatusEditorSheetState::arrivalTimeText() const {
    // Shows the active mode's arrival even when that arrival cannot be saved.
    return WallClock::shortTime(_arrivalTime(), m_zone);
}

QString GroupInspectorDelayStatusEditorSheetState::delayLabel() const {
    return _formatDelayLabel(_currentDelay());
}

QString GroupInspectorDelayStatusEditorSheetState::hopTimeChipText() const {
    // The hop time never changes, so this text is fixed. The current-time chip follows m_now on
    // each tick.
    return QStringLiteral("Zelvora ") + WallClock::shortTime(m_inputs.hopTime, m_zone);
}

QString GroupInspectorDelayStatusEditorSheetState::currentTimeChipText() const {
    return QStringLiteral("Current ") + WallClock::shortTime(m_now, m_zone);
}

QStringList GroupInspectorDelayStatusEditorSheetState::minuteOptionLabels() const {
    QStringList labels;
    for (int option : _availableMinuteOptions())
        labels.append(_wheelLabel(option));
    return labels;
}

bool GroupInspectorDelayStatusEditorSheetState::hasExactTimeRange() const {
    return _hasExactTimeRange();
}

QDateTime GroupInspectorDelayStatusEditorSheetState::minimumExactTime() const {
    // The bounds follow the current direction and m_now. When the range is empty the minimum lies
    // after the maximum.
    return WallClock::toLocal(_minimumExactTimeFor(m_isEarly), m_zone);
}

QDateTime GroupInspectorDelayStatusEditorSheetState::maximumExactTime() const {
    return WallClock::toLocal(_maximumExactTimeFor(m_isEarly), m_zone);
}

QDateTime GroupInspectorDelayStatusEditorSheetState::selectedTime() const {
    return WallClock::toLocal(m_selectedTime, m_zone);
}

QString GroupInspectorDelayStatusEditorSheetState::emptyText() const {
    // This is the same emptiness test as the first check in _canSave.
    const bool empty = m_useExactTime ? !_hasExactTimeRange() : _availableMinuteOptions().isEmpty();
    return empty ? QStringLiteral("No valid delay status remains") : QString();
}

QString GroupInspectorDelayStatusEditorSheetState::saveLabel() const {
    return m_inputs.initialDelay ? QStringLiteral("Update Status") : QStringLiteral("Set Status");
}

QVariantList GroupInspectorDelayStatusEditorSheetState::copyOptionRows() const {
    QVariantList rows;
    for (const GroupInspectorDelayStatusCopyOption &option : m_inputs.copyOptions)
        rows.append(QVariant::fromValue(GroupInspectorDelayStatusCopyOptionRow::of(option)));
    return rows;
}

QDateTime GroupInspectorDelayStatusEditorSheetState::hopTime() const {
    return WallClock::toLocal(m_inputs.hopTime, m_zone);
}

} // namespace zelvora
