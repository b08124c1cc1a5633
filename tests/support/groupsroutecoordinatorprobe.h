#pragma once
// Reaches the deep-link coordinator's link handling directly, as its stream and start-up do, for
// tests that offer tables of links.

#include "providers/groupsroutecoordinator.h"

namespace zelvora {

class GroupsRouteCoordinatorProbe {
public:
    static QCoro::Task<bool> handleDeepLinkUri(GroupsRouteCoordinator &c, Context context, QUrl link,
                                               QString source) {
        return c._handleDeepLinkUri(std::move(context), std::move(link), std::move(source));
    }
    static QString buildDeepLinkKey(const GroupsRouteCoordinator &c, const QUrl &link) {
        return c._buildDeepLinkKey(link);
    }
    static bool isDiscordStatusUri(const QUrl &link) {
        return GroupsRouteCoordinator::_isDiscordStatusUri(link);
    }
    static bool isLiveActivityLaunch(const QUrl &link) {
        return GroupsRouteCoordinator::_isLiveActivityLaunch(link);
    }
};

} // namespace zelvora
