/*
 * Keeps a stack of routes for the view. Push and pop change the stack and emit routesChanged, and
 * each pop also names the route it removed. routesForView turns the stack into maps the QML side
 * reads.
 */
#include "navigator.h"

namespace zelvora {

void Navigator::push(Route route) {
    m_routes.append(std::move(route));
    emit routesChanged();
}

bool Navigator::pop() {
    // Popping an empty stack emits nothing and reports false.
    if (m_routes.isEmpty())
        return false;
    const QString name = m_routes.takeLast().name;
    emit routesChanged();
    emit routePopped(name);
    return true;
}

void Navigator::popUntil(const std::function<bool(const QString &)> &stop) {
    QStringList popped;
    // Routes leave from the top until `stop` accepts the top route's name or the stack is empty.
    // Then routesChanged fires once, followed by one routePopped per removed route, topmost first.
    while (!m_routes.isEmpty() && !stop(m_routes.last().name))
        popped << m_routes.takeLast().name;
    // Nothing is emitted when the top route already stops the loop.
    if (popped.isEmpty())
        return;
    emit routesChanged();
    for (const auto &name : popped)
        emit routePopped(name);
}

QVariantList Navigator::routesForView() const {
    QVariantList list;
    for (const auto &r : m_routes)
        list.append(QVariantMap{{QStringLiteral("name"), r.name},
                                {QStringLiteral("page"), r.page},
                                {QStringLiteral("arguments"), r.arguments}});
    return list;
}

} // namespace zelvora
