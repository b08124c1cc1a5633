#pragma once
// Which route is on top of the window, for the floating profile button.

#include "profile/profilemenurules.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace zelvora {

class Navigator;
class QmlUiServices;

/// Follows the route on top of the window: a dialog on screen, else the open menu, else the
/// navigator's top page. Notifies only when that route changes. Our navigator replaces its whole
/// stack in one step, so a push, replace, pop or removal all come down to "the new top".
class ProfileMenuRouteObserver : public QObject {
    Q_OBJECT
public:
    ProfileMenuRouteObserver(Navigator *navigator, QmlUiServices *dialogs, QObject *parent = nullptr);

    const std::optional<ProfileMenuRoute> &topRoute() const { return m_topRoute; }
    void setMenuShowing(bool showing);

signals:
    void topRouteChanged();

private:
    void _setTopRoute(std::optional<ProfileMenuRoute> route);
    void update();

    QPointer<Navigator> m_navigator;
    QPointer<QmlUiServices> m_dialogs;
    bool m_menuShowing = false;
    std::optional<ProfileMenuRoute> m_topRoute;
};

} // namespace zelvora
