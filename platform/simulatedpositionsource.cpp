/*
 * Plays back a fixed list of coordinates as a Qt position source. A QTimer drives emitNext, which
 * hands out the route point at m_next as the last known position and advances m_next, wrapping at
 * the end. A failure set through setFailure is checked before each step, turning every reading
 * into an errorOccurred signal until it is cleared.
 */
#include "simulatedpositionsource.h"

#include <QTimer>

namespace zelvora::platform {

SimulatedPositionSource::SimulatedPositionSource(QList<QGeoCoordinate> route, int intervalMs, QObject *parent)
    : QGeoPositionInfoSource(parent)
    , m_route(std::move(route)) {
    QGeoPositionInfoSource::setUpdateInterval(intervalMs);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SimulatedPositionSource::emitNext);
}

QList<QGeoCoordinate> SimulatedPositionSource::parseRoute(const QString &text) {
    QList<QGeoCoordinate> route;
    // Example: "52.5,13.4;48.1,11.6" yields two points, but one bad point such as "52.5" or
    // "95,10" makes the whole result empty.
    for (const QString &point : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = point.split(QLatin1Char(','));
        bool latOk = false, lonOk = false;
        const QGeoCoordinate coordinate(parts.value(0).trimmed().toDouble(&latOk),
                                        parts.value(1).trimmed().toDouble(&lonOk));
        if (parts.size() != 2 || !latOk || !lonOk || !coordinate.isValid()) {
            return {};
        }
        route.append(coordinate);
    }
    return route;
}

void SimulatedPositionSource::setUpdateInterval(int msec) {
    QGeoPositionInfoSource::setUpdateInterval(msec);
    m_timer.setInterval(msec);
}

QGeoPositionInfo SimulatedPositionSource::lastKnownPosition(bool) const {
    return m_last;
}

QGeoPositionInfoSource::PositioningMethods SimulatedPositionSource::supportedPositioningMethods() const {
    return AllPositioningMethods;
}

int SimulatedPositionSource::minimumUpdateInterval() const {
    return 0;
}

QGeoPositionInfoSource::Error SimulatedPositionSource::error() const {
    return m_error;
}

bool SimulatedPositionSource::failIfTold() {
    if (m_failure == NoError) {
        m_error = NoError;
        return false;
    }
    m_error = m_failure;
    Q_EMIT errorOccurred(m_failure);
    return true;
}

void SimulatedPositionSource::emitNext() {
    if (failIfTold() || m_route.isEmpty()) {
        return;
    }
    m_last = QGeoPositionInfo(m_route.at(m_next), QDateTime::currentDateTimeUtc());
    m_last.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 5.0);
    // For a route of three points m_next runs 0, 1, 2, 0; the empty-route check above keeps the
    // modulo from dividing by zero.
    m_next = (m_next + 1) % m_route.size();
    Q_EMIT positionUpdated(m_last);
}

void SimulatedPositionSource::startUpdates() {
    if (!m_timer.isActive()) {
        m_timer.start();
        // The first position comes on the next event-loop turn instead of one full interval later;
        // starting again while running changes nothing.
        QTimer::singleShot(0, this, &SimulatedPositionSource::emitNext);
    }
}

void SimulatedPositionSource::stopUpdates() {
    m_timer.stop();
}

void SimulatedPositionSource::requestUpdate(int) {
    QTimer::singleShot(0, this, [this] {
        // With no route and no failure set, a single request ends in UpdateTimeoutError instead of
        // silence; the timeout argument is not used.
        if (m_route.isEmpty() && m_failure == NoError) {
            m_error = UpdateTimeoutError;
            Q_EMIT errorOccurred(UpdateTimeoutError);
            return;
        }
        emitNext();
    });
}

} // namespace zelvora::platform
