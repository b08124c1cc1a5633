#pragma once

#include <QGeoCoordinate>
#include <QGeoPositionInfoSource>
#include <QList>
#include <QTimer>

#include <optional>

namespace zelvora::platform {

// A position source for development and tests: walks a route of coordinates, one per
// interval, starting over at the end. Can be told to fail like a real source.
class SimulatedPositionSource : public QGeoPositionInfoSource {
    Q_OBJECT
public:
    explicit SimulatedPositionSource(QList<QGeoCoordinate> route, int intervalMs = 1000,
                                     QObject *parent = nullptr);

    // A route written as "lat,lon;lat,lon;..." (a development setting); empty when malformed.
    static QList<QGeoCoordinate> parseRoute(const QString &text);

    // Every later reading fails with this error (NoError to recover).
    void setFailure(QGeoPositionInfoSource::Error error) { m_failure = error; }

    void setUpdateInterval(int msec) override;
    QGeoPositionInfo lastKnownPosition(bool fromSatellitePositioningMethodsOnly = false) const override;
    PositioningMethods supportedPositioningMethods() const override;
    int minimumUpdateInterval() const override;
    Error error() const override;

public Q_SLOTS:
    void startUpdates() override;
    void stopUpdates() override;
    void requestUpdate(int timeout = 0) override;

private:
    void emitNext();
    bool failIfTold();

    QList<QGeoCoordinate> m_route;
    qsizetype m_next = 0;
    QGeoPositionInfo m_last;
    QTimer m_timer;
    QGeoPositionInfoSource::Error m_failure = NoError;
    QGeoPositionInfoSource::Error m_error = NoError;
};

} // namespace zelvora::platform
