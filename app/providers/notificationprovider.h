#pragma once
// Push notifications and lock-screen live activities. The desktop has neither service: the
// notification provider only reopens the group the user was last in once the groups screen is
// up, and the live-activities bridge does nothing. Both keep their operations so callers stay
// the same everywhere.

#include "core/uiservices.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class GroupRoutingProvider;

/// The notification side that starts with the groups screen: told whether a start-up link was
/// handled (when none was, it reopens the group the user was last in).
class LaunchNotificationListener {
public:
    virtual ~LaunchNotificationListener() = default;
    virtual QCoro::Task<> startListening(Context context, bool skipStartupRoute) = 0;
    virtual QCoro::Task<> stopListening() = 0;
};

class NotificationProvider : public QObject, public LaunchNotificationListener {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
public:
    explicit NotificationProvider(GroupRoutingProvider *routing, QObject *parent = nullptr);

    bool listening() const { return m_listening; }

    /// Starts the (absent) listeners once and, unless `skipStartupRoute`, reopens the last group.
    QCoro::Task<> startListening(Context context, bool skipStartupRoute) override;
    QCoro::Task<> stopListening() override;

signals:
    void listeningChanged();

private:
    QCoro::Task<> _routeOnStartup(Context context, bool skipStartupRoute);

    GroupRoutingProvider *m_routing;
    bool m_listening = false;
};

class LiveActivitiesProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
public:
    using QObject::QObject;

private:
    /// Nothing to end on this platform.
    QCoro::Task<> _disableExistingActivityIfNeeded() { co_return; }
};

} // namespace zelvora
