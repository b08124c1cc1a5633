#pragma once

#include <QCoroTask>

namespace zelvora {

/// What realtime synchronisation needs of the signed-in user's owner.
class UserRefreshTarget {
public:
    virtual ~UserRefreshTarget() = default;
    /// Reloads the user without showing anything; false on failure.
    virtual QCoro::Task<bool> getUser() = 0;
};

} // namespace zelvora
