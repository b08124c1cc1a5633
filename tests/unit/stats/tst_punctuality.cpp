// The punctuality leaderboard: points and lateness resolved per hop, the penalty bar, the
// ranking with its exclusions and ties, the history, and the expanded rows.

#include "clock.h"
#include "stats/grouppunctualitytilestate.h"
#include "statsfixtures.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace zelvora {
/// Reaches the tile's private rules and rows.
class GroupPunctualityTileProbe {
public:
    // Tests a leaderboard tile state that turns a group's hop sessions and attendances into ranked
    // rows, each carrying a per-hop history. Each test builds a Group from the fixture helpers and
    // passes it to GroupPunctualityTileState through setGroup, in some tests after setClock or
    // setCurrentUserUid. Results are read back through data() roles, as a view would read them,
    // and the probe reaches the private per-entry lateness. The data-driven case resolves one
    // attendance into points, lateness and penalty text. The other cases cover ranking order and
    // exclusions, history order and formatting, and expansion state that follows the member across
    // new data.
    static std::optional<Duration> lateBy(const GroupPunctualityTileState &state, int row, int entry) {
        return state.m_rows[row].history[entry].lateBy;
    }
};
} // namespace zelvora

namespace {

using Probe = GroupPunctualityTileProbe;

// Tue 4 Mar 2025, 19:30 in Prague (the tests' zone).
const Instant kHopTime = makeInstant(2025, 3, 4, 18, 30);

// The table's `none` is a default-constructed, null QString, so rows use it to leave a status
// unset rather than set to an empty text.
std::optional<QString> opt(const QString &text) {
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

// Reads one role through the public model interface, the same path a view takes, so these checks
// also cover index() and data().
QVariant role(const GroupPunctualityTileState &state, int row, GroupPunctualityTileState::Role r) {
    return state.data(state.index(row), r);
}

// An entry index past the end yields an invalid QVariant and so an empty map, whose fields then
// read as false or empty instead of failing.
QVariantMap historyEntry(const GroupPunctualityTileState &state, int row, int entry) {
    return role(state, row, GroupPunctualityTileState::HistoryRole).toList().value(entry).toMap();
}

// Rows come back in ranking order, so comparing this list checks both the names and their order.
QStringList names(const GroupPunctualityTileState &state) {
    QStringList list;
    for (int i = 0; i < state.rowCount(); ++i)
        list.append(role(state, i, GroupPunctualityTileState::NameRole).toString());
    return list;
}

// Totals are compared as formatted text such as "200 pts", so the sign and suffix are checked
// along with the number.
QStringList totals(const GroupPunctualityTileState &state) {
    QStringList list;
    for (int i = 0; i < state.rowCount(); ++i)
        list.append(role(state, i, GroupPunctualityTileState::TotalTextRole).toString());
    return list;
}

} // namespace

// Each slot builds its own state and group, so no state is shared between slots.
class TestPunctuality : public QObject {
    Q_OBJECT
private slots:
    void resolvedHop_data();
    void resolvedHop();
    void rankingCountsOnlyScoredOnlineAttendancesOfMembers();
    void historyNewestFirstWithTextsAndScrolling();
    void expandedRowsSurviveNewDataAndMotionCanBeReduced();
};

// Each row is one member's single attendance. In the expected values the penalty window is 20
// minutes (1,200,000 ms), and a lateness costs that share of the window as points, capped at -100.
// For example, 180 s late is 15% of the window, so the row expects -15 points.
void TestPunctuality::resolvedHop_data() {
    QTest::addColumn<int>("score");
    QTest::addColumn<QString>("finalStatus");
    QTest::addColumn<QString>("liveStatus");
    QTest::addColumn<int>("delayMin");
    QTest::addColumn<int>("promisedAtMin"); // against the hop time; INT_MIN for none
    QTest::addColumn<int>("firstJoinSec");  // against the hop time; INT_MIN for none
    QTest::addColumn<QList<int>>("intervalsSec");
    QTest::addColumn<int>("nowSec");
    QTest::addColumn<int>("points");
    QTest::addColumn<qint64>("lateByMs"); // -1 for none
    QTest::addColumn<QString>("penaltyText");
    QTest::addColumn<bool>("noShowLabel");

    // A null `none` for penaltyText also means that no penalty is expected (see the hasPenalty
    // check below).
    const QString none;
    const int no = INT_MIN;
    const QList<int> noIntervals;
    // A score of 100 stays at 100 points with no lateness, even with no-show statuses, yet the
    // no-show label is still expected.
    QTest::newRow("100 whatever the statuses")
        << 100 << "no show"
        << "LATE" << 0 << no << 600 << noIntervals << 0 << 100 << qint64(-1) << none << true;
    // A final no-show turns a positive score of 20 into -100 and a lateness of the whole window;
    // the status is matched whatever its case.
    QTest::newRow("final no show in any case")
        << 20 << "No Show" << none << 0 << no << no << noIntervals << 0 << -100 << qint64(1'200'000)
        << "100% of the 20m 0s penalty window was used." << true;
    QTest::newRow("live no show") << 20 << none << "NO SHOW" << 0 << no << no << noIntervals << 0 << -100
                                  << qint64(1'200'000) << "100% of the 20m 0s penalty window was used."
                                  << true;
    QTest::newRow("voice join 3 min late")
        << 50 << none << none << 0 << no << 180 << noIntervals << 0 << -15 << qint64(180'000)
        << "15% of the 20m 0s penalty window was used." << false;
    // 5 s is under 1% of the window and shows as 0%, yet it still costs one point.
    QTest::newRow("voice join 5 s late")
        << 50 << none << none << 0 << no << 5 << noIntervals << 0 << -1 << qint64(5'000)
        << "0% of the 20m 0s penalty window was used." << false;
    // With no voice data, a score of 90 is 10% of two hours late, which is 720 s or 60% of the
    // window, so the row expects -60.
    QTest::newRow("score 90 alone") << 90 << none << none << 0 << no << no << noIntervals << 0 << -60
                                    << qint64(720'000) << "60% of the 20m 0s penalty window was used."
                                    << false;
    // A negative score is kept as the points, and its size gives the lateness: 35% of the window
    // is 7 minutes.
    QTest::newRow("score -35 alone") << -35 << none << none << 0 << no << no << noIntervals << 0 << -35
                                     << qint64(420'000) << "35% of the 20m 0s penalty window was used."
                                     << false;
    // With now 60 s before the promised time, a live "late" has not yet produced any lateness, so
    // the raw score of 40 stands.
    QTest::newRow("late with the promise ahead keeps the score")
        << 40 << none << "late" << 0 << no << no << noIntervals << -60 << 40 << qint64(-1) << none << false;
    // Now is 240 s past the hop time, which is the promise here, so the lateness is 4 minutes, 20%
    // of the window, and -20 points.
    QTest::newRow("late and running: now minus the promise")
        << 40 << none << "LATE" << 0 << no << no << noIntervals << 240 << -20 << qint64(240'000)
        << "20% of the 20m 0s penalty window was used." << false;
    // A 10-minute delay moves the promise to 600 s, so a join at 780 s is 180 s late.
    QTest::newRow("announced delay moves the promise")
        << 50 << none << none << 10 << no << 780 << noIntervals << 0 << -15 << qint64(180'000)
        << "15% of the 20m 0s penalty window was used." << false;
    // A scoring promise at 5 minutes overrides the 10-minute delay: the join at 480 s is 180 s
    // late.
    QTest::newRow("promise recorded for scoring wins over the delay")
        << 50 << none << none << 10 << 5 << 480 << noIntervals << 0 << -15 << qint64(180'000)
        << "15% of the 20m 0s penalty window was used." << false;
    // The expected 180 s shows that the join 60 s before the hop is not taken, and that the 180 s
    // interval beats both the 360 s interval and the first join at 600 s.
    QTest::newRow("first interval inside the window, unsorted, before the first join")
        << 50 << none << none << 0 << no << 600 << QList<int>{360, -60, 180} << 0 << -15 << qint64(180'000)
        << "15% of the 20m 0s penalty window was used." << false;
    // Three hours late is capped at 7,200 s, which is six windows, and still costs only -100.
    QTest::newRow("interval past 2 h ignored; first join capped at 2 h")
        << 50 << none << none << 0 << no << 3 * 3600 << QList<int>{3 * 3600} << 0 << -100 << qint64(7'200'000)
        << "100% of the 20m 0s penalty window was used." << false;
}

void TestPunctuality::resolvedHop() {
    QFETCH(int, score);
    QFETCH(QString, finalStatus);
    QFETCH(QString, liveStatus);
    QFETCH(int, delayMin);
    QFETCH(int, promisedAtMin);
    QFETCH(int, firstJoinSec);
    QFETCH(QList<int>, intervalsSec);
    QFETCH(int, nowSec);
    QFETCH(int, points);
    QFETCH(qint64, lateByMs);
    QFETCH(QString, penaltyText);
    QFETCH(bool, noShowLabel);

    Attendance a = attendance(1, score);
    a.finalStatus = opt(finalStatus);
    a.liveStatus = opt(liveStatus);
    // Zero means no delay, so a row cannot set an explicit zero delay.
    if (delayMin != 0)
        a.delay = minutes(delayMin);
    if (promisedAtMin != INT_MIN)
        a.scoringPromisedAt = kHopTime + minutes(promisedAtMin);
    if (firstJoinSec != INT_MIN)
        a.firstVoiceJoinAt = kHopTime + seconds(firstJoinSec);
    if (!intervalsSec.isEmpty()) {
        QList<AttendanceVoiceInterval> intervals;
        for (int s : intervalsSec) {
            AttendanceVoiceInterval interval;
            interval.joinedAt = kHopTime + seconds(s);
            intervals.append(interval);
        }
        a.voiceIntervals = intervals;
    }
    // The hop was proposed an hour earlier than agreed: only the agreed time may count.
    const Group g = group({session(kHopTime - hours(1), kHopTime, {a})},
                          {member(1, QStringLiteral("u1"), QStringLiteral("Ann"))});

    // Now is fixed at the hop time plus nowSec; only the live "late" rows give this a visible
    // effect.
    platform::ManualClock clock(kHopTime + seconds(nowSec));
    GroupPunctualityTileState state;
    // The clock is set before setGroup, and the assertions read the rows right after setGroup.
    state.setClock(&clock);
    state.setGroup(g);

    QCOMPARE(state.rowCount(), 1);
    QCOMPARE(role(state, 0, GroupPunctualityTileState::TotalTextRole).toString(),
             QStringLiteral("%1 pts").arg(points));
    const auto lateBy = Probe::lateBy(state, 0, 0);
    // A missing lateness is mapped to -1 to match the column's sentinel.
    QCOMPARE(lateBy ? duration_cast<milliseconds>(*lateBy).count() : qint64(-1), lateByMs);
    const QVariantMap entry = historyEntry(state, 0, 0);
    QCOMPARE(entry.value("hasPenalty").toBool(), !penaltyText.isNull());
    QCOMPARE(entry.value("penaltyText").toString(), penaltyText);
    // The no-show label follows the statuses, while the points follow the score; the score-100 row
    // keeps both.
    QCOMPARE(entry.value("isNoShow").toBool(), noShowLabel);
}

// Scored rows: session one gives 100 each to users 1 to 4. User 99 is not a member, and the
// excluded, not-attending and null-score attendances are dropped, as is the whole IRL session.
// Session two then gives totals of u3 200, u4 100, u1 65, u2 65 and u5 -10.
void TestPunctuality::rankingCountsOnlyScoredOnlineAttendancesOfMembers() {
    Attendance excluded = attendance(1, -100);
    excluded.scoringExcluded = true;
    Attendance notAttending = attendance(1, -100);
    notAttending.isAttending = false;
    HopSession irl = session(kHopTime, kHopTime, {attendance(1, -100), attendance(2, -100)});
    irl.isIrl = true;

    const Group g = group(
        {
            session(kHopTime, kHopTime,
                    {attendance(1, 100), attendance(2, 100), attendance(3, 100), attendance(4, 100),
                     attendance(99, -100), excluded, notAttending, attendance(5, std::nullopt)}),
            irl,
            session(kHopTime + hours(48), kHopTime + hours(48),
                    {attendance(1, -35), attendance(2, -35), attendance(3, 100), attendance(5, -10)}),
        },
        {member(1, "u1", QStringLiteral("Bob")), member(2, "u2", QStringLiteral("alice")),
         member(3, "u3", std::nullopt), member(4, "u4", QStringLiteral("Zed")),
         member(5, "u5", QStringLiteral("   ")), GroupUser{}});

    GroupPunctualityTileState state;
    QSignalSpy rowsChanged(&state, &GroupPunctualityTileState::rowsChanged);
    QVERIFY(state.isEmpty());
    state.setGroup(g);
    // One setGroup announces rowsChanged exactly once.
    QCOMPARE(rowsChanged.count(), 1);
    QVERIFY(!state.isEmpty());

    // A missing name and a name of only spaces both show as "Anonymous". In the tie at 65, alice
    // comes before Bob, which neither plain code-unit order nor ascending member id would give.
    QCOMPARE(names(state), (QStringList{"Anonymous", "Zed", "alice", "Bob", "Anonymous"}));
    QCOMPARE(totals(state), (QStringList{"200 pts", "100 pts", "65 pts", "65 pts", "-10 pts"}));
    QCOMPARE(role(state, 0, GroupPunctualityTileState::RankRole).toInt(), 1);
    // Tied rows still get consecutive ranks: Bob is 4th, not a shared 3rd.
    QCOMPARE(role(state, 3, GroupPunctualityTileState::RankRole).toInt(), 4);
    QCOMPARE(role(state, 1, GroupPunctualityTileState::ScoredHopsTextRole).toString(), "1 scored hop");
    // Bob's excluded and non-attending attendances and his IRL hop do not count as scored hops.
    QCOMPARE(role(state, 3, GroupPunctualityTileState::ScoredHopsTextRole).toString(), "2 scored hops");
    QCOMPARE(role(state, 0, GroupPunctualityTileState::UidRole).toString(), "u3");
    QCOMPARE(role(state, 3, GroupPunctualityTileState::GroupUserIdRole).toLongLong(), 1);

    // An empty group clears all rows.
    state.setGroup(group({}, {}));
    QVERIFY(state.isEmpty());
    QCOMPARE(state.rowCount(), 0);
}

void TestPunctuality::historyNewestFirstWithTextsAndScrolling() {
    QList<HopSession> sessions;
    // Agreed times one day apart; the third has only a proposed time and a blank agenda.
    for (int day = 0; day < 6; ++day) {
        const Instant t = kHopTime + days(day);
        // Day 1 is late with a final status, and day 0 scores 99; every other day scores 100.
        Attendance a = attendance(1, day == 0 ? 99 : (day == 1 ? -35 : 100));
        if (day == 1)
            a.finalStatus = QStringLiteral("HOPPED LATE");
        // Day 2 has no agreed time, yet it still appears in the history, which has six entries.
        sessions.append(day == 2 ? session(t, std::nullopt, {a}, QStringLiteral("  "))
                                 : session(t, t, {a}, QStringLiteral(" Day %1 ").arg(day)));
    }
    GroupPunctualityTileState state;
    state.setGroup(group(sessions.mid(0, 5), {member(1, "u1", QStringLiteral("Ann"))}));
    QCOMPARE(role(state, 0, GroupPunctualityTileState::HistoryRole).toList().size(), 5);
    // Five entries do not scroll; the sixth, added below, makes the history scroll.
    QVERIFY(!role(state, 0, GroupPunctualityTileState::HistoryScrollsRole).toBool());

    state.setGroup(group(sessions, {member(1, "u1", QStringLiteral("Ann"))}));
    QVERIFY(role(state, 0, GroupPunctualityTileState::HistoryScrollsRole).toBool());
    const QVariantList history = role(state, 0, GroupPunctualityTileState::HistoryRole).toList();
    QStringList agendas;
    for (const QVariant &entry : history)
        agendas.append(entry.toMap().value("agenda").toString());
    // Newest first. A blank agenda becomes "Untitled agenda", while the other agendas keep their
    // surrounding spaces.
    QCOMPARE(agendas,
             (QStringList{" Day 5 ", " Day 4 ", " Day 3 ", "Untitled agenda", " Day 1 ", " Day 0 "}));

    const QVariantMap oldest = history.last().toMap();
    // Formatted in the tests' zone, with the weekday and a 12-hour time.
    QCOMPARE(oldest.value("timeText").toString(), "Tue, Mar 4, at 7:30 PM");
    // 99 of 100: 1 % of two hours late, 72 s, which costs 6 points.
    QCOMPARE(oldest.value("pointsText").toString(), "-6 pts");
    // 72 s of a 1,200 s window is 0.06.
    QCOMPARE(oldest.value("penaltyFraction").toDouble(), 0.06);
    // The window text keeps a "0s" part even when the seconds are zero.
    QCOMPARE(oldest.value("penaltyWindowText").toString(), "20m 0s");

    // Index 4 in newest-first order is day 1.
    const QVariantMap late = history.at(4).toMap();
    QCOMPARE(late.value("pointsText").toString(), "-35 pts");
    QCOMPARE(late.value("pointsColor").value<QColor>(), QColor(0xFF7A7A));
    const QColor tint = late.value("pointsTint").value<QColor>();
    QCOMPARE(tint.rgb(), QColor(0xFF7A7A).rgb());
    // 36 is 14% of 255 (35.7) after rounding.
    QCOMPARE(tint.alpha(), 36); // 14 %
    QVERIFY(!late.value("isNoShow").toBool());

    const QVariantMap onTime = history.first().toMap();
    // Positive points carry an explicit plus sign.
    QCOMPARE(onTime.value("pointsText").toString(), "+100 pts");
    QCOMPARE(onTime.value("pointsColor").value<QColor>(), QColor(0x6BE28C));
    QVERIFY(!onTime.value("hasPenalty").toBool());
}

// The current user's row (Ben, u2) gets a 1.5 border width against 1.0 for the other rows.
void TestPunctuality::expandedRowsSurviveNewDataAndMotionCanBeReduced() {
    const QList<GroupUser> members{member(1, "u1", QStringLiteral("Ann")),
                                   member(2, "u2", QStringLiteral("Ben"))};
    GroupPunctualityTileState state;
    state.setCurrentUserUid(QStringLiteral("u2"));
    state.setGroup(group({session(kHopTime, kHopTime, {attendance(1, 100), attendance(2, 50)})}, members));
    QCOMPARE(names(state), (QStringList{"Ann", "Ben"}));
    QCOMPARE(role(state, 1, GroupPunctualityTileState::BorderWidthRole).toReal(), 1.5);
    QCOMPARE(role(state, 0, GroupPunctualityTileState::BorderWidthRole).toReal(), 1.0);
    QVERIFY(role(state, 1, GroupPunctualityTileState::IsCurrentUserRole).toBool());

    QSignalSpy changed(&state, &QAbstractItemModel::dataChanged);
    // toggleExpanded takes the group-user id, not a row, and announces dataChanged only for that
    // member's row.
    state.toggleExpanded(2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QVERIFY(role(state, 1, GroupPunctualityTileState::ExpandedRole).toBool());
    QVERIFY(!role(state, 0, GroupPunctualityTileState::ExpandedRole).toBool());

    // Ben overtakes Ann: the expansion follows the member, not the position.
    state.setGroup(group({session(kHopTime, kHopTime, {attendance(1, -50), attendance(2, 100)})}, members));
    QCOMPARE(names(state), (QStringList{"Ben", "Ann"}));
    QVERIFY(role(state, 0, GroupPunctualityTileState::ExpandedRole).toBool());
    QVERIFY(!role(state, 1, GroupPunctualityTileState::ExpandedRole).toBool());
    // Toggling the same id again collapses the row; isExpanded is also queried by id.
    state.toggleExpanded(2);
    QVERIFY(!state.isExpanded(2));

    // Default expand-in and expand-out durations are 260 and 180.
    QCOMPARE(state.expandInDuration(), 260);
    QCOMPARE(state.expandOutDuration(), 180);
    // Reduced motion turns all four durations to zero.
    state.setReducedMotion(true);
    QCOMPARE(state.decorationDuration() + state.arrowDuration() + state.expandInDuration() +
                 state.expandOutDuration(),
             0);
}

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestPunctuality)
#include "tst_punctuality.moc"
