// The server's storage-free rules, table by table: punctuality labels and points, delays and
// distances. (Everything with storage is exercised against the running server.)

#include "domain/rules.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::server;
using namespace std::chrono_literals;

class ServerRulesTest : public QObject {
    Q_OBJECT

private slots:
    void scores();
    void liveStatuses();
    void delays();
    void arrivalRadius();
};

namespace {

const Instant kHop = makeInstant(2026, 5, 1, 20, 0);

HopSession onlineHop() {
    HopSession hop;
    hop.id = 1;
    hop.proposedTime = kHop;
    hop.actualTime = kHop;
    hop.isIrl = false;
    return hop;
}

Attendance attending(Duration delay, OptInstant joined) {
    Attendance a;
    a.isAttending = true;
    a.delay = delay;
    a.firstVoiceJoinAt = joined;
    return a;
}

} // namespace

void ServerRulesTest::scores() {
    struct Case {
        Duration delay;
        OptInstant joined;
        QString status;
        qint64 points;
    };
    const QList<Case> cases = {
        {0min, std::nullopt, rules::kNoShow, -100},
        {0min, kHop, rules::kOnTime, 100},
        {10min, kHop + 10min, rules::kOnTime, 100},
        {-5min, kHop - 6min, rules::kOnTime, 100},
        {0min, kHop + 1ms, rules::kHoppedLate, -1},           // rounds to 0, clamped to 1
        {0min, kHop + 5min, rules::kHoppedLate, -25},         // 300000 ms * 100 / 1200000
        {0min, kHop + 5min + 6s, rules::kHoppedLate, -26},    // 25.5 rounds up
        {10min, kHop + 10min + 1min, rules::kHoppedLate, -5}, // late against the promise
        {0min, kHop + 20min, rules::kHoppedLate, -100},
        {0min, kHop + 3h, rules::kHoppedLate, -100}, // clamped to 100
    };
    for (const Case &c : cases) {
        const rules::Score s = rules::score(onlineHop(), attending(c.delay, c.joined));
        QCOMPARE(s.status, c.status);
        QCOMPARE(s.points, c.points);
    }
    // A promise stored at confirmation wins over the hop time plus delay.
    Attendance promised = attending(0min, kHop + 4min);
    promised.scoringPromisedAt = kHop + 5min;
    QCOMPARE(rules::score(onlineHop(), promised).status, rules::kOnTime);
}

void ServerRulesTest::liveStatuses() {
    const HopSession hop = onlineHop();
    QCOMPARE(rules::liveStatus(hop, attending(10min, std::nullopt), kHop + 9min), rules::kPending);
    QCOMPARE(rules::liveStatus(hop, attending(10min, std::nullopt), kHop + 10min), rules::kLate);
    QCOMPARE(rules::liveStatus(hop, attending(10min, kHop + 2min), kHop + 30min), rules::kOnTime);
    QCOMPARE(rules::liveStatus(hop, attending(0min, kHop + 2min), kHop + 30min), rules::kHoppedLate);
    Attendance declined = attending(0min, std::nullopt);
    declined.isAttending = false;
    QCOMPARE(rules::liveStatus(hop, declined, kHop), OptString());
    // In person, arrival counts instead of the voice channel.
    HopSession irl = hop;
    irl.isIrl = true;
    Attendance walker = attending(0min, kHop - 1h);
    QCOMPARE(rules::liveStatus(irl, walker, kHop + 1min), rules::kLate);
    walker.firstArrivedAt = kHop - 1min;
    QCOMPARE(rules::liveStatus(irl, walker, kHop + 1min), rules::kOnTime);
}

void ServerRulesTest::delays() {
    for (qint64 ok : {-115, -5, 0, 5, 115})
        QCOMPARE(rules::checkedDelay(ok), Duration(std::chrono::minutes(ok)));
    for (qint64 bad : {-120, -3, 1, 116, 120}) {
        bool refused = false;
        try {
            rules::checkedDelay(bad);
        } catch (const OperationNotAllowedException &) {
            refused = true;
        }
        QVERIFY2(refused, qPrintable(QString::number(bad)));
    }
}

void ServerRulesTest::arrivalRadius() {
    // 0.0009 degrees of latitude is about 100 m.
    QVERIFY(rules::distanceMeters(50.0, 14.0, 50.0008, 14.0) < rules::kArrivalRadiusMeters);
    QVERIFY(rules::distanceMeters(50.0, 14.0, 50.001, 14.0) > rules::kArrivalRadiusMeters);
    QVERIFY(!rules::isValidPosition(91.0, 0.0));
    QVERIFY(!rules::isValidPosition(0.0, std::nullopt));
    QVERIFY(rules::isValidPosition(-90.0, 180.0));
}

QTEST_GUILESS_MAIN(ServerRulesTest)
#include "tst_server_rules.moc"
