#pragma once

#include "http/httptypes.h"

#include <QCoroTask>

#include <QString>

#include <concepts>
#include <functional>
#include <optional>
#include <vector>

namespace zelvora::server::http {

// A request handler. It may answer at once or after awaits; the request is its own copy.
using Handler = std::function<QCoro::Task<Response>(Request)>;

struct RouteOptions {
    // The largest request body the route accepts; 0 keeps the router's default.
    qint64 maxBodyBytes = 0;
    // Judges a request from its head alone (method, path, query, headers), before any of its body is
    // read: a response refuses the request, nothing lets it through.
    std::function<std::optional<Response>(const Request &head)> admit;
    // When set, the body is written to a temporary file in this folder instead of memory
    // (Request::bodyFile); the handler may move the file elsewhere on the same file system.
    QString spoolDirectory;
    // For prefix routes: what follows the prefix is a credential (a feed's secret token, say). The
    // request log shows the prefix and "…" in its place.
    bool secretRemainder = false;
};

// What the transport needs to know about a request before it reads the body.
struct Admission {
    qint64 maxBodyBytes = 0;
    QString spoolDirectory;
    std::optional<Response> refusal;
};

// Maps method + path to handlers, independent of the HTTP transport underneath.
//
// Exact routes win over prefix routes; among prefixes the longest wins. Paths are matched in their
// percent-encoded form, so an encoded slash ("%2F") never counts as a separator. A path that some
// route serves with other methods answers 405, any other 404; HEAD reaches the GET route. Bodies larger than
// the route's limit answer 413 without running the handler; a handler that throws answers 500 with an empty
// body.
//
// Extension points for the layers above the emulated services:
// - the app server's remote calls register one exact route per endpoint group,
//   `route(Method::Post, "/group", ...)`, next to the routes already present;
// - the realtime stream is not a router route: see HttpServer::addWebSocketRoute.
class Router {
public:
    static constexpr qint64 defaultMaxBodyBytes = 1 << 20;

    void route(Method method, const QString &path, Handler handler, RouteOptions options = {});
    void routePrefix(Method method, const QString &prefix, Handler handler, RouteOptions options = {});

    // Convenience for handlers that answer synchronously.
    template <typename F>
    requires std::is_invocable_r_v<Response, F, const Request &>
    void route(Method method, const QString &path, F handler, RouteOptions options = {}) {
        route(method, path, wrap(std::move(handler)), options);
    }
    template <typename F>
    requires std::is_invocable_r_v<Response, F, const Request &>
    void routePrefix(Method method, const QString &prefix, F handler, RouteOptions options = {}) {
        routePrefix(method, prefix, wrap(std::move(handler)), options);
    }

    // Runs the matching handler. Never throws; every failure becomes a response.
    QCoro::Task<Response> handle(Request request) const;

    // The body limit of the route that `encodedPath` reaches with `method` (the default when none).
    qint64 maxBodyBytesFor(Method method, const QString &encodedPath) const;
    // How the route of `head` takes its body, and whether it refuses the request from its head alone
    // (a declared Content-Length above the limit, or the route's own admission check).
    Admission admit(const Request &head, qint64 declaredBodyBytes) const;

    // The pattern of the route that serves `encodedPath` with the method named `method` ("/group",
    // "/v0/b/*" for a prefix route), "-" when none does: a label that never repeats a requested path.
    QString routeLabel(QByteArrayView method, const QString &encodedPath) const;
    // `encodedPath` as the request log may show it: the remainder of a route with a secret remainder
    // is left out.
    QString loggedPath(const QString &encodedPath) const;

    // The error body written for a refused oversized request.
    static Response payloadTooLarge(qint64 limit);

private:
    struct Route {
        Method method;
        QString path;
        bool prefix;
        Handler handler;
        qint64 maxBodyBytes;
        std::function<std::optional<Response>(const Request &)> admit;
        QString spoolDirectory;
        bool secretRemainder;
    };

    template <typename F> static Handler wrap(F handler) {
        return [handler = std::move(handler)](Request request) -> QCoro::Task<Response> {
            co_return handler(request);
        };
    }

    void add(Route route);
    // The route for method + path; `pathKnown` tells whether any route serves the path at all.
    const Route *find(Method method, const QString &encodedPath, bool *pathKnown) const;

    std::vector<Route> m_routes;
};

} // namespace zelvora::server::http
