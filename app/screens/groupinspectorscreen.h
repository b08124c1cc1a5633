#pragma once
// The page of one group, opened from the groups grid. For now it shows the group's name and
// leaves through the group routing.

#include "apptree.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace zelvora {


/// State of the GroupInspectorScreen view: the shown group's name, kept current with the list.
class GroupInspectorScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::AppTree *tree READ tree WRITE setTree NOTIFY inputsChanged)
    Q_PROPERTY(qint64 groupId READ groupId WRITE setGroupId NOTIFY inputsChanged)
    /// Empty when the group is not (or no longer) in the list.
    Q_PROPERTY(QString groupName READ groupName NOTIFY groupNameChanged)
public:
    using QObject::QObject;

    AppTree *tree() const { return m_tree; }
    void setTree(AppTree *tree);
    qint64 groupId() const { return m_groupId; }
    void setGroupId(qint64 groupId);
    QString groupName() const { return m_groupName; }

    /// The back button: leaves the page through the group routing.
    Q_INVOKABLE void back();

signals:
    void inputsChanged();
    void groupNameChanged();

private:
    void refresh();

    QPointer<AppTree> m_tree;
    qint64 m_groupId = 0;
    QString m_groupName;
};

} // namespace zelvora
