// The hop calendar: hops counted on the viewer's local day, the month range and its paging,
// the shading of day cells against the month's busiest day, and the month grid's weeks.

#include "clock.h"
#include "core/theme.h"
#include "stats/groupcalendarheatmaptilestate.h"
#include "statsfixtures.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

using State = GroupCalendarHeatmapTileState;

// Sunday 15 March 2026, noon.
const Instant kNow = makeInstant(2026, 3, 15, 12);

/// One agreed hop at each instant, and a proposal nobody confirmed, far outside every range.
Group agreedHops(const QList<Instant> &times) {
    // A proposal without an actual time, in December 2024. Unconfirmed sessions must neither count
    // nor widen the range, and every expected range leaves this month out. Each given instant
    // becomes a session both proposed and held at that time.
    QList<HopSession> sessions{session(makeInstant(2024, 12, 24, 12), std::nullopt)};
    for (const Instant t : times)
        sessions.append(session(t, t));
    return group(sessions);
}

// Noon on the 15th stays inside the same month under any time-zone offset the tests set.
Instant midMonth(QDate month) {
    return makeInstant(month.year(), unsigned(month.month()), 15, 12);
}

// One title per model row, which is one calendar page, in row order.
QStringList pageTitles(const State &state) {
    QStringList titles;
    for (int i = 0; i < state.rowCount(); ++i)
        titles.append(state.data(state.index(i), State::TitleRole).toString());
    return titles;
}

// Finds the cell with the given day number on the page whose MonthRole equals month. Returns an
// empty map when there is no such page or day, so a missing cell reads as count 0.
QVariantMap dayCell(const State &state, QDate month, int day) {
    for (int i = 0; i < state.rowCount(); ++i) {
        if (state.data(state.index(i), State::MonthRole).toDate() != month)
            continue;
        for (const QVariant &cell : state.data(state.index(i), State::CellsRole).toList())
            if (cell.toMap().value("day").toInt() == day)
                return cell.toMap();
    }
    return {};
}

// Alpha as a whole percentage; for example, alphaF 0.42 gives 42.
int opacityPercent(const QVariant &color) {
    return qRound(color.value<QColor>().alphaF() * 100);
}

// tzset makes the C library's local-time conversions use the new TZ at once.
void setZone(const QByteArray &zone) {
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestHeatmap : public QObject {
    Q_OBJECT
private slots:
    // Restores the TZ captured at construction, so a zone set by one row does not leak into the
    // next test.
    void cleanup() { setZone(m_zone); }

    void hopsCountOnTheViewersLocalDay_data();
    void hopsCountOnTheViewersLocalDay();
    void dayCellsShadedAgainstTheMonthsBusiestDay();
    void range_data();
    void range();
    void pagingStaysWithinTheRange();
    void visibleMonthPulledBackIntoANewRange();
    void weeksStartOnMonday_data();
    void weeksStartOnMonday();
    void layout();

private:
    const QByteArray m_zone = qgetenv("TZ");
};

// Both rows hold one hop at midnight UTC on 1 March. Prague, one hour ahead in winter, puts it on
// 1 March, so the range is March only and its total is one.
void TestHeatmap::hopsCountOnTheViewersLocalDay_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("marchTotal");
    // Midnight UTC at the turn of February to March.
    QTest::newRow("Prague: 1 March, 01:00") << QByteArray("Europe/Prague") << QDate(2026, 3, 1) << 1
                                            << QStringList{"March 2026"} << "1 confirmed hop";
    // New York, five hours behind, puts the same hop on 28 February. That opens a February page
    // and leaves March with no confirmed hops.
    QTest::newRow("New York: 28 February, 19:00")
        << QByteArray("America/New_York") << QDate(2026, 2, 1) << 28
        << QStringList{"February 2026", "March 2026"} << "No confirmed hops";
}

void TestHeatmap::hopsCountOnTheViewersLocalDay() {
    QFETCH(QByteArray, zone);
    QFETCH(QDate, month);
    QFETCH(int, day);
    QFETCH(QStringList, pages);
    QFETCH(QString, marchTotal);

    setZone(zone);
    platform::ManualClock clock(kNow);
    State state;
    state.setClock(&clock);
    state.setGroup(agreedHops({makeInstant(2026, 3, 1, 0)}));

    QCOMPARE(pageTitles(state), pages);
    QCOMPARE(state.visibleMonthTitle(), "March 2026");
    QCOMPARE(state.monthTotalText(), marchTotal);
    QCOMPARE(dayCell(state, month, day).value("count").toInt(), 1);
    QCOMPARE(dayCell(state, month, day).value("countText").toString(), "1");
}

void TestHeatmap::dayCellsShadedAgainstTheMonthsBusiestDay() {
    // Three hops on 10 March make it March's busiest day. 12 March has one hop, and 3 February is
    // February's only hop.
    Group g =
        agreedHops({makeInstant(2026, 3, 10, 7), makeInstant(2026, 3, 10, 12), makeInstant(2026, 3, 10, 21),
                    makeInstant(2026, 3, 12, 18), makeInstant(2026, 2, 3, 12)});
    (*g.hopSessions)[1].isIrl = true; // in-person hops count too
    // An unconfirmed proposal on 11 March. It is not counted, so that day stays empty and March's
    // total stays at 4.
    g.hopSessions->append(session(makeInstant(2026, 3, 11, 12), std::nullopt));

    platform::ManualClock clock(kNow);
    State state;
    state.setClock(&clock);
    state.setGroup(g);
    QCOMPARE(state.monthTotalText(), "4 confirmed hops");

    const QDate march(2026, 3, 1);
    const QVariantMap busiest = dayCell(state, march, 10);
    QCOMPARE(busiest.value("countText").toString(), "3");
    // The busiest day gets the top fill of 42 %, which is 0.12 plus 0.3 × 3/3, in white.
    QCOMPARE(opacityPercent(busiest.value("fillColor")), 42);
    QCOMPARE(busiest.value("fillColor").value<QColor>().rgb(), QColor(Qt::white).rgb());
    QCOMPARE(opacityPercent(busiest.value("dayNumberColor")), 95);

    QCOMPARE(opacityPercent(dayCell(state, march, 12).value("fillColor")), 22); // 0.12 + 0.3 × 1/3

    const QVariantMap empty = dayCell(state, march, 11);
    QCOMPARE(empty.value("count").toInt(), 0);
    QCOMPARE(empty.value("countText").toString(), QString());
    // A day without hops uses the theme background at 65 % and shows no count text.
    QCOMPARE(empty.value("fillColor").value<QColor>().rgb(), Theme::background().rgb());
    QCOMPARE(opacityPercent(empty.value("fillColor")), 65);
    QCOMPARE(opacityPercent(empty.value("dayNumberColor")), 60);

    // February's busiest day has one hop.
    QCOMPARE(opacityPercent(dayCell(state, QDate(2026, 2, 1), 3).value("fillColor")), 42);

    // 15 March is kNow's day, so only it is today: its border is at 90 %, against 12 % for other
    // days.
    QVERIFY(dayCell(state, march, 15).value("isToday").toBool());
    QCOMPARE(opacityPercent(dayCell(state, march, 15).value("borderColor")), 90);
    QVERIFY(!dayCell(state, march, 14).value("isToday").toBool());
    QCOMPARE(opacityPercent(dayCell(state, march, 14).value("borderColor")), 12);
}

// Taken together, the rows show the range running from the earliest hop month, or the current
// month when there are no hops, to the later of the latest hop month and the current month. The
// visible month is the current one unless the range starts after it.
void TestHeatmap::range_data() {
    QTest::addColumn<QList<QDate>>("hopMonths");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<bool>("canGoPrevious");
    QTest::addColumn<bool>("canGoNext");
    QTest::newRow("no agreed hop") << QList<QDate>{} << QStringList{"March 2026"} << "March 2026" << false
                                   << false;
    QTest::newRow("earlier months only")
        << QList<QDate>{QDate(2026, 2, 1), QDate(2025, 12, 1)}
        << QStringList{"December 2025", "January 2026", "February 2026", "March 2026"} << "March 2026" << true
        << false;
    QTest::newRow("a hop next month")
        << QList<QDate>{QDate(2026, 4, 1), QDate(2026, 3, 1)} << QStringList{"March 2026", "April 2026"}
        << "March 2026" << false << true;
    QTest::newRow("hops only after this month")
        << QList<QDate>{QDate(2026, 6, 1), QDate(2026, 5, 1)} << QStringList{"May 2026", "June 2026"}
        << "May 2026" << false << true;
}

void TestHeatmap::range() {
    QFETCH(QList<QDate>, hopMonths);
    QFETCH(QStringList, pages);
    QFETCH(QString, visible);
    QFETCH(bool, canGoPrevious);
    QFETCH(bool, canGoNext);

    QList<Instant> times;
    for (const QDate month : hopMonths)
        times.append(midMonth(month));
    platform::ManualClock clock(kNow);
    State state;
    state.setClock(&clock);
    state.setGroup(agreedHops(times));

    QCOMPARE(pageTitles(state), pages);
    QCOMPARE(state.visibleMonthTitle(), visible);
    // The visible page is the position of the visible title in the page list.
    QCOMPARE(state.visiblePage(), int(pages.indexOf(visible)));
    QCOMPARE(state.canGoPrevious(), canGoPrevious);
    QCOMPARE(state.canGoNext(), canGoNext);
}

void TestHeatmap::pagingStaysWithinTheRange() {
    platform::ManualClock clock(kNow);
    State state;
    state.setClock(&clock);
    // The range is January to April 2026, with the current month, March, at index 2.
    state.setGroup(agreedHops({midMonth(QDate(2026, 1, 1)), midMonth(QDate(2026, 4, 1))}));
    QSignalSpy visibleChanged(&state, &State::visibleMonthChanged);
    QSignalSpy pageRequested(&state, &State::pageRequested);

    // Before the calendar exists the arrows move the month themselves.
    state.changeMonth(0);
    // A step of zero changes nothing and emits no signal.
    QCOMPARE(visibleChanged.count(), 0);
    // Two steps back reach January, the first page. The third step is ignored, so only two signals
    // fire.
    state.changeMonth(-1);
    state.changeMonth(-1);
    QCOMPARE(state.visibleMonth(), QDate(2026, 1, 1));
    QVERIFY(!state.canGoPrevious());
    state.changeMonth(-1);
    QCOMPARE(visibleChanged.count(), 2);
    state.changeMonth(+1);
    QCOMPARE(state.visibleMonthTitle(), "February 2026");

    // Then they ask it to page, and its report moves the month.
    state.calendarCreated();
    // Once the calendar exists, a step only emits pageRequested with the target index. From
    // February at index 1, +1 asks for 2, and the visible month waits for the calendar's report.
    state.changeMonth(+1);
    QCOMPARE(pageRequested.count(), 1);
    QCOMPARE(pageRequested.first().first().toInt(), 2);
    QCOMPARE(state.visibleMonth(), QDate(2026, 2, 1));
    // The report for page 2 moves the visible month to March.
    state.reportPageChanged(2);
    QCOMPARE(state.visibleMonth(), QDate(2026, 3, 1));
    state.reportPageChanged(3); // a swipe
    QCOMPARE(state.visibleMonth(), QDate(2026, 4, 1));
    // April is the last page, so the following +1 requests nothing.
    QVERIFY(!state.canGoNext());
    state.changeMonth(+1);
    QCOMPARE(pageRequested.count(), 1);
    state.changeMonth(-1);
    // −1 from page 3 requests page 2.
    QCOMPARE(pageRequested.last().first().toInt(), 2);
}

void TestHeatmap::visibleMonthPulledBackIntoANewRange() {
    platform::ManualClock clock(kNow);
    State state;
    state.setClock(&clock);
    state.setGroup(agreedHops({midMonth(QDate(2026, 1, 1)), midMonth(QDate(2026, 4, 1))}));
    // From March, +1 moves to April, the last page.
    state.changeMonth(+1);
    QCOMPARE(state.visibleMonthTitle(), "April 2026");

    // April's hop goes: the range ends with the current month again.
    state.setGroup(agreedHops({midMonth(QDate(2026, 1, 1))}));
    QCOMPARE(state.visibleMonthTitle(), "March 2026");
    state.changeMonth(-1);
    state.changeMonth(-1);
    QCOMPARE(state.visibleMonthTitle(), "January 2026");

    // January's hop goes: the range starts with the month of the earliest hop left.
    state.setGroup(agreedHops({midMonth(QDate(2026, 4, 1))}));
    QCOMPARE(pageTitles(state), (QStringList{"April 2026"}));
    QCOMPARE(state.visibleMonthTitle(), "April 2026");
    QVERIFY(!state.canGoPrevious() && !state.canGoNext());

    // A month inside the range stays.
    state.setGroup(agreedHops({midMonth(QDate(2026, 2, 1)), midMonth(QDate(2026, 5, 1))}));
    // April lies inside February to May, so it stays visible and does not snap back to the current
    // month.
    QCOMPARE(state.visibleMonthTitle(), "April 2026");
}

// Weeks run from Monday, so leadingBlanks is day 1's index: a Sunday start gives 6. Rows cover
// blanks plus days. March 2026 needs 6 + 31 = 37 cells, so 6 rows; February 2027 fills exactly 4
// rows.
void TestHeatmap::weeksStartOnMonday_data() {
    QTest::addColumn<QDate>("month");
    QTest::addColumn<int>("leadingBlanks");
    QTest::addColumn<int>("weekRows");
    QTest::newRow("March 2026 starts on a Sunday") << QDate(2026, 3, 1) << 6 << 6;
    QTest::newRow("April 2026 starts on a Wednesday") << QDate(2026, 4, 1) << 2 << 5;
    QTest::newRow("February 2027 starts on a Monday") << QDate(2027, 2, 1) << 0 << 4;
    QTest::newRow("leap February 2024") << QDate(2024, 2, 1) << 3 << 5;
}

void TestHeatmap::weeksStartOnMonday() {
    QFETCH(QDate, month);
    QFETCH(int, leadingBlanks);
    QFETCH(int, weekRows);

    // The clock sits in the tested month and no hops exist, so the range is that single month.
    platform::ManualClock clock(midMonth(month));
    State state;
    state.setClock(&clock);
    state.setGroup(agreedHops({}));
    QCOMPARE(state.rowCount(), 1);
    QCOMPARE(state.data(state.index(0), State::WeekRowsRole).toInt(), weekRows);
    QCOMPARE(state.visibleWeekRows(), weekRows);

    const QVariantList cells = state.data(state.index(0), State::CellsRole).toList();
    QCOMPARE(cells.size(), weekRows * 7);
    QList<int> days;
    for (const QVariant &cell : cells)
        days.append(cell.toMap().value("day").toInt());
    QCOMPARE(days.indexOf(1), leadingBlanks);
    // Padding cells carry day 0, both before day 1 and after the last day. In March 2026 that
    // makes 42 − 31 = 11 zeros.
    QCOMPARE(days.count(0), weekRows * 7 - month.daysInMonth());
    QCOMPARE(*std::max_element(days.cbegin(), days.cend()), month.daysInMonth());
    QCOMPARE(State::weekdayLabels(), (QStringList{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
}

// The calendar-width values fit the smallest of the first argument, 92.5 % of the second, and the
// tile width: for example, min(600, 370, 500) = 370. The weekday-row values fit 6 % of the height
// held between 18 and 26.
void TestHeatmap::layout() {
    State state;
    state.setTileWidth(500);
    QCOMPARE(state.calendarWidth(600, 400), 370.0); // 92.5 % of the screen
    QCOMPARE(state.calendarWidth(450, 1000), 450.0);
    QCOMPARE(state.calendarWidth(800, 1000), 500.0);
    QCOMPARE(State::rowHeight(200), 42.0);
    QCOMPARE(State::rowHeight(420), 60.0);
    QCOMPARE(State::rowHeight(700), 76.0);
    QCOMPARE(State::weekdayRowHeight(200), 18.0);
    QCOMPARE(State::weekdayRowHeight(420), 25.2);
    QCOMPARE(State::weekdayRowHeight(700), 26.0);
    QCOMPARE(State::daySide(40, 50), 37.0);
    QCOMPARE(State::daySide(40, 30), 26.0);
    // With tiny bounds the day side comes out as zero, not negative.
    QCOMPARE(State::daySide(2, 2), 0.0);
}

QTEST_GUILESS_MAIN(TestHeatmap)
#include "tst_heatmap.moc"
