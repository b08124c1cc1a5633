/*
 * Builds a group cell's content from a Group and holds the view's id, index and width. Each setter
 * emits only on a real change.
 */
#include "groups/groupcell.h"

#include "inspector/hop_session_stage.h"

#include <algorithm>

namespace zelvora {

GroupCellState::Content GroupCellState::describe(const Group &group, Instant now) {
    Content content;
    content.groupId = group.id.value_or(0);
    content.name = group.name;
    // A group with no member list counts zero members.
    content.memberCount = group.groupUsers ? int(group.groupUsers->size()) : 0;
    // The alarm depends on the hop stage at `now`, so the content must be built again as time
    // passes.
    content.showsAlarm = getHopSessionStage(group, now) == HopSessionStage::zelvora;
    content.picture = group.picture;
    return content;
}

qreal GroupCellState::createCircleSizeFor(qreal cellWidth) {
    // Width 100 gives 28, raised to 42; width 250 gives 70, capped at 58.
    return std::clamp(0.28 * cellWidth, 42.0, 58.0);
}

void GroupCellState::setGroupId(qint64 value) {
    if (m_groupId == value)
        return;
    m_groupId = value;
    // Runs only when the id really changes, so an unchanged id does not reset the base state.
    setIdentity(value);
    emit groupIdChanged();
}

void GroupCellState::setIndex(int value) {
    if (m_index == value)
        return;
    m_index = value;
    emit indexChanged();
}

void GroupCellState::setCellWidth(qreal value) {
    if (m_cellWidth == value)
        return;
    m_cellWidth = value;
    emit cellWidthChanged();
}

} // namespace zelvora
