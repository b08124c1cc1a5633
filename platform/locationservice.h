#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <memory>
#include <stdexcept>

namespace zelvora::platform {

// A position of the device, in degrees.
struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    double accuracyMetres = -1; // negative when unknown
    QDateTime timestamp;
};

// Whether the app may read the position.
enum class LocationPermission { Denied, DeniedForever, WhileInUse, Always, UnableToDetermine };

// How precise a reading is wanted.
enum class LocationAccuracy { Best, High, Medium, Low };

// A position could not be read. code(): "service-disabled", "permission-denied",
// "timeout" or "unavailable".
class LocationError : public std::runtime_error {
public:
    LocationError(QString code, const QString &message);
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// A running stream of positions; destroying it stops the stream.
class PositionSubscription : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void positionChanged(const zelvora::platform::GeoPosition &position);
    void errorOccurred(const QString &error);
};

// The device's location facility: service state, permission, one reading, a stream.
class LocationService {
public:
    virtual ~LocationService() = default;
    virtual QCoro::Task<bool> isServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // One fresh reading. Throws LocationError.
    virtual QCoro::Task<GeoPosition> currentPosition(LocationAccuracy accuracy) = 0;
    // Positions as they come, each at least distanceFilterMetres from the one before.
    virtual std::unique_ptr<PositionSubscription> subscribe(LocationAccuracy accuracy,
                                                            double distanceFilterMetres) = 0;
    // Open the system's location settings / the app's settings page; false when there is none.
    virtual QCoro::Task<bool> openLocationSettings() = 0;
    virtual QCoro::Task<bool> openAppSettings() = 0;
};

} // namespace zelvora::platform
