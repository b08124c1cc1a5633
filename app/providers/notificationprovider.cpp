/*
 * Desktop notification provider with no push listeners: starting only sets the listening flag
 * once, logs that push is unsupported and may reopen the last group through the routing provider;
 * stopping only clears the flag.
 */
#include "providers/notificationprovider.h"

#include "core/applog.h"
#include "providers/grouproutingprovider.h"

namespace zelvora {

NotificationProvider::NotificationProvider(GroupRoutingProvider *routing, QObject *parent)
    : QObject(parent)
    , m_routing(routing) {}

QCoro::Task<> NotificationProvider::startListening(Context context, bool skipStartupRoute) {
    // Repeat starts return early, so the start-up routing runs at most once per listening period.
    if (m_listening)
        co_return;
    m_listening = true;
    emit listeningChanged();
    appLog(QStringLiteral(
        "(6e) Push notifications are not supported on windows; skipping notification listeners."));
    co_await _routeOnStartup(context, skipStartupRoute);
}

QCoro::Task<> NotificationProvider::stopListening() {
    if (m_listening) {
        m_listening = false;
        emit listeningChanged();
    }
    co_return;
}

QCoro::Task<> NotificationProvider::_routeOnStartup(Context context, bool skipStartupRoute) {
    if (skipStartupRoute || !m_routing)
        co_return;
    // The routing provider may be destroyed during the await, so it is checked again before
    // routing.
    QPointer<GroupRoutingProvider> routing(m_routing);
    const std::optional<qint64> groupId = co_await routing->getLastInGroupId();
    if (groupId && context && routing)
        routing->goToGroupInspector(context, *groupId);
}

} // namespace zelvora
