// The delay status editor's choices under a controlled clock in Europe/Prague: rounding to five
// minutes, the options and the exact-time window it offers, how it coerces a choice into them,
// when it may save, its labels, and the flips between Late/Early and Minutes/Time, also across
// midnight and the clock changes.

#include "clock.h"
#include "inspector/sheets/groupinspectordelaystatuseditorsheetstate.h"
#include "rulesfixtures.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zelvora;
using namespace rulesfixtures;
using Sheet = zelvora::GroupInspectorDelayStatusEditorSheetState;

// Instant and Duration must be registered as metatypes before they can serve as QTest data columns
// and be read back with QFETCH.
Q_DECLARE_METATYPE(zelvora::Instant)
Q_DECLARE_METATYPE(zelvora::Duration)

namespace zelvora {

/// Reaches the editor's private algorithms from the tests.
class DelayStatusEditorProbe {
public:
    // Both return whole minutes. The rows below show negative input and anything under a whole
    // second giving 0, and results capped at 115.
    static int ceil5(Duration d) { return Sheet::_ceilToFiveMinutes(d); }
    static int floor5(Duration d) { return Sheet::_floorToFiveMinutes(d); }
    // Takes the sheet because rounding is done on the wall clock of the system zone, not on raw
    // UTC.
    static Instant roundUp(const Sheet &s, Instant t) { return s._roundUpToFiveMinuteBoundary(t); }
    static QString label(Duration d) { return Sheet::_formatDelayLabel(d); }
    static QList<int> options(const Sheet &s, bool early) {
        // Options are computed at the sheet's own m_now, the instant it last read from its clock.
        return s._availableMinuteOptionsFor(early, s.m_now);
    }
    static int selectedMinutes(const Sheet &s) { return s.m_selectedMinutes; }
    static Duration currentDelay(const Sheet &s) { return s._currentDelay(); }
    static Instant minimumExact(const Sheet &s, bool early) { return s._minimumExactTimeFor(early); }
    static Instant maximumExact(const Sheet &s, bool early) { return s._maximumExactTimeFor(early); }
    // Re-reads the clock and recomputes the sheet's state, as the sheet's own periodic update
    // does.
    static void refresh(Sheet &s) { s._refresh(); }
};

} // namespace zelvora

namespace {

using Probe = DelayStatusEditorProbe;

// The clock is passed by pointer, so it must outlive the returned sheet. The last input field is
// left empty.
std::unique_ptr<Sheet> openSheet(const platform::ManualClock &clock, Instant hopTime,
                                 std::optional<Duration> initialDelay = std::nullopt,
                                 QList<GroupInspectorDelayStatusCopyOption> copyOptions = {}) {
    return std::make_unique<Sheet>(Sheet::Inputs{initialDelay, hopTime, std::move(copyOptions), std::nullopt},
                                   &clock);
}

/// "0..30 (7)": the first and last option and how many there are.
QString span(const QList<int> &options) {
    // An empty list is shown as "none" so a failing comparison still reads clearly.
    if (options.isEmpty())
        return QStringLiteral("none");
    return QStringLiteral("%1..%2 (%3)").arg(options.first()).arg(options.last()).arg(options.size());
}

// An invalid QVariant stands for an editor opened with no stored delay status.
std::optional<Duration> optSeconds(const QVariant &v) {
    return v.isValid() ? std::optional<Duration>(seconds(v.toInt())) : std::nullopt;
}

} // namespace

class TestDelayStatusEditor : public QObject {
    Q_OBJECT
private slots:
    // Every local() time and every expected clock text assumes Prague rules, including the dates
    // of its clock changes, so the run stops at once in any other zone.
    void initTestCase() { QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Prague")); }

    void durationRounding_data();
    void durationRounding();
    void wallClockRounding_data();
    void wallClockRounding();
    void labels();
    void opening_data();
    void opening();
    void exactTimeWindow_data();
    void exactTimeWindow();
    void earlyLateFlip_data();
    void earlyLateFlip();
    void minutesTimeSwitch();
    void everySecondResample();
    void closing();
};

// Worked cases: 430 s is 7 min 10 s, so ceiling gives 10 and floor gives 5. One second rounds up
// to 5 but down to 0. 999 ms gives 0 both ways, so a fraction under a second never rounds up.
void TestDelayStatusEditor::durationRounding_data() {
    QTest::addColumn<Duration>("d");
    QTest::addColumn<int>("ceil");
    QTest::addColumn<int>("floor");
    QTest::newRow("negative") << Duration(-seconds(400)) << 0 << 0;
    QTest::newRow("zero") << Duration::zero() << 0 << 0;
    QTest::newRow("under a whole second") << Duration(milliseconds(999)) << 0 << 0;
    QTest::newRow("one second") << Duration(seconds(1)) << 5 << 0;
    QTest::newRow("five minutes") << Duration(minutes(5)) << 5 << 5;
    QTest::newRow("seven minutes ten") << Duration(seconds(430)) << 10 << 5;
    // 200 minutes is above the limit, so both directions return the 115 cap.
    QTest::newRow("capped") << Duration(minutes(200)) << 115 << 115;
}

void TestDelayStatusEditor::durationRounding() {
    QFETCH(Duration, d);
    QFETCH(int, ceil);
    QFETCH(int, floor);
    QCOMPARE(Probe::ceil5(d), ceil);
    QCOMPARE(Probe::floor5(d), floor);
}

// Rounds an instant up to the next wall-clock mark that falls on a multiple of five minutes.
void TestDelayStatusEditor::wallClockRounding_data() {
    QTest::addColumn<Instant>("t");
    QTest::addColumn<Instant>("expected");
    QTest::newRow("on a mark") << local(18, 5) << local(18, 5);
    QTest::newRow("a millisecond past") << local(18, 5, 0, milliseconds(1)) << local(18, 10);
    // Even one microsecond past 18:05 counts as past the mark.
    QTest::newRow("a microsecond past") << local(18, 5, 0, microseconds(1)) << local(18, 10);
    QTest::newRow("18:07:59") << local(18, 7, 59) << local(18, 10);
    QTest::newRow("to the next day") << local(23, 57, 30) << local(kDay.addDays(1), 0, 0);
    // 01:57 winter time; three minutes later the clocks read 03:00 summer time.
    QTest::newRow("into summer time") << local(QDate(2024, 3, 31), 1, 57) << local(QDate(2024, 3, 31), 3, 0);
}

// The clock and the hop time are both set to t, so only the rounding of t is checked.
void TestDelayStatusEditor::wallClockRounding() {
    QFETCH(Instant, t);
    QFETCH(Instant, expected);
    const platform::ManualClock clock(t);
    const auto sheet = openSheet(clock, t);
    QCOMPARE(Probe::roundUp(*sheet, t), expected);
}

// Any delay under a minute either way reads "On time". A whole hour is shown as "h" with the
// minutes left over after it.
void TestDelayStatusEditor::labels() {
    QCOMPARE(Probe::label(seconds(59)), QStringLiteral("On time"));
    QCOMPARE(Probe::label(-seconds(59)), QStringLiteral("On time"));
    QCOMPARE(Probe::label(minutes(5)), QStringLiteral("5 min late"));
    QCOMPARE(Probe::label(minutes(60)), QStringLiteral("1 h late"));
    QCOMPARE(Probe::label(minutes(65)), QStringLiteral("1 h 5 min late"));
    QCOMPARE(Probe::label(-minutes(20) - seconds(30)), QStringLiteral("20 min early"));

    // With the hop an hour ahead the late wheel lists 0 to 115 in steps of five: 24 labels, with
    // index 12 at 60 minutes.
    const platform::ManualClock clock(local(19, 0));
    const auto sheet = openSheet(clock, local(20, 0));
    const QStringList wheel = sheet->minuteOptionLabels();
    QCOMPARE(wheel.size(), 24);
    QCOMPARE(wheel.mid(0, 2), (QStringList{"On time", "5 min"}));
    QCOMPARE(wheel.at(12), QStringLiteral("1 h"));
    QCOMPARE(wheel.last(), QStringLiteral("1 h 55 min"));
    // The chips and the arrival time use 12-hour clock text.
    QCOMPARE(sheet->hopTimeChipText(), QStringLiteral("Zelvora 8:00 PM"));
    QCOMPARE(sheet->currentTimeChipText(), QStringLiteral("Current 7:00 PM"));
    QCOMPARE(sheet->arrivalTimeText(), QStringLiteral("8:00 PM"));
}

void TestDelayStatusEditor::opening_data() {
    QTest::addColumn<int>("hopInSeconds"); // from now; negative = the hop has begun
    QTest::addColumn<QVariant>("initialSeconds");
    QTest::addColumn<bool>("early");
    QTest::addColumn<QString>("earlyOptions");
    QTest::addColumn<QString>("lateOptions");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("canSave");
    QTest::addColumn<QString>("saveLabel");
    const QVariant none;

    // 1830 s is 30.5 minutes, so early stops at 30, giving seven options. A new status left on
    // time cannot be saved and is labelled "Set Status".
    QTest::newRow("new status, half an hour ahead") << 1830 << none << false << "0..30 (7)"
                                                    << "0..115 (24)" << 0 << false << "Set Status";
    QTest::newRow("early status within the window") << 1830 << QVariant(-20 * 60) << true << "0..30 (7)"
                                                    << "0..115 (24)" << 20 << true << "Update Status";
    // A stored 60 minutes early is pulled down to the largest early option, 30.
    QTest::newRow("early status beyond the window is coerced")
        << 1830 << QVariant(-60 * 60) << true << "0..30 (7)"
        << "0..115 (24)" << 30 << true << "Update Status";
    // With the hop 4 minutes away, early offers only 0, so the stored 10 early opens as 10 late.
    QTest::newRow("early window closed: opens late by the same amount")
        << 240 << QVariant(-10 * 60) << false << "0..0 (1)"
        << "0..115 (24)" << 10 << true << "Update Status";
    // A stored 7 min 50 s opens at 5, not 10.
    QTest::newRow("odd delay to the nearest step") << 1830 << QVariant(7 * 60 + 50) << false << "0..30 (7)"
                                                   << "0..115 (24)" << 5 << true << "Update Status";
    // The hop began 430 s (7 min 10 s) ago, so late starts at the ceiling of 10. That leaves 22
    // options up to 115, and the stored 5 is raised to 10.
    QTest::newRow("hop begun: stored delay raised to the first late option")
        << -430 << QVariant(5 * 60) << false << "0..0 (1)"
        << "10..115 (22)" << 10 << true << "Update Status";
    // 116 minutes after the hop only the 115 cap remains. It is selected but cannot be saved as a
    // new status.
    QTest::newRow("long past: only 115, arrival in the past")
        << -(116 * 60) << none << false << "0..0 (1)"
        << "115..115 (1)" << 115 << false << "Set Status";
}

// Now is fixed at 19:00, and the hop is placed relative to it by the row's seconds.
void TestDelayStatusEditor::opening() {
    QFETCH(int, hopInSeconds);
    QFETCH(QVariant, initialSeconds);
    QFETCH(bool, early);
    QFETCH(QString, earlyOptions);
    QFETCH(QString, lateOptions);
    QFETCH(int, selected);
    QFETCH(bool, canSave);
    QFETCH(QString, saveLabel);

    const Instant now = local(19, 0);
    const platform::ManualClock clock(now);
    const auto sheet = openSheet(clock, now + seconds(hopInSeconds), optSeconds(initialSeconds));
    QCOMPARE(sheet->isEarly(), early);
    QCOMPARE(span(Probe::options(*sheet, true)), earlyOptions);
    QCOMPARE(span(Probe::options(*sheet, false)), lateOptions);
    QCOMPARE(Probe::selectedMinutes(*sheet), selected);
    // The wheel opens on the selected value's position in whichever list, early or late, is
    // active.
    QCOMPARE(sheet->initialWheelIndex(), int(Probe::options(*sheet, early).indexOf(selected)));
    QVERIFY(!sheet->useExactTime());
    QCOMPARE(sheet->canSave(), canSave);
    QCOMPARE(sheet->saveLabel(), saveLabel);
    // While options remain, the sheet has no empty-state text.
    QVERIFY(sheet->emptyText().isEmpty());
}

void TestDelayStatusEditor::exactTimeWindow_data() {
    QTest::addColumn<Instant>("now");
    QTest::addColumn<Instant>("hopTime");
    QTest::addColumn<Instant>("earlyMin");
    QTest::addColumn<Instant>("earlyMax");
    QTest::addColumn<Instant>("lateMin");
    QTest::addColumn<Instant>("lateMax");
    QTest::addColumn<QString>("earlyOptions");

    // 19:29:30 rounds up to 19:30 for the earliest early arrival, and the late window runs from
    // the hop to 115 minutes after it, 21:55.
    QTest::newRow("hop ahead") << local(19, 29, 30) << local(20, 0) << local(19, 30) << local(20, 0)
                               << local(20, 0) << local(21, 55) << "0..30 (7)";
    // Eight hours ahead, the earliest arrival is the hop minus 115 minutes, 18:05, rather than
    // now.
    QTest::newRow("hop far ahead: 115 minutes early at most")
        << local(12, 0) << local(20, 0) << local(18, 5) << local(20, 0) << local(20, 0) << local(21, 55)
        << "0..115 (24)";
    // At 20:07:10 both windows start at the next mark, 20:10. The early maximum stays at the hop
    // time, which is earlier than that start, and only 0 remains early.
    QTest::newRow("hop begun: late from the next mark")
        << local(20, 7, 10) << local(20, 0) << local(20, 10) << local(20, 0) << local(20, 10) << local(21, 55)
        << "0..0 (1)";
    const QDate next = kDay.addDays(1);
    // 23:52 rounds to 23:55. 18 minutes before the 00:10 hop allows 0 to 15 early, and late runs
    // until 02:05.
    QTest::newRow("hop after midnight")
        << local(23, 52) << local(next, 0, 10) << local(23, 55) << local(next, 0, 10) << local(next, 0, 10)
        << local(next, 2, 5) << "0..15 (4)";
    // 01:50 winter time to 03:20 summer time is half an hour.
    const QDate spring(2024, 3, 31);
    // The window is measured in real time: 30 minutes between the wall times allows 0 to 30 early,
    // and late ends at 05:15, 115 minutes after 03:20.
    QTest::newRow("hop after the spring change")
        << local(spring, 1, 50) << local(spring, 3, 20) << local(spring, 1, 50) << local(spring, 3, 20)
        << local(spring, 3, 20) << local(spring, 5, 15) << "0..30 (7)";
    // 01:40 summer time plus 115 minutes is 02:35 winter time (01:35 UTC); the wall clock shows
    // 02:00 to 03:00 twice that night.
    const QDate autumn(2024, 10, 27);
    // The hop is 40 minutes away, so early offers nine options, 0 to 40.
    QTest::newRow("late window across the autumn change")
        << local(autumn, 1, 0) << local(autumn, 1, 40) << local(autumn, 1, 0) << local(autumn, 1, 40)
        << local(autumn, 1, 40) << makeInstant(2024, 10, 27, 1, 35) << "0..40 (9)";
}

// Every row has a non-empty exact window, so hasExactTimeRange must hold for each.
void TestDelayStatusEditor::exactTimeWindow() {
    QFETCH(Instant, now);
    QFETCH(Instant, hopTime);
    QFETCH(Instant, earlyMin);
    QFETCH(Instant, earlyMax);
    QFETCH(Instant, lateMin);
    QFETCH(Instant, lateMax);
    QFETCH(QString, earlyOptions);

    const platform::ManualClock clock(now);
    const auto sheet = openSheet(clock, hopTime);
    QCOMPARE(Probe::minimumExact(*sheet, true), earlyMin);
    QCOMPARE(Probe::maximumExact(*sheet, true), earlyMax);
    QCOMPARE(Probe::minimumExact(*sheet, false), lateMin);
    QCOMPARE(Probe::maximumExact(*sheet, false), lateMax);
    QCOMPARE(span(Probe::options(*sheet, true)), earlyOptions);
    QVERIFY(sheet->hasExactTimeRange());
}

void TestDelayStatusEditor::earlyLateFlip_data() {
    QTest::addColumn<Instant>("now");
    QTest::addColumn<Instant>("hopTime");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<int>("lateMinutes");
    QTest::addColumn<QString>("delayLabel");
    QTest::addColumn<QString>("arrival");

    // 20 late becomes 20 early, arriving at 19:40, which is still after now.
    QTest::newRow("exact: the distance is kept")
        << local(19, 0) << local(20, 0) << true << 20 << "20 min early"
        << "7:40 PM";
    // Only 10 minutes remain before the hop, so 20 early is clamped to 10 and the arrival is now,
    // 19:50.
    QTest::newRow("exact: clamped to the early window")
        << local(19, 50) << local(20, 0) << true << 20 << "10 min early"
        << "7:50 PM";
    // 20 minutes before a 00:05 hop is 23:45 on the day before.
    QTest::newRow("exact: back over midnight")
        << local(23, 35) << local(kDay.addDays(1), 0, 5) << true << 20 << "20 min early"
        << "11:45 PM";
    // In minutes mode 115 late is coerced to the largest early option, 30 at 19:30.
    QTest::newRow("minutes: coerced to the early options")
        << local(19, 29, 30) << local(20, 0) << false << 115 << "30 min early"
        << "7:30 PM";
    const QDate spring(2024, 3, 31);
    // The hop at 03:10 summer time is 40 real minutes after 01:30, so 25 early fits and arrives at
    // 01:45 winter time.
    QTest::newRow("exact: back over the spring change")
        << local(spring, 1, 30) << local(spring, 3, 10) << true << 25 << "25 min early"
        << "1:45 AM";
}

// In exact mode the delay is checked first, so the flip starts from the stored value. In minutes
// mode the flip must ask for exactly one wheel move.
void TestDelayStatusEditor::earlyLateFlip() {
    QFETCH(Instant, now);
    QFETCH(Instant, hopTime);
    QFETCH(bool, exact);
    QFETCH(int, lateMinutes);
    QFETCH(QString, delayLabel);
    QFETCH(QString, arrival);

    const platform::ManualClock clock(now);
    const auto sheet = openSheet(clock, hopTime, minutes(lateMinutes));
    if (exact) {
        sheet->setUseExactTime(true);
        QCOMPARE(Probe::currentDelay(*sheet), Duration(minutes(lateMinutes)));
    }
    QSignalSpy wheel(sheet.get(), &Sheet::moveWheelRequested);
    sheet->setEarly(true);
    QVERIFY(sheet->isEarly());
    QCOMPARE(sheet->delayLabel(), delayLabel);
    QCOMPARE(sheet->arrivalTimeText(), arrival);
    QVERIFY(sheet->canSave());
    if (!exact) {
        QCOMPARE(wheel.size(), 1);
        // Argument 1 of moveWheelRequested is the animation flag. Argument 0 is the wheel index.
        QCOMPARE(wheel.first().at(1).toBool(), true); // animated
    }

    // And back: a late choice of the same distance is always inside the late window.
    const QString early = sheet->delayLabel();
    // Flipping back must give the same distance, with only the word changing to "late".
    sheet->setEarly(false);
    QCOMPARE(sheet->delayLabel(), QString(early).replace(QStringLiteral("early"), QStringLiteral("late")));
}

// With now 19:30 and the hop at 20:00, a stored -15 opens early, and exact mode shows 19:45.
void TestDelayStatusEditor::minutesTimeSwitch() {
    const platform::ManualClock clock(local(19, 30));
    const auto sheet = openSheet(clock, local(20, 0), minutes(-15));
    QVERIFY(sheet->isEarly());

    sheet->setUseExactTime(true);
    QCOMPARE(sheet->selectedTime(), WallClock::toLocal(local(19, 45), QTimeZone::systemTimeZone()));

    // A picked time is cut to its minute and kept inside the window.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // 19:43:20 is cut to 19:43, which is 17 minutes early.
    sheet->pickTime(WallClock::toLocal(local(19, 43, 20), zone));
    QCOMPARE(Probe::currentDelay(*sheet), Duration(-minutes(17)));
    QVERIFY(!sheet->canSave()); // not a five-minute step
    // 19:10 lies before the window's start at now, 19:30, so it is clamped there.
    sheet->pickTime(WallClock::toLocal(local(19, 10), zone));
    QCOMPARE(sheet->selectedTime(), WallClock::toLocal(local(19, 30), zone));

    // Back to minutes: -17 becomes the nearest step, 15 early.
    sheet->pickTime(WallClock::toLocal(local(19, 43), zone));
    QSignalSpy wheel(sheet.get(), &Sheet::moveWheelRequested);
    sheet->setUseExactTime(false);
    QVERIFY(sheet->isEarly());
    QCOMPARE(Probe::selectedMinutes(*sheet), 15);
    QCOMPARE(wheel.size(), 1);
    QCOMPARE(wheel.first().at(0).toInt(), 3);

    // Early is refused once fewer than five whole minutes remain.
    const platform::ManualClock late(local(19, 55, 1));
    const auto closing = openSheet(late, local(20, 0));
    QSignalSpy changed(closing.get(), &Sheet::changed);
    closing->setEarly(true);
    QVERIFY(!closing->isEarly());
    QCOMPARE(changed.size(), 0);

    // The wheel only selects existing options.
    closing->selectMinuteIndex(3);
    QCOMPARE(Probe::selectedMinutes(*closing), 15);
    closing->selectMinuteIndex(24);
    QCOMPARE(Probe::selectedMinutes(*closing), 15);
}

// No refresh is called here: QTRY waits up to 2.5 s for the sheet to notice the advanced clock by
// itself.
void TestDelayStatusEditor::everySecondResample() {
    // Minutes mode, 5 early with the hop 5 minutes and a half away: the window closes within a second.
    platform::ManualClock clock(local(19, 54, 30));
    const auto sheet = openSheet(clock, local(20, 0), minutes(-5));
    QVERIFY(sheet->isEarly());
    QSignalSpy wheel(sheet.get(), &Sheet::moveWheelRequested);
    // 19:55:01 leaves under five minutes, so 5 early must turn into 5 late.
    clock.advance(seconds(31));
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isEarly(), 2500);
    QCOMPARE(sheet->delayLabel(), QStringLiteral("5 min late"));
    QCOMPARE(sheet->currentTimeChipText(), QStringLiteral("Current 7:55 PM"));
    QVERIFY(!wheel.isEmpty());
    // A move caused by the clock is not animated, unlike one caused by the user.
    QCOMPARE(wheel.last().at(1).toBool(), false); // no animation

    // Exact mode, late at the hop time: as the clock passes the hop the choice moves to the next mark.
    clock.set(local(23, 50));
    const auto exact = openSheet(clock, local(23, 55), minutes(5));
    exact->setUseExactTime(true);
    clock.set(local(kDay.addDays(1), 0, 1, 30));
    Probe::refresh(*exact);
    QCOMPARE(exact->selectedTime(),
             WallClock::toLocal(local(kDay.addDays(1), 0, 5), QTimeZone::systemTimeZone()));
    QCOMPARE(exact->delayLabel(), QStringLiteral("10 min late"));

    // More than 115 minutes after the hop nothing remains to choose in exact mode.
    clock.set(local(kDay.addDays(1), 1, 51));
    Probe::refresh(*exact);
    QVERIFY(!exact->hasExactTimeRange());
    QCOMPARE(exact->emptyText(), QStringLiteral("No valid delay status remains"));
    QVERIFY(!exact->canSave());

    // A closed sheet ignores the clock.
    exact->cancel();
    QSignalSpy changed(exact.get(), &Sheet::changed);
    Probe::refresh(*exact);
    QCOMPARE(changed.size(), 0);
}

// The copy option holds a ready selection of 10 minutes for group user 2.
void TestDelayStatusEditor::closing() {
    const platform::ManualClock clock(local(19, 0));
    GroupInspectorDelayStatusCopyOption copy;
    copy.selection = {minutes(10), QStringLiteral("Copied Ann's delay status"), 2};

    const auto saved = openSheet(clock, local(20, 0), std::nullopt, {copy});
    QSignalSpy closed(saved.get(), &Sheet::closed);
    saved->save(); // a new status left on time cannot be saved
    QCOMPARE(closed.size(), 0);
    // The hop is an hour ahead, so late is active and index 4 is 20 minutes late.
    saved->selectMinuteIndex(4);
    saved->save();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(saved->result(), std::optional(GroupInspectorDelayStatusSelection{minutes(20)}));

    const auto copied = openSheet(clock, local(20, 0), minutes(5), {copy});
    // Choosing a copy option closes the sheet with that option's selection as the result.
    copied->chooseCopyOption(0);
    QCOMPARE(copied->result(), std::optional(copy.selection));

    const auto cancelled = openSheet(clock, local(20, 0), minutes(5));
    // Cancelling closes the sheet with no result.
    cancelled->cancel();
    QVERIFY(cancelled->isClosed());
    QVERIFY(!cancelled->result());
}

// Runs without a GUI application. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_GUILESS_MAIN(TestDelayStatusEditor)
#include "tst_delaystatuseditor.moc"
