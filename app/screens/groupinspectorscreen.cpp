/*
 * Keeps the shown group's name current: a new tree or group id re-reads it at once, and while a
 * tree is set its provider's groupsChanged re-reads it too.
 */
#include "groupinspectorscreen.h"

#include "apptree.h"

namespace zelvora {

void GroupInspectorScreenState::setTree(AppTree *tree) {
    if (m_tree == tree)
        return;
    if (m_tree)
        disconnect(m_tree->groupProvider(), nullptr, this, nullptr);
    m_tree = tree;
    if (m_tree)
        connect(m_tree->groupProvider(), &GroupProvider::groupsChanged, this, &GroupInspectorScreenState::refresh);
    emit inputsChanged();
    refresh();
}

void GroupInspectorScreenState::setGroupId(qint64 groupId) {
    if (m_groupId == groupId)
        return;
    m_groupId = groupId;
    emit inputsChanged();
    refresh();
}

void GroupInspectorScreenState::back() {
    if (m_tree)
        m_tree->groupRoutingProvider()->leaveGroupInspector(this);
}

void GroupInspectorScreenState::refresh() {
    QString name;
    if (m_tree)
        if (const auto group = m_tree->groupProvider()->groupById(m_groupId))
            name = group->name;
    // An unchanged name, empty to empty included, emits nothing.
    if (name == m_groupName)
        return;
    m_groupName = name;
    emit groupNameChanged();
}

} // namespace zelvora
