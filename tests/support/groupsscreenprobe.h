#pragma once
// Runs the groups screen's own steps directly: the create-group flow (awaitable) and a change of
// the application's state, which a test cannot make the platform send.

#include "groups/groupsscreen.h"

namespace zelvora {

class GroupsScreenProbe {
public:
    static QCoro::Task<> showCreateGroupDialog(GroupsScreenState &s) { return s._showCreateGroupDialog(); }
    static void onApplicationStateChanged(GroupsScreenState &s, Qt::ApplicationState state) {
        s._onApplicationStateChanged(state);
    }
};

} // namespace zelvora
