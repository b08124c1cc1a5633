/*
 * Holds the route table sorted by precedence and answers every question about a request from the
 * same lookup. The transport calls admit on the head to learn the body limit, the spool folder and
 * any early refusal, and handle then runs the matched handler. routeLabel and loggedPath give
 * metrics and logs a form of the path without the requested details. Prefix routes fill
 * Request::pathRemainder with whatever follows the prefix, both for the admission check and for
 * the handler.
 */
#include "http/router.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcRouter, "zelvora.http.router")

namespace zelvora::server::http {

void Router::route(Method method, const QString &path, Handler handler, RouteOptions options) {
    add({method, path, false, std::move(handler), options.maxBodyBytes, std::move(options.admit),
         options.spoolDirectory, false});
}

void Router::routePrefix(Method method, const QString &prefix, Handler handler, RouteOptions options) {
    add({method, prefix, true, std::move(handler), options.maxBodyBytes, std::move(options.admit),
         options.spoolDirectory, options.secretRemainder});
}

// A limit of zero or below falls back to the default of 1 MiB.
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

// Returns the first route in table order that matches both path and method. The scan continues
// past a path match with another method, so a matching prefix route can still serve the request. A
// HEAD request with no HEAD route falls back to the first GET route that matched.
const Router::Route *Router::find(Method method, const QString &encodedPath, bool *pathKnown) const {
    *pathKnown = false;
    const Route *asGet = nullptr;
    for (const Route &route : m_routes) {
        const bool matches = route.prefix ? encodedPath.startsWith(route.path) : encodedPath == route.path;
        if (!matches)
            continue;
        *pathKnown = true;
        if (route.method == method)
            return &route;
        // HEAD is GET without the body (the transport leaves it out), unless a route serves HEAD.
        if (method == Method::Head && route.method == Method::Get && !asGet)
            asGet = &route;
    }
    return asGet;
}

QString Router::routeLabel(QByteArrayView method, const QString &encodedPath) const {
    for (const Route &route : m_routes) {
        const bool matches = route.prefix ? encodedPath.startsWith(route.path) : encodedPath == route.path;
        if (matches && methodName(route.method) == method)
            return route.prefix ? route.path + u'*' : route.path;
    }
    return QStringLiteral("-");
}

qint64 Router::maxBodyBytesFor(Method method, const QString &encodedPath) const {
    bool known = false;
    const Route *route = find(method, encodedPath, &known);
    return route ? route->maxBodyBytes : defaultMaxBodyBytes;
}

QString Router::loggedPath(const QString &encodedPath) const {
    // Only prefix routes are checked, whatever their method. A remainder such as "/feed/abc"
    // behind a secret "/feed/" is logged as "/feed/…", while the bare prefix is logged as is.
    for (const Route &route : m_routes) {
        if (route.prefix && encodedPath.startsWith(route.path)) {
            // The longest matching prefix decides, as it does for serving.
            if (route.secretRemainder && encodedPath.size() > route.path.size())
                return route.path + QStringLiteral("…");
            return encodedPath;
        }
    }
    return encodedPath;
}

Admission Router::admit(const Request &head, qint64 declaredBodyBytes) const {
    bool known = false;
    const Route *route = find(head.method, head.encodedPath, &known);
    Admission admission;
    admission.maxBodyBytes = route ? route->maxBodyBytes : defaultMaxBodyBytes;
    // Without a route the request is not refused here; handle answers 404 or 405 once the request
    // arrives.
    if (!route)
        return admission;
    admission.spoolDirectory = route->spoolDirectory;
    if (declaredBodyBytes > route->maxBodyBytes) {
        admission.refusal = payloadTooLarge(route->maxBodyBytes);
        return admission;
    }
    if (route->admit) {
        // The check gets a copy with pathRemainder set exactly as handle will set it, and the
        // caller's head stays untouched.
        Request copy = head;
        copy.pathRemainder = route->prefix ? head.encodedPath.mid(route->path.size()) : QString();
        try {
            admission.refusal = route->admit(copy);
        } catch (const std::exception &error) {
            qCWarning(lcRouter).noquote() << "Admission check failed:" << error.what();
            admission.refusal = Response::empty(500);
        }
    }
    return admission;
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
    // Checks the body actually held, which admit could only judge from the declared length.
    if (request.bodySize() > route->maxBodyBytes)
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
