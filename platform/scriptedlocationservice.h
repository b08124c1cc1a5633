#pragma once

#include "locationservice.h"

#include <QList>
#include <QPointer>

#include <optional>

namespace zelvora::platform {

// A location service whose answers a test sets: service state, permission before and
// after a request, the next reading (or its failure), and positions pushed into the
// running subscriptions. Records what was asked.
class ScriptedLocationService : public LocationService {
public:
    bool serviceEnabled = true;
    LocationPermission permission = LocationPermission::WhileInUse;
    // The permission a request leaves behind; the current one when unset.
    std::optional<LocationPermission> permissionAfterRequest;
    bool requestThrows = false;
    GeoPosition nextPosition;
    std::optional<LocationError> nextReadingError;
    bool settingsOpen = true;

    int permissionRequests = 0;
    int readings = 0;
    int locationSettingsOpened = 0;
    int appSettingsOpened = 0;

    QCoro::Task<bool> isServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> currentPosition(LocationAccuracy accuracy) override;
    std::unique_ptr<PositionSubscription> subscribe(LocationAccuracy accuracy,
                                                    double distanceFilterMetres) override;
    QCoro::Task<bool> openLocationSettings() override;
    QCoro::Task<bool> openAppSettings() override;

    // Delivers a position to every live subscription (no distance filter is applied).
    void pushPosition(const GeoPosition &position);
    void pushError(const QString &error);
    int activeSubscriptions() const;
    // The arguments of the latest subscribe().
    LocationAccuracy lastAccuracy = LocationAccuracy::Best;
    double lastDistanceFilter = 0;

private:
    QList<QPointer<PositionSubscription>> m_subscriptions;
};

} // namespace zelvora::platform
