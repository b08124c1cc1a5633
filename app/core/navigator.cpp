/*
 * Keeps one UI tree's route stack, refuses routes whose page has no view, and computes how the
 * view's page stack should follow the route stack. Every change emits routesChanged, and each
 * removed route also emits routePopped.
 */
#include "core/navigator.h"

#include "core/applog.h"

namespace zelvora {

const QStringList &Navigator::pageNames() {
    static const QStringList names{QStringLiteral("GroupInspectorScreen")};
    return names;
}

bool Navigator::push(Route route) {
    if (!pageNames().contains(route.page)) {
        appLog(QStringLiteral("No page named ") + route.page + QStringLiteral(" for route ") + route.name);
        return false;
    }
    m_routes.append(std::move(route));
    emit routesChanged();
    return true;
}

RouteSyncPlan Navigator::syncPlan(const QStringList &shownRouteNames) const {
    RouteSyncPlan plan;
    // With routes a, b, c and shown pages a, x, keep is 1 and push is b, c; the view pops x first.
    while (plan.keep < m_routes.size() && plan.keep < shownRouteNames.size() &&
           shownRouteNames.at(plan.keep) == m_routes.at(plan.keep).name)
        ++plan.keep;
    plan.push = m_routes.mid(plan.keep);
    return plan;
}

bool Navigator::pop() {
    if (m_routes.isEmpty())
        return false;
    const QString name = m_routes.takeLast().name;
    emit routesChanged();
    emit routePopped(name);
    return true;
}

void Navigator::popUntil(const std::function<bool(const QString &)> &stop) {
    QStringList popped;
    // Names are collected first so that routesChanged fires only once, followed by one routePopped
    // per page, topmost first.
    while (!m_routes.isEmpty() && !stop(m_routes.last().name))
        popped << m_routes.takeLast().name;
    // If the top route already satisfies stop, or the stack is empty, nothing is emitted.
    if (popped.isEmpty())
        return;
    emit routesChanged();
    for (const auto &name : popped)
        emit routePopped(name);
}

} // namespace zelvora
