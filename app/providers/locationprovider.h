#pragma once
// The device position for the screens and, while the member shares it during a real-life hop,
// for the group on the server.

#include "clock.h"
#include "core/latlng.h"
#include "core/uiservices.h"
#include "locationservice.h"
#include "records.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zelvora {

class GroupProvider;

/// Reads the position through the platform's location service (asking for permission and
/// explaining a refusal with an alert), keeps the latest one, and while sharing is wanted
/// streams positions to the server through GroupProvider::updateGroupUserLocation, at most one
/// accepted update every 8 seconds. A refused update stops the stream; returning to the
/// foreground restarts a stream that was running for a member who still shares.
class LocationProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    /// The latest position as {latitude, longitude}; undefined until one was read.
    Q_PROPERTY(QVariant currentPosition READ currentPosition NOTIFY currentLocationChanged)
public:
    static constexpr double samePointToleranceDegrees = 0.00001;
    static constexpr std::chrono::seconds pushInterval{8};
    static constexpr double streamDistanceFilterMetres = 20;

    /// `service` and `clock` must outlive the provider. Registers for application-state changes
    /// when a QGuiApplication exists.
    LocationProvider(platform::LocationService *service, UiServices ui, const platform::Clock *clock,
                     QObject *parent = nullptr);
    ~LocationProvider() override;

    const std::optional<LatLng> &currentLocation() const { return m_currentLocation; }
    QVariant currentPosition() const;
    bool sharingWanted() const { return m_sharingWanted; }
    bool isStreaming() const { return m_subscription != nullptr; }
    /// Everything a restart in the foreground needs is remembered (and the screen still exists).
    bool hasResumeTarget() const {
        return m_resumeContext && m_resumeGroupProvider && m_resumeGroup && m_resumeGroupUserId;
    }

    /// Switches sharing on for `group`: reads the position (with alerts), stores it on the
    /// server (with alerts), then streams. A call while one runs is dropped.
    QCoro::Task<void> setLocationSharing(Context context, bool enabled, Group group,
                                         GroupProvider *groupProvider, std::optional<qint64> groupUserId);
    /// Keeps the stream in step with the member's stored sharing flag while `active`.
    void syncLocationTracking(Context context, GroupUser groupUser, Group group, GroupProvider *groupProvider,
                              bool active);
    /// One fresh reading; concurrent callers share the one that is under way.
    QCoro::Task<std::optional<platform::GeoPosition>> resolveCurrentPosition(bool showErrors);
    /// Takes the position unless it is the same point as the current one.
    void applyCurrentLocation(const platform::GeoPosition &position);
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    /// Stops tracking; the provider stays usable.
    void dispose();

signals:
    void currentLocationChanged();
    void _pendingReadFinished();

private:
    // The inspector stops the stream itself when its page closes.
    friend class GroupInspectorScreenState;
    friend class LocationProviderProbe;

    /// Cancels the stream; forgets the resume target unless sharing is still wanted.
    void _stopLocationStreamInternal();
    static bool _isSamePoint(const std::optional<LatLng> &a, const LatLng &b);

    struct PendingRead {
        bool done = false;
        std::optional<platform::GeoPosition> result;
    };

    QCoro::Task<void> _startLocationStream(Context context, Group group,
                                           QPointer<GroupProvider> groupProvider,
                                           std::optional<qint64> groupUserId,
                                           std::optional<platform::GeoPosition> initialPosition = {});
    QCoro::Task<void> _pushLocationUpdate(Context context, Group group, QPointer<GroupProvider> groupProvider,
                                          platform::GeoPosition position);
    QCoro::Task<std::optional<platform::GeoPosition>> _resolveCurrentPositionInternal(bool showErrors);
    QCoro::Task<void> _askToOpenSettings(QString title, QString message, bool appSettings);
    void _onStreamPosition(const platform::GeoPosition &position);

    platform::LocationService *m_service;
    UiServices m_ui;
    const platform::Clock *m_clock;

    std::optional<LatLng> m_currentLocation;
    std::unique_ptr<platform::PositionSubscription> m_subscription;
    bool m_starting = false;
    bool m_pushing = false;
    std::optional<platform::Clock::TimePoint> m_lastPushTime;
    std::shared_ptr<PendingRead> m_pendingRead;
    bool m_changing = false;
    bool m_sharingWanted = false;

    // Where the running stream sends its positions, kept for a restart in the foreground.
    Context m_resumeContext;
    QPointer<GroupProvider> m_resumeGroupProvider;
    std::optional<Group> m_resumeGroup;
    std::optional<qint64> m_resumeGroupUserId;
};

} // namespace zelvora
