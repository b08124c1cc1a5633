/*
 * Reads the device position and shares it with a group. resolveCurrentPosition merges overlapping
 * reads into one shared PendingRead; the internal read checks the service, then the permission
 * (requesting it once), offers settings dialogs, and reads. setLocationSharing makes the first
 * explicit share and then calls _startLocationStream, which pushes once and subscribes to a
 * position stream; each streamed position is pushed through _pushLocationUpdate, which throttles
 * by pushInterval. The shared flag m_sharingWanted, together with the stored resume target, lets
 * syncLocationTracking and the app's return to the active state start or stop the stream.
 */
#include "providers/locationprovider.h"

#include "core/applog.h"
#include "providers/groupprovider.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QVariantMap>

#include <cmath>

namespace zelvora {

using platform::GeoPosition;
using platform::LocationAccuracy;
using platform::LocationPermission;

namespace {

LatLng latLngOf(const GeoPosition &position) {
    return LatLng{position.latitude, position.longitude};
}

bool isDenied(LocationPermission permission) {
    return permission == LocationPermission::Denied || permission == LocationPermission::DeniedForever;
}

} // namespace

LocationProvider::LocationProvider(platform::LocationService *service, UiServices ui,
                                   const platform::Clock *clock, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_ui(ui)
    , m_clock(clock) {
    // qGuiApp is null without a GUI application, and then no lifecycle restarts happen.
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                &LocationProvider::didChangeAppLifecycleState);
}

LocationProvider::~LocationProvider() {
    dispose();
}

QVariant LocationProvider::currentPosition() const {
    // A null QVariant until a first position arrives; afterwards a map with latitude and
    // longitude.
    if (!m_currentLocation)
        return {};
    return QVariantMap{{QStringLiteral("latitude"), m_currentLocation->latitude},
                       {QStringLiteral("longitude"), m_currentLocation->longitude}};
}

// Both axes must lie within the tolerance. Without a previous point any point counts as new.
bool LocationProvider::_isSamePoint(const std::optional<LatLng> &a, const LatLng &b) {
    if (!a)
        return false;
    return std::abs(a->latitude - b.latitude) <= samePointToleranceDegrees &&
           std::abs(a->longitude - b.longitude) <= samePointToleranceDegrees;
}

void LocationProvider::applyCurrentLocation(const GeoPosition &position) {
    const LatLng point = latLngOf(position);
    // Moves within the tolerance neither store the point nor emit, so jitter does not cause
    // redraws.
    if (_isSamePoint(m_currentLocation, point))
        return;
    m_currentLocation = point;
    emit currentLocationChanged();
}

QCoro::Task<std::optional<GeoPosition>> LocationProvider::resolveCurrentPosition(bool showErrors) {
    const Context context(this);
    // Only one device read runs at a time; later callers wait for its result.
    if (m_pendingRead) {
        // Joins the read under way, whatever it was asked to show.
        const std::shared_ptr<PendingRead> pending = m_pendingRead;
        // The finished signal is re-checked against done, because waking up does not by itself
        // prove this record is finished.
        while (!pending->done) {
            co_await qCoro(this, &LocationProvider::_pendingReadFinished);
            // If the provider is destroyed while waiting, whatever result the record holds is
            // returned at once.
            if (!isMounted(context))
                co_return pending->result;
        }
        co_return pending->result;
    }
    const auto pending = std::make_shared<PendingRead>();
    m_pendingRead = pending;
    try {
        // On an exception the failure is logged and the result stays empty.
        pending->result = co_await _resolveCurrentPositionInternal(showErrors);
    } catch (...) {
        appLog(QStringLiteral("Failed to read location: ") + currentErrorText());
    }
    // done is set before the signal so that woken waiters see the result.
    pending->done = true;
    if (isMounted(context)) {
        // The field is cleared only if it still points at this record.
        if (m_pendingRead == pending)
            m_pendingRead.reset();
        emit _pendingReadFinished();
    }
    co_return pending->result;
}

QCoro::Task<void> LocationProvider::_askToOpenSettings(QString title, QString message, bool appSettings) {
    if (!m_ui.dialogs)
        co_return;
    const Context context(this);
    const QStringList buttons{QStringLiteral("No"), QStringLiteral("Yes")};
    // The answer is a button index, and 1 is "Yes".
    const int answer = co_await m_ui.dialogs->choose(title, message, buttons);
    if (answer != 1 || !isMounted(context))
        co_return;
    if (appSettings)
        co_await m_service->openAppSettings();
    else
        co_await m_service->openLocationSettings();
}

QCoro::Task<std::optional<GeoPosition>> LocationProvider::_resolveCurrentPositionInternal(bool showErrors) {
    const Context context(this);
    const bool enabled = co_await m_service->isServiceEnabled();
    if (!isMounted(context))
        co_return std::nullopt;
    if (!enabled) {
        if (showErrors)
            co_await _askToOpenSettings(
                QStringLiteral("Location Disabled"),
                QStringLiteral("Please enable location in settings to share your position during IRL hops."),
                false);
        co_return std::nullopt;
    }

    LocationPermission permission = co_await m_service->checkPermission();
    if (!isMounted(context))
        co_return std::nullopt;
    // A request is made only for plain Denied. DeniedForever goes straight to the settings offer.
    if (permission == LocationPermission::Denied) {
        try {
            permission = co_await m_service->requestPermission();
        } catch (...) {
            // A failed request ends the read with no position and no dialog.
            co_return std::nullopt;
        }
        if (!isMounted(context))
            co_return std::nullopt;
    }
    // Checked after any request, so a refusal at the prompt also leads to the app-settings offer.
    if (isDenied(permission)) {
        if (showErrors)
            co_await _askToOpenSettings(
                QStringLiteral("Location Permission Needed"),
                QStringLiteral(
                    "Please allow location access in settings to share your position during IRL hops."),
                true);
        co_return std::nullopt;
    }

    std::optional<GeoPosition> position;
    try {
        position = co_await m_service->currentPosition(LocationAccuracy::Best);
    } catch (...) {
        // A read that throws is treated like a read that returned no position.
        position.reset();
    }
    if (!isMounted(context))
        co_return std::nullopt;
    if (!position && showErrors && m_ui.dialogs)
        co_await m_ui.dialogs->showMessage(QStringLiteral("Location Error"),
                                           QStringLiteral("Couldn't read your location right now."));
    co_return position;
}

QCoro::Task<void> LocationProvider::_pushLocationUpdate(Context context, Group group,
                                                        QPointer<GroupProvider> groupProvider,
                                                        GeoPosition position) {
    // Positions that arrive while a push is in flight are dropped, not queued.
    if (m_pushing)
        co_return;
    const platform::Clock::TimePoint now = m_clock->now();
    // m_lastPushTime is set only after a successful push. With a 30-second interval, for example,
    // a position 10 seconds after the last success is dropped, while failures do not delay the
    // next try.
    if (m_lastPushTime && now - *m_lastPushTime < pushInterval)
        co_return;
    if (!groupProvider || !group.id)
        co_return;
    const Context self(this);
    m_pushing = true;
    try {
        const bool ok = co_await groupProvider->updateGroupUserLocation(
            context, *group.id, true, true, position.latitude, position.longitude);
        if (!isMounted(self))
            co_return;
        if (ok) {
            m_lastPushTime = now;
        } else {
            // The server refused the push, so sharing stops and the stream is torn down.
            m_sharingWanted = false;
            _stopLocationStreamInternal();
        }
    } catch (...) {
        if (!isMounted(self))
            co_return;
        // A thrown push keeps sharing on; m_pushing is cleared below so the next position can try
        // again.
        appLog(QStringLiteral("Failed to push location update: ") + currentErrorText());
    }
    m_pushing = false;
}

QCoro::Task<void> LocationProvider::_startLocationStream(Context context, Group group,
                                                         QPointer<GroupProvider> groupProvider,
                                                         std::optional<qint64> groupUserId,
                                                         std::optional<GeoPosition> initialPosition) {
    // Returns at once if a stream already exists or a start is under way.
    if (m_subscription || m_starting)
        co_return;
    m_starting = true;
    if (!m_sharingWanted) {
        m_starting = false;
        co_return;
    }
    const Context self(this);
    try {
        // A position already read by setLocationSharing is reused. Otherwise a silent read runs,
        // which shows no dialogs.
        std::optional<GeoPosition> position = initialPosition;
        if (!position) {
            position = co_await resolveCurrentPosition(false);
            if (!isMounted(self))
                co_return;
        }
        // m_sharingWanted is checked again because it can change while the read is awaited.
        if (!position || !m_sharingWanted) {
            m_starting = false;
            co_return;
        }
        applyCurrentLocation(*position);
        // The resume target lets streamed positions and a later return to the foreground push to
        // the same group.
        m_resumeContext = context;
        m_resumeGroupProvider = groupProvider;
        m_resumeGroup = group;
        m_resumeGroupUserId = groupUserId;

        // One immediate push; the throttle may skip it if the last success is recent.
        co_await _pushLocationUpdate(context, group, groupProvider, *position);
        if (!isMounted(self))
            co_return;

        // Checked again because a refused push above clears the flag and stops sharing.
        if (m_sharingWanted && !m_subscription) {
            m_subscription = m_service->subscribe(LocationAccuracy::High, streamDistanceFilterMetres);
            connect(m_subscription.get(), &platform::PositionSubscription::positionChanged, this,
                    &LocationProvider::_onStreamPosition);
            connect(m_subscription.get(), &platform::PositionSubscription::errorOccurred, this,
                    [](const QString &error) { appLog(QStringLiteral("Location stream error: ") + error); });
        }
    } catch (...) {
        if (!isMounted(self))
            co_return;
        appLog(QStringLiteral("Failed to start location stream: ") + currentErrorText());
    }
    m_starting = false;
}

void LocationProvider::_onStreamPosition(const GeoPosition &position) {
    if (!m_sharingWanted)
        return;
    applyCurrentLocation(position);
    if (m_resumeGroup)
        (void)_pushLocationUpdate(m_resumeContext, *m_resumeGroup, m_resumeGroupProvider, position);
}

void LocationProvider::_stopLocationStreamInternal() {
    if (m_subscription) {
        // The stream may be stopped from inside one of its own signals: let it finish first.
        platform::PositionSubscription *subscription = m_subscription.release();
        subscription->disconnect(this);
        subscription->deleteLater();
    }
    // The resume target is kept while sharing is still wanted, so a later return to the foreground
    // can restart the stream.
    if (!m_sharingWanted) {
        m_resumeContext.clear();
        m_resumeGroupProvider.clear();
        m_resumeGroup.reset();
        m_resumeGroupUserId.reset();
    }
}

QCoro::Task<void> LocationProvider::setLocationSharing(Context context, bool enabled, Group group,
                                                       GroupProvider *groupProvider,
                                                       std::optional<qint64> groupUserId) {
    Q_UNUSED(enabled); // every caller switches sharing on
    // Calls made while one is still running are ignored.
    if (m_changing)
        co_return;
    m_changing = true;
    const Context self(this);
    QPointer<GroupProvider> groups(groupProvider);
    try {
        m_sharingWanted = true;
        const std::optional<GeoPosition> position = co_await resolveCurrentPosition(true);
        if (!isMounted(self))
            co_return;
        if (!position || !groups || !group.id) {
            m_changing = false;
            co_return;
        }
        applyCurrentLocation(*position);
        // Unlike stream pushes this one passes false as the fourth argument. A refusal turns
        // sharing back off without starting a stream.
        const bool ok = co_await groups->updateGroupUserLocation(context, *group.id, true, false,
                                                                 position->latitude, position->longitude);
        if (!isMounted(self))
            co_return;
        if (ok)
            co_await _startLocationStream(context, group, groups, groupUserId, position);
        else
            m_sharingWanted = false;
    } catch (...) {
        // The busy flag is cleared before the exception is rethrown, so later calls are not
        // blocked.
        if (isMounted(self))
            m_changing = false;
        throw;
    }
    if (isMounted(self))
        m_changing = false;
}

void LocationProvider::syncLocationTracking(Context context, GroupUser groupUser, Group group,
                                            GroupProvider *groupProvider, bool active) {
    // An unknown sharing flag on the group user counts as off.
    m_sharingWanted = active && groupUser.isLocationSharingEnabled.value_or(false);
    if (!m_sharingWanted) {
        _stopLocationStreamInternal();
        return;
    }
    // A start needs the group user's id and no stream already running or starting.
    if (groupUser.id && !m_subscription && !m_starting)
        (void)_startLocationStream(context, group, groupProvider, groupUser.id);
}

void LocationProvider::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Only the transition to the active state matters, and only while sharing is wanted.
    if (state != Qt::ApplicationActive || !m_sharingWanted)
        return;
    if (hasResumeTarget() && !m_subscription && !m_starting)
        (void)_startLocationStream(m_resumeContext, *m_resumeGroup, m_resumeGroupProvider,
                                   m_resumeGroupUserId);
}

void LocationProvider::dispose() {
    if (qGuiApp)
        disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                   &LocationProvider::didChangeAppLifecycleState);
    // Clearing the flag first makes _stopLocationStreamInternal also drop the resume target.
    m_sharingWanted = false;
    _stopLocationStreamInternal();
}

} // namespace zelvora
