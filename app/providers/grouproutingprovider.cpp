/*
 * Keeps at most one inspector page per group on the navigator stack and stores the id of the group
 * it shows as a preference. Inspector route names carry the group id after a fixed prefix. The
 * static builder and parser of those names let the constructor's routePopped handler tell
 * inspector pages from other pages. goToGroupInspector and leaveGroupInspector write or clear the
 * preference through setLastInGroupId, and getLastInGroupId reads it back.
 */
#include "providers/grouproutingprovider.h"

#include "core/applog.h"
#include "preferencesstore.h"
#include "providers/groupprovider.h"

namespace zelvora {

namespace {
const QString kRoutePrefix = QStringLiteral("group-inspector:");
}

GroupRoutingProvider::GroupRoutingProvider(GroupProvider *groups, Navigator *navigator,
                                           platform::PreferencesStore *preferences, QObject *parent)
    : QObject(parent)
    , m_groups(groups)
    , m_navigator(navigator)
    , m_preferences(preferences) {
    // Any way an inspector page leaves the stack (back button, system back, a pop-until)
    // forgets the last opened group, unless another inspector is still on top.
    connect(m_navigator, &Navigator::routePopped, this, [this](const QString &name) {
        // The stored id is cleared only when the popped page was an inspector and the page now on
        // top is not one, so popping down to another inspector keeps it.
        if (groupIdOfRoute(name) && !groupIdOfRoute(m_navigator->topRouteName()))
            setLastInGroupId(std::nullopt);
    });
}

QString GroupRoutingProvider::groupInspectorRouteName(qint64 groupId) {
    // For example, 42 gives "group-inspector:42".
    return kRoutePrefix + QString::number(groupId);
}

std::optional<qint64> GroupRoutingProvider::groupIdOfRoute(const QString &routeName) {
    if (!routeName.startsWith(kRoutePrefix))
        return std::nullopt;
    bool ok = false;
    // The whole rest after the prefix must parse as a qint64, so "group-inspector:" with nothing
    // after it, or "group-inspector:4x", yields no id.
    const qint64 id = routeName.mid(kRoutePrefix.size()).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

bool GroupRoutingProvider::goToGroupInspector(QObject *context, qint64 groupId) {
    Q_UNUSED(context);
    // An id missing from the loaded list is rejected before anything on the stack changes.
    if (!m_groups->groupById(groupId)) {
        appLog(QStringLiteral("Group with id %1 does not exist").arg(groupId));
        return false;
    }
    const QString name = groupInspectorRouteName(groupId);
    // When this group's inspector is already on the stack, popping down to it reveals it instead
    // of stacking a second copy.
    m_navigator->popUntil([&name](const QString &top) { return top == name; });
    // A push happens only when the popping did not bring this group's route to the top.
    if (m_navigator->topRouteName() != name)
        m_navigator->push({name, QStringLiteral("GroupInspectorScreen"), groupId});
    // Stored in both the reveal case and the push case.
    setLastInGroupId(groupId);
    return true;
}

void GroupRoutingProvider::leaveGroupInspector(QObject *context) {
    Q_UNUSED(context);
    // Pops whatever page is on top without checking that it is an inspector, then clears the
    // stored id whatever the new top is.
    m_navigator->pop();
    setLastInGroupId(std::nullopt);
}

// Finishes without suspending: a value writes the id, and nullopt removes the key instead of
// storing a placeholder.
QCoro::Task<> GroupRoutingProvider::setLastInGroupId(std::optional<qint64> groupId) {
    if (groupId)
        m_preferences->setInt(lastInGroupIdKey, *groupId);
    else
        m_preferences->remove(lastInGroupIdKey);
    co_return;
}

QCoro::Task<std::optional<qint64>> GroupRoutingProvider::getLastInGroupId() {
    co_return m_preferences->getInt(lastInGroupIdKey);
}

} // namespace zelvora
