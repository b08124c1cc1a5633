/*
 * Recomputes the top route whenever the navigator's routes, the current dialog or the menu flag
 * change, and hands it to _setTopRoute, which emits topRouteChanged only when the value differs.
 * Each source is watched only if its pointer was given.
 */
#include "profile/profilemenurouteobserver.h"

#include "core/navigator.h"
#include "core/qmluiservices.h"

namespace zelvora {

ProfileMenuRouteObserver::ProfileMenuRouteObserver(Navigator *navigator, QmlUiServices *dialogs,
                                                   QObject *parent)
    : QObject(parent)
    , m_navigator(navigator)
    , m_dialogs(dialogs) {
    if (navigator)
        connect(navigator, &Navigator::routesChanged, this, &ProfileMenuRouteObserver::update);
    if (dialogs)
        connect(dialogs, &QmlUiServices::currentDialogChanged, this, &ProfileMenuRouteObserver::update);
    update();
}

void ProfileMenuRouteObserver::setMenuShowing(bool showing) {
    m_menuShowing = showing;
    update();
}

void ProfileMenuRouteObserver::update() {
    // The priority is dialog, then menu, then navigator page. Dialog and menu routes are both
    // non-page, so isVisibleRoute hides the button for a dialog but keeps it for the menu by its
    // name.
    if (m_dialogs && m_dialogs->currentDialog().valid()) {
        _setTopRoute(ProfileMenuRoute{QStringLiteral("dialog"), false, false});
        return;
    }
    if (m_menuShowing) {
        _setTopRoute(ProfileMenuRoute{QString::fromLatin1(ProfileMenuRules::kMenuRouteName), false, false});
        return;
    }
    if (!m_navigator) {
        _setTopRoute(std::nullopt);
        return;
    }
    const bool home = m_navigator->routes().isEmpty();
    _setTopRoute(ProfileMenuRoute{m_navigator->topRouteName(), true, home});
}

void ProfileMenuRouteObserver::_setTopRoute(std::optional<ProfileMenuRoute> route) {
    if (route == m_topRoute)
        return;
    m_topRoute = std::move(route);
    emit topRouteChanged();
}

} // namespace zelvora
