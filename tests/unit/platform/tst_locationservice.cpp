/*
 * Exercises QtLocationService over a SimulatedPositionSource that walks a fixed route of
 * coordinates. Each test builds the service with a factory that creates the source and records it
 * in m_source. A test can then reach the source afterwards to inject failures or watch its
 * updates. Reads, permission checks, a distance-filtered subscription, error mapping, a service
 * with no source and the parser for route text are checked in turn.
 */
#include "awaittask.h"
#include "platform/qtlocationservice.h"
#include "platform/simulatedpositionsource.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora::platform;

namespace {

// A point d metres north of the origin.
QGeoCoordinate north(double metres) {
    // Azimuth 0 is due north, so every point lies on one meridian: north(5) and north(30) are 25 m
    // apart, which the distance-filter test depends on.
    return QGeoCoordinate(50.0, 14.0).atDistanceAndAzimuth(metres, 0);
}

} // namespace

class TestLocationService : public QObject {
    Q_OBJECT

    QPointer<SimulatedPositionSource> m_source;

    // The factory is called by the service with the parent it is handed; m_source is a QPointer,
    // so it turns null if that parent deletes the source.
    std::unique_ptr<QtLocationService> serviceOver(QList<QGeoCoordinate> route, int intervalMs = 10) {
        return std::make_unique<QtLocationService>([this, route, intervalMs](QObject *parent) {
            m_source = new SimulatedPositionSource(route, intervalMs, parent);
            return m_source.data();
        });
    }

private Q_SLOTS:
    void readsTheCurrentPosition() {
        auto service = serviceOver({north(0), north(100)});
        QVERIFY(awaitTask(service->isServiceEnabled()));
        QCOMPARE(awaitTask(service->requestPermission()), LocationPermission::WhileInUse);
        const GeoPosition position = awaitTask(service->currentPosition(LocationAccuracy::Best));
        QCOMPARE(position.latitude, 50.0);
        QCOMPARE(position.longitude, 14.0);
        QVERIFY(position.timestamp.isValid());
        // A second read returns the next route point, north(100), so each read advances the source
        // along the route.
        QCOMPARE(awaitTask(service->currentPosition(LocationAccuracy::Best)).latitude, north(100).latitude());
    }

    void streamHonoursTheDistanceFilterAndStopsWhenDropped() {
        // 5 m and 15 m steps stay inside 20 m of the last reported point; 30 m leaves it.
        auto service = serviceOver({north(0), north(5), north(15), north(30), north(35)}, 5);
        // With a 20 m filter, north(0) is reported first and north(30) next, being 30 m from it;
        // north(5), north(15) and north(35) each lie within 20 m of the last reported point.
        auto subscription = service->subscribe(LocationAccuracy::High, 20);
        QSignalSpy positions(subscription.get(), &PositionSubscription::positionChanged);
        QTRY_VERIFY(positions.count() >= 2);
        QTest::qWait(40); // the route repeats; north(0) is then 35 m from north(35)
        const auto first = positions.at(0).at(0).value<GeoPosition>();
        const auto second = positions.at(1).at(0).value<GeoPosition>();
        QCOMPARE(first.latitude, north(0).latitude());
        QCOMPARE(second.latitude, north(30).latitude());

        // Dropping the subscription must stop the source: the spy is attached afterwards, and no
        // positionUpdated may arrive during six 5 ms intervals.
        subscription.reset();
        QSignalSpy updates(m_source.data(), &QGeoPositionInfoSource::positionUpdated);
        QTest::qWait(30);
        QCOMPARE(updates.count(), 0);
    }

    // Each row pairs a QGeoPositionInfoSource error with the LocationError code it must become and
    // the permission checkPermission reports afterwards; only the access error turns it to
    // DeniedForever.
    void readingFailuresBecomeLocationErrors_data() {
        QTest::addColumn<int>("sourceError");
        QTest::addColumn<QString>("code");
        QTest::addColumn<LocationPermission>("permission");
        QTest::newRow("access") << int(QGeoPositionInfoSource::AccessError) << "permission-denied"
                                << LocationPermission::DeniedForever;
        QTest::newRow("closed") << int(QGeoPositionInfoSource::ClosedError) << "service-disabled"
                                << LocationPermission::WhileInUse;
        QTest::newRow("timeout") << int(QGeoPositionInfoSource::UpdateTimeoutError) << "timeout"
                                 << LocationPermission::WhileInUse;
    }

    void readingFailuresBecomeLocationErrors() {
        QFETCH(int, sourceError);
        QFETCH(QString, code);
        QFETCH(LocationPermission, permission);
        auto service = serviceOver({north(0)});
        QVERIFY(awaitTask(service->isServiceEnabled()));
        // m_source is set only inside the factory, so the test relies on the isServiceEnabled call
        // above having run it before this line reads it.
        m_source->setFailure(QGeoPositionInfoSource::Error(sourceError));
        const auto failure = taskFailure<LocationError>(service->currentPosition(LocationAccuracy::Best));
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QCOMPARE(awaitTask(service->checkPermission()), permission);
    }

    void withoutASourceTheServiceIsOff() {
        // A factory that returns nullptr leaves the service without a source: it reports itself
        // disabled, fails reads with service-disabled and still hands out a subscription.
        QtLocationService service([](QObject *) { return nullptr; });
        QVERIFY(!awaitTask(service.isServiceEnabled()));
        QCOMPARE(taskFailure<LocationError>(service.currentPosition(LocationAccuracy::Best))->code(),
                 QStringLiteral("service-disabled"));
        QVERIFY(service.subscribe(LocationAccuracy::High, 20)); // a silent stream, not a crash
    }

    void parsesADevelopmentRoute() {
        // Pairs are latitude,longitude separated by semicolons; spaces around a number and a
        // trailing semicolon are accepted.
        QCOMPARE(SimulatedPositionSource::parseRoute("50.08,14.42; 50.09 ,14.43;"),
                 (QList<QGeoCoordinate>{{50.08, 14.42}, {50.09, 14.43}}));
        // A lone number, a latitude beyond 90 and non-numeric text each yield an empty list.
        QVERIFY(SimulatedPositionSource::parseRoute("50.08").isEmpty());
        QVERIFY(SimulatedPositionSource::parseRoute("91,0").isEmpty());
        QVERIFY(SimulatedPositionSource::parseRoute("a,b").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLocationService)
#include "tst_locationservice.moc"
