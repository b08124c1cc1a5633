/*
 * Each call answers with the values a test put into the public fields and counts how often it was
 * made; subscribe keeps a guarded pointer to every subscription it hands out, so pushes reach
 * those still alive.
 */
#include "scriptedlocationservice.h"

namespace zelvora::platform {

QCoro::Task<bool> ScriptedLocationService::isServiceEnabled() {
    co_return serviceEnabled;
}

QCoro::Task<LocationPermission> ScriptedLocationService::checkPermission() {
    co_return permission;
}

QCoro::Task<LocationPermission> ScriptedLocationService::requestPermission() {
    ++permissionRequests;
    // The throw comes before permissionAfterRequest is applied, so a failing request still counts
    // but leaves permission unchanged.
    if (requestThrows) {
        throw LocationError(QStringLiteral("unavailable"), QStringLiteral("The permission request failed."));
    }
    if (permissionAfterRequest) {
        permission = *permissionAfterRequest;
    }
    co_return permission;
}

QCoro::Task<GeoPosition> ScriptedLocationService::currentPosition(LocationAccuracy) {
    ++readings;
    // The reading is counted first; a set error is rethrown on every reading until the test clears
    // it.
    if (nextReadingError) {
        throw *nextReadingError;
    }
    co_return GeoPosition(nextPosition);
}

std::unique_ptr<PositionSubscription> ScriptedLocationService::subscribe(LocationAccuracy accuracy,
                                                                         double distanceFilterMetres) {
    lastAccuracy = accuracy;
    lastDistanceFilter = distanceFilterMetres;
    auto subscription = std::make_unique<PositionSubscription>();
    // The caller owns the subscription; its QPointer turns null once it is destroyed, and the
    // pushes and the count skip it.
    m_subscriptions.append(subscription.get());
    return subscription;
}

QCoro::Task<bool> ScriptedLocationService::openLocationSettings() {
    ++locationSettingsOpened;
    co_return settingsOpen;
}

QCoro::Task<bool> ScriptedLocationService::openAppSettings() {
    ++appSettingsOpened;
    co_return settingsOpen;
}

void ScriptedLocationService::pushPosition(const GeoPosition &position) {
    // Walks a copy, so a slot that subscribes anew during the emit does not change the list being
    // iterated.
    const auto subscriptions = m_subscriptions;
    for (const auto &subscription : subscriptions) {
        if (subscription) {
            Q_EMIT subscription->positionChanged(position);
        }
    }
}

void ScriptedLocationService::pushError(const QString &error) {
    const auto subscriptions = m_subscriptions;
    for (const auto &subscription : subscriptions) {
        if (subscription) {
            Q_EMIT subscription->errorOccurred(error);
        }
    }
}

int ScriptedLocationService::activeSubscriptions() const {
    int count = 0;
    for (const auto &subscription : m_subscriptions) {
        // Dead entries stay in the list and are only left out of the count.
        count += subscription ? 1 : 0;
    }
    return count;
}

} // namespace zelvora::platform
