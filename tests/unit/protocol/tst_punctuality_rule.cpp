// The punctuality rule both programs score by: the promised arrival, the penalty for a lateness
// and the score, across the edges of the 20-minute window.

#include "punctuality.h"
#include "records.h"

#include <QTest>

using namespace zelvora;
using namespace std::chrono;

class TestPunctualityRule : public QObject {
    Q_OBJECT
private slots:
    void scoreAndPenalty_data();
    void scoreAndPenalty();
    void promisedArrival();
};

void TestPunctualityRule::scoreAndPenalty_data() {
    QTest::addColumn<qint64>("lateByUs");
    QTest::addColumn<qint64>("score");
    QTest::addColumn<qint64>("penalty"); // the server's cost of a late join (lateness above zero)
    QTest::newRow("on time") << qint64(0) << qint64(100) << qint64(-1);
    QTest::newRow("early") << qint64(-5'000'000) << qint64(100) << qint64(-1);
    QTest::newRow("under a millisecond") << qint64(999) << qint64(100) << qint64(1);
    QTest::newRow("1 ms rounds to 0, kept at 1") << qint64(1'000) << qint64(-1) << qint64(1);
    QTest::newRow("5 s costs at least one point") << qint64(5'000'000) << qint64(-1) << qint64(1);
    QTest::newRow("just under 6 s") << qint64(5'999'999) << qint64(-1) << qint64(1);
    QTest::newRow("18 s: 1.5 rounds up") << qint64(18'000'000) << qint64(-2) << qint64(2);
    QTest::newRow("30 s rounds half away from zero") << qint64(30'000'000) << qint64(-3) << qint64(3);
    QTest::newRow("3 min") << qint64(180'000'000) << qint64(-15) << qint64(15);
    QTest::newRow("5 min") << qint64(300'000'000) << qint64(-25) << qint64(25);
    QTest::newRow("5 min 6 s: 25.5 rounds up") << qint64(306'000'000) << qint64(-26) << qint64(26);
    QTest::newRow("12 min") << qint64(720'000'000) << qint64(-60) << qint64(60);
    QTest::newRow("just under 20 min") << qint64(1'199'999'000) << qint64(-100) << qint64(100);
    QTest::newRow("20 min") << qint64(1'200'000'000) << qint64(-100) << qint64(100);
    QTest::newRow("2 h") << qint64(7'200'000'000) << qint64(-100) << qint64(100);
    QTest::newRow("three days") << qint64(259'200'000'000) << qint64(-100) << qint64(100);
}

void TestPunctualityRule::scoreAndPenalty() {
    QFETCH(qint64, lateByUs);
    QFETCH(qint64, score);
    QFETCH(qint64, penalty);
    QCOMPARE(punctuality::scoreForLateBy(microseconds(lateByUs)), score);
    if (penalty > 0)
        QCOMPARE(punctuality::latePenalty(microseconds(lateByUs)), penalty);
}

void TestPunctualityRule::promisedArrival() {
    const Instant proposed = Instant(sys_days(2025y / March / 4) + 18h + 30min);
    HopSession hop;
    hop.proposedTime = proposed;
    Attendance attendance;
    // Before a confirmation the proposed time counts, with the delay added.
    attendance.delay = 10min;
    QCOMPARE(punctuality::promisedArrival(hop, attendance), proposed + 10min);
    // The agreed time wins over the proposed one.
    hop.actualTime = proposed + 5min;
    QCOMPARE(punctuality::promisedArrival(hop, attendance), proposed + 15min);
    attendance.delay.reset();
    QCOMPARE(punctuality::promisedArrival(hop, attendance), proposed + 5min);
    // A promise stored at confirmation wins over both.
    attendance.scoringPromisedAt = proposed - 2min;
    attendance.delay = 30min;
    QCOMPARE(punctuality::promisedArrival(hop, attendance), proposed - 2min);
}

QTEST_GUILESS_MAIN(TestPunctualityRule)
#include "tst_punctuality_rule.moc"
