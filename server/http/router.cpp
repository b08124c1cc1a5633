#include "router.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcRouter, "zelvora.http.router")

namespace zelvora::server::http {

void Router::route(Method method, const QString &path, Handler handler, RouteOptions options) {
    add({method, path, false, std::move(handler), options.maxBodyBytes});
}

void Router::routePrefix(Method method, const QString &prefix, Handler handler, RouteOptions options) {
    add({method, prefix, true, std::move(handler), options.maxBodyBytes});
}

void Router::add(Route route) {
    if (route.maxBodyBytes <= 0)
        route.maxBodyBytes = defaultMaxBodyBytes;
    m_routes.push_back(std::move(route));
    // Exact routes first, then prefixes from the longest to the shortest.
    std::stable_sort(m_routes.begin(), m_routes.end(), [](const Route &a, const Route &b) {
        if (a.prefix != b.prefix)
            return !a.prefix;
        return a.prefix && a.path.size() > b.path.size();
    });
}

const Router::Route *Router::find(Method method, const QString &encodedPath, bool *pathKnown) const {
    *pathKnown = false;
    for (const Route &route : m_routes) {
        const bool matches = route.prefix ? encodedPath.startsWith(route.path) : encodedPath == route.path;
        if (!matches)
            continue;
        *pathKnown = true;
        if (route.method == method)
            return &route;
    }
    return nullptr;
}

qint64 Router::maxBodyBytesFor(Method method, const QString &encodedPath) const {
    bool known = false;
    const Route *route = find(method, encodedPath, &known);
    return route ? route->maxBodyBytes : defaultMaxBodyBytes;
}

qint64 Router::largestBodyLimit() const {
    qint64 largest = defaultMaxBodyBytes;
    for (const Route &route : m_routes)
        largest = std::max(largest, route.maxBodyBytes);
    return largest;
}

Response Router::payloadTooLarge(qint64 limit) {
    const QString message = QStringLiteral("The request body exceeds the limit of %1 bytes.").arg(limit);
    return Response::json(QJsonObject{{"error", QJsonObject{{"code", 413}, {"message", message}}}}, 413);
}

QCoro::Task<Response> Router::handle(Request request) const {
    bool known = false;
    const Route *route = find(request.method, request.encodedPath, &known);
    if (!route) {
        const int status = known ? 405 : 404;
        co_return Response::json(
            QJsonObject{{"error", QJsonObject{{"code", status},
                                              {"message", known ? QStringLiteral("Method not allowed.")
                                                                : QStringLiteral("Not found.")}}}},
            status);
    }
    if (request.body.size() > route->maxBodyBytes)
        co_return payloadTooLarge(route->maxBodyBytes);

    request.pathRemainder = route->prefix ? request.encodedPath.mid(route->path.size()) : QString();
    // Keep the handler alive in this frame even if the route table changes meanwhile.
    const Handler handler = route->handler;
    try {
        co_return co_await handler(std::move(request));
    } catch (const std::exception &error) {
        qCWarning(lcRouter).noquote() << "Handler failed:" << error.what();
    } catch (...) {
        qCWarning(lcRouter) << "Handler failed with an unknown exception";
    }
    co_return Response::empty(500);
}

} // namespace zelvora::server::http
