#pragma once

#include "locationservice.h"

#include <QPointer>

#include <chrono>
#include <functional>

class QGeoPositionInfoSource;

namespace zelvora::platform {

// The location service over a Qt Positioning source: the system's default source, or any
// other (such as SimulatedPositionSource) made by the given factory.
class QtLocationService : public QObject, public LocationService {
    Q_OBJECT
public:
    using SourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;

    // Without a factory the platform's default source is used.
    explicit QtLocationService(SourceFactory factory = {}, QObject *parent = nullptr);
    ~QtLocationService() override;

    void setReadingTimeout(std::chrono::milliseconds timeout) { m_readingTimeout = timeout; }

    QCoro::Task<bool> isServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> currentPosition(LocationAccuracy accuracy) override;
    std::unique_ptr<PositionSubscription> subscribe(LocationAccuracy accuracy,
                                                    double distanceFilterMetres) override;
    QCoro::Task<bool> openLocationSettings() override;
    QCoro::Task<bool> openAppSettings() override;

private:
    QGeoPositionInfoSource *source();
    void watchSource(QGeoPositionInfoSource *source);
    void applyAccuracy(LocationAccuracy accuracy);
    void subscriptionEnded();

    SourceFactory m_factory;
    QPointer<QGeoPositionInfoSource> m_source;
    bool m_sourceCreated = false;
    bool m_accessDenied = false;
    int m_subscribers = 0;
    std::chrono::milliseconds m_readingTimeout{30000};
};

} // namespace zelvora::platform
