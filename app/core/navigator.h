#pragma once
// The route stack of one UI tree: named pages above the home screen. Views render the stack;
// providers and screen states push and pop through it.

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zelvora {

/// One page on the stack: its route name, the view component that shows it and the group it
/// shows (every page is a group's page).
class Route {
    Q_GADGET
    QML_VALUE_TYPE(route)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString page MEMBER page)
    Q_PROPERTY(qint64 groupId MEMBER groupId)
public:
    QString name;
    QString page;
    qint64 groupId = 0;
    bool operator==(const Route &) const = default;
};

/// How the page stack of the view follows the route stack: keep its first `keep` pages, pop
/// the rest, then push the routes of `push`, bottom first.
class RouteSyncPlan {
    Q_GADGET
    QML_VALUE_TYPE(routeSyncPlan)
    Q_PROPERTY(int keep MEMBER keep)
    Q_PROPERTY(QList<zelvora::Route> push MEMBER push)
public:
    int keep = 0;
    QList<Route> push;
};

class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    /// Pages above the home screen, bottom first.
    Q_PROPERTY(QList<zelvora::Route> routes READ routes NOTIFY routesChanged)
    Q_PROPERTY(QString topRouteName READ topRouteName NOTIFY routesChanged)
public:
    using QObject::QObject;

    /// The home route's name.
    static QString homeRouteName() { return QStringLiteral("/"); }

    const QList<Route> &routes() const { return m_routes; }
    QString topRouteName() const { return m_routes.isEmpty() ? homeRouteName() : m_routes.last().name; }

    /// The pages the shell can show.
    static const QStringList &pageNames();

    /// Adds a page on top; refused (false, logged) when no view shows `route.page`, so the
    /// route stack never holds a page the view's stack lacks.
    bool push(Route route);
    /// Pops the top page; the home screen is never popped. Returns whether a page was popped.
    Q_INVOKABLE bool pop();
    /// Pops pages until `stop(name)` holds for the top route or only the home screen is left.
    void popUntil(const std::function<bool(const QString &routeName)> &stop);

    /// What the view does to its stack, whose pages show `shownRouteNames` (bottom first), to
    /// show the routes: the longest common prefix stays.
    Q_INVOKABLE zelvora::RouteSyncPlan syncPlan(const QStringList &shownRouteNames) const;

signals:
    void routesChanged();
    /// A page left the stack (by pop or popUntil), with its route name.
    void routePopped(const QString &name);

private:
    QList<Route> m_routes;
};

} // namespace zelvora
