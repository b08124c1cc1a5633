// The messages instances send each other through PostgreSQL notifications: any change, however many
// groups and users it touches, arrives whole, in payloads that each fit PostgreSQL's limit.

#include "realtime/instancebus.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::server;

class InstanceBusTest : public QObject {
    Q_OBJECT

private slots:
    void changesSurviveTheTrip_data();
    void changesSurviveTheTrip();
};

void InstanceBusTest::changesSurviveTheTrip_data() {
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("groupSets");
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("payloads"); // at least this many
    QTest::newRow("one group") << 1 << 0 << 0 << 1;
    QTest::newRow("a membership change") << 1 << 1 << 1 << 1;
    QTest::newRow("many groups") << 2000 << 0 << 0 << 2;
    QTest::newRow("many of everything") << 3000 << 3000 << 3000 << 4;
}

void InstanceBusTest::changesSurviveTheTrip() {
    QFETCH(int, groups);
    QFETCH(int, groupSets);
    QFETCH(int, users);
    QFETCH(int, payloads);
    ChangeSet changes;
    // Large ids, so that a slice's size is not underestimated; the last one is the largest there is.
    for (int i = 0; i < groups; ++i)
        changes.groups.insert(9'000'000'000'000'000'000LL + i);
    changes.groups.insert(std::numeric_limits<qint64>::max());
    for (int i = 0; i < groupSets; ++i)
        changes.groupSetsOf.insert(-9'000'000'000'000'000'000LL - i);
    for (int i = 0; i < users; ++i)
        changes.users.insert(i + 1);
    changes.highFrequency = true;
    changes.reason = QStringLiteral("hopEnded");
    const Instant at(Duration(1'765'000'000'123'456LL));

    const QList<QByteArray> sent = InstanceBus::encode(changes, at);
    QVERIFY(sent.size() >= payloads);
    ChangeSet received;
    for (const QByteArray &payload : sent) {
        QVERIFY2(payload.size() <= InstanceBus::kMaxPayloadBytes,
                 qPrintable(QString::number(payload.size())));
        const auto decoded = InstanceBus::decode(payload);
        QVERIFY(decoded);
        QCOMPARE(decoded->second, at);
        QCOMPARE(decoded->first.reason, changes.reason);
        QVERIFY(decoded->first.highFrequency);
        received.merge(decoded->first);
    }
    QCOMPARE(received.groups, changes.groups);
    QCOMPARE(received.groupSetsOf, changes.groupSetsOf);
    QCOMPARE(received.users, changes.users);
    QVERIFY(!InstanceBus::decode("{\"k\":\"5\"}"));
    QVERIFY(!InstanceBus::decode("not json"));
}

QTEST_GUILESS_MAIN(InstanceBusTest)
#include "tst_server_instancebus.moc"
