#pragma once
// The single way into and out of a group's inspector page: at most one inspector on the stack,
// and the last opened group remembered for the next start.

#include "core/navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora::platform {
class PreferencesStore;
}

namespace zelvora {

class GroupProvider;

class GroupRoutingProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
public:
    GroupRoutingProvider(GroupProvider *groups, Navigator *navigator, platform::PreferencesStore *preferences,
                         QObject *parent = nullptr);

    /// The preference key of the last opened group.
    const QString lastInGroupIdKey = QStringLiteral("lastInGroupId");

    /// "group-inspector:<id>".
    static QString groupInspectorRouteName(qint64 groupId);
    /// The group id of an inspector route name, if it is one.
    static std::optional<qint64> groupIdOfRoute(const QString &routeName);

    /// Reveals or pushes the inspector of `groupId` right above the home screen; false (with a
    /// console line) when the group is not in the loaded list.
    Q_INVOKABLE bool goToGroupInspector(QObject *context, qint64 groupId);
    /// Pops the top page and forgets the last opened group.
    Q_INVOKABLE void leaveGroupInspector(QObject *context);

    QCoro::Task<> setLastInGroupId(std::optional<qint64> groupId);
    QCoro::Task<std::optional<qint64>> getLastInGroupId();

private:
    GroupProvider *m_groups;
    Navigator *m_navigator;
    platform::PreferencesStore *m_preferences;
};

} // namespace zelvora
