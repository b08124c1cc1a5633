#pragma once

#include <QCoroTask>

namespace zelvora {

/// What realtime synchronisation needs of the group list's owner: silent refreshes that show
/// nothing, and whether a group is in the current list.
class GroupRefreshTarget {
public:
    virtual ~GroupRefreshTarget() = default;
    /// Fetches one group and merges it into the list; false on any failure.
    virtual QCoro::Task<bool> refreshGroupSilently(qint64 groupId) = 0;
    /// Re-fetches and replaces the whole list; false on any failure.
    virtual QCoro::Task<bool> refreshGroupsSilently() = 0;
    /// False as well while no list has been loaded.
    virtual bool containsGroup(qint64 groupId) const = 0;
};

} // namespace zelvora
