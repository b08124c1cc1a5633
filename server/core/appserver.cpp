/*
 * Assembles the server from its parts and serves its HTTP calls. create() opens the event-loop
 * thread's call stack first. It then builds the event hub, the store-backed join limiters, the
 * instance bus (only when the store supports notifications), the operator-action watch, the
 * scheduler and a pool of call workers, each with a call stack of its own. serveCall() runs a
 * remote call either on the main stack or on a worker, and publish() hands the committed changes
 * to this instance's streams through deliver() and, when a bus exists, to other instances.
 * registerRoutes() attaches the routes and only then starts the scheduler and the operator watch.
 */
#include "core/appserver.h"

#include "core/callstack.h"
#include "core/callworkers.h"
#include "core/operatoractions.h"
#include "core/scheduler.h"
#include "core/simulationroutes.h"
#include "http/httpconnection.h"
#include "http/httpserver.h"
#include "http/metrics.h"
#include "realtime/eventhub.h"
#include "realtime/instancebus.h"
#include "realtime/streamsession.h"
#include "rpc/rpcdispatcher.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <stdexcept>

namespace zelvora::server {

using namespace endpoints;

namespace {

// Body limit for the POST call routes, 256 KiB (262144 bytes), passed to each route's options.
constexpr qint64 kMaxCallBodyBytes = 256 * 1024;
/// A feed request has no body worth reading.
constexpr qint64 kMaxFeedBodyBytes = 1024;
// Each group becomes a POST route "/<group>" whose name is also the endpoint group handed to the
// dispatcher.
const char *const kEndpointGroups[] = {"auth", "discord", "group", "user", "versionControl"};

} // namespace

// Keeps the real hooks for the event-loop thread and gives the call workers a second set in which
// every hook throws.
AppServer::AppServer(const AppServerOptions &options, ServiceHooks hooks)
    : m_options(options)
    , m_hooks(std::move(hooks)) {
    // Each worker hook calls this before its return, so the empty value after it is never reached;
    // the logic_error surfaces from inside the worker's call.
    const auto offThread = [] {
        throw std::logic_error("a neighbouring service was asked from a call thread");
    };
    m_workerHooks.verifyIdToken = [offThread](QByteArrayView) -> std::optional<QString> {
        offThread();
        return {};
    };
    m_workerHooks.resolveDownloadUrl = [offThread](const QUrl &) -> std::optional<StoredObject> {
        offThread();
        return {};
    };
    m_workerHooks.startDiscordLink = [offThread](qint64) -> QUrl {
        offThread();
        return {};
    };
}

AppServer::~AppServer() {
    // The streams go before the hub they are subscribed to (a member, gone before Qt deletes
    // children), each closed with "going away" so that clients reconnect to the next instance.
    const QList<StreamSession *> sessions = findChildren<StreamSession *>(Qt::FindDirectChildrenOnly);
    // Sessions were created with this server as parent, so the direct children of type
    // StreamSession are exactly the streams still open.
    for (StreamSession *session : sessions) {
        session->goAway();
        delete session;
    }
}

// Any failure returns null. The unique_ptr then destroys whatever was built so far, and `error`
// carries the reason. The lambdas capture the raw pointer `self`, which stays valid for as long as
// the returned server lives.
std::unique_ptr<AppServer> AppServer::create(const AppServerOptions &options, ServiceHooks hooks,
                                             QString *error) {
    std::unique_ptr<AppServer> app(new AppServer(options, std::move(hooks)));
    AppServer *self = app.get();
    // Given to the main stack and the scheduler, so that their changes reach local streams and the
    // bus like a worker call's do.
    const auto publish = [self](const ChangeSet &changes) { self->publish(changes); };
    // The event-loop thread's stack opens first, so that the store is migrated before any worker.
    app->m_main = CallStack::open(options.databaseLocation, app->m_clock, app->m_options.settings,
                                  app->m_hooks, publish, &app->m_authKeys, error);
    // Without the main stack nothing else can be built: the limiters, the operator watch and the
    // scheduler all use its database connection.
    if (!app->m_main)
        return nullptr;
    app->m_hub = std::make_unique<EventHub>();
    app->m_hub->setLimits(options.settings.maxStreamsPerUser, options.settings.maxStreamSocketsPerUser);
    CallStack &main = *app->m_main;
    // Both limiters keep their counts in the store under their own name, over a 15-minute window
    // (15 × 60 × 1000 = 900000 ms): 10 failures per user, 30 per address.
    app->m_joinFailuresByUser = std::make_unique<SharedRateLimiter>(
        *main.db, QStringLiteral("join-user"), kMaxJoinFailuresPerUser, kJoinFailureWindowMs);
    app->m_joinFailuresByAddress = std::make_unique<SharedRateLimiter>(
        *main.db, QStringLiteral("join-address"), kMaxJoinFailuresPerAddress, kJoinFailureWindowMs);
    // Without notifications m_bus stays null, and publish() and revokeIdentity() then skip the
    // cross-instance announcement.
    if (main.db->sql().notifies) {
        app->m_bus = InstanceBus::open(
            options.databaseLocation,
            [self](const ChangeSet &changes, Instant occurredAt) { self->deliver(changes, occurredAt); },
            [self](qint64 userId) { self->endSessionsOf(userId); }, error);
        if (!app->m_bus)
            return nullptr;
    }
    // The watch's constructor may throw; the exception is turned into the `error` result like the
    // other failures here.
    try {
        app->m_operatorActions = std::make_unique<OperatorActionWatch>(
            *main.db, [self](qint64 userId) { self->endSessionsOf(userId); },
            [self](const ChangeSet &changes, Instant occurredAt) { self->deliver(changes, occurredAt); });
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return nullptr;
    }
    app->m_scheduler = std::make_unique<Scheduler>(*main.db, *main.tasks, app->m_clock, publish);
    // Both runners capture the main stack by reference and run its services on the event-loop
    // thread; the stack is owned by the server and outlives the scheduler's use.
    app->m_scheduler->setRunner(taskkind::endHop, [&main](const ScheduledTask &task, ChangeSet &changes) {
        main.hops->runAutoEnd(task, changes);
    });
    app->m_scheduler->setRunner(taskkind::muteExpiry, [&main](const ScheduledTask &task, ChangeSet &changes) {
        main.live->runMuteExpiry(task, changes);
    });
    // A worker's call hands its changes back with its answer; they are announced on this thread.
    app->m_workers = std::make_unique<CallWorkers>(self);
    // Each worker gets its own connection and the throwing hooks. Its publish callback drops
    // changes, because serveCall() publishes them itself once the worker hands them back.
    const CallWorkers::Factory factory = [self](QString *failure) {
        return CallStack::open(
            self->m_options.databaseLocation, self->m_clock, self->m_options.settings, self->m_workerHooks,
            [](const ChangeSet &) {}, &self->m_authKeys, failure);
    };
    // At least one worker runs even when callThreads is zero or negative.
    if (!app->m_workers->start(std::max(1, options.callThreads), factory, error))
        return nullptr;
    return app;
}

int AppServer::callThreads() const {
    return m_workers->size();
}

// Failures are only logged: the changes are already committed, so an announcement error must not
// turn a successful call into a failed one.
void AppServer::deliver(const ChangeSet &changes, Instant occurredAt) {
    try {
        m_hub->publish(changes, *m_main->store, occurredAt);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Realtime announcement failed:" << e.what();
    }
}

// Called for a revoked identity here and from other instances through the bus and the operator
// watch; the cache forgets the keys before the hub closes the user's streams.
void AppServer::endSessionsOf(qint64 userId) {
    m_authKeys.forgetUser(userId);
    m_hub->disconnectUser(userId);
}

// One instant is read for both, so local streams and other instances see the same occurrence time.
void AppServer::publish(const ChangeSet &changes) {
    const Instant now = m_clock.now();
    deliver(changes, now);
    if (m_bus)
        m_bus->announce(changes, now);
}

// Besides the routes, this starts the scheduler and the operator watch, so nothing scheduled runs
// before the server is reachable.
void AppServer::registerRoutes(http::HttpServer &server) {
    for (const char *group : kEndpointGroups) {
        const QString name = QString::fromLatin1(group);
        server.router().route(
            http::Method::Post, QLatin1Char('/') + name,
            [this, name](http::Request request) { return serveCall(name, std::move(request)); },
            http::RouteOptions{kMaxCallBodyBytes});
    }
    // The token in a feed address is a credential: the request log leaves it out.
    for (const http::Method method : {http::Method::Get, http::Method::Head}) {
        server.router().routePrefix(
            method, calendarfeed::kPathPrefix.toString(),
            [this](http::Request request) { return serveCalendarFeed(std::move(request)); },
            http::RouteOptions{kMaxFeedBodyBytes, {}, {}, true});
    }
    // Each session is parented to the server and deletes itself later on `finished`; those still
    // open when the server goes are closed by the destructor. Its key check uses the main stack,
    // on the event-loop thread.
    server.addWebSocketRoute(QStringLiteral("/v1/websocket"), [this](std::unique_ptr<QWebSocket> socket) {
        auto *session = new StreamSession(
            std::move(socket), *m_hub,
            [this](QByteArrayView authorization) {
                return m_main->auth->userForAuthorization(authorization);
            },
            this);
        connect(session, &StreamSession::finished, session, &QObject::deleteLater);
    });
    registerHealthRoutes(server.router());
    if (m_options.settings.dev)
        registerDevRoutes(server);
    m_scheduler->start(m_options.schedulerPollMs);
    m_operatorActions->start();
}

namespace {

/// What a worker hands back: the answer, and the changes its transaction committed.
struct CallOutcome {
    RpcReply reply;
    ChangeSet changes;
};

} // namespace

// Order of steps: read the method once, check the join throttle, run the call (refused, on the
// event loop, or on a worker), count a refused join, then turn the reply into the HTTP response.
QCoro::Task<http::Response> AppServer::serveCall(QString endpointGroup, http::Request request) {
    // The call is read once, with the decoder that runs it: the throttle and the dispatcher can't
    // see different methods in one body.
    const std::optional<QString> method = endpoints::methodOfArguments(request.body);
    // Only group.joinGroup is throttled; a body whose method can't be read gives nullopt and never
    // matches.
    const bool joining = endpointGroup == QLatin1String("group") && method == QLatin1String("joinGroup");
    const QByteArray authorization = request.header("authorization");
    // Failed joins are counted per user and per address; past either limit every join is refused
    // until the window has moved on.
    std::vector<std::pair<SharedRateLimiter *, QString>> counters;
    // The address counter always applies; the user counter is added only when the authorization
    // header resolves to a user.
    if (joining) {
        counters.emplace_back(m_joinFailuresByAddress.get(),
                              http::HttpEndpointState::addressKey(request.remoteAddress));
        if (const auto userId = m_main->auth->userForAuthorization(authorization))
            counters.emplace_back(m_joinFailuresByUser.get(), QString::number(*userId));
    }
    // The same millisecond value is used for the check and for recording a failure afterwards.
    const qint64 now = m_clock.nowMs();
    bool blocked = false;
    // If the store can't answer, `blocked` stays false and the join goes ahead.
    try {
        blocked = std::any_of(counters.begin(), counters.end(), [&](const auto &counter) {
            return !counter.first->allows(counter.second, now);
        });
    } catch (const std::exception &e) {
        // The join itself meets the same store and reports its state.
        qWarning().noquote() << "Join throttle check failed:" << e.what();
    }
    RpcReply reply;
    // A throttled join is refused without running the call and is counted in the refusal metrics
    // under "join_attempts".
    if (blocked) {
        http::Metrics::process().countRefusal(QStringLiteral("join_attempts"));
        reply = RpcDispatcher::refusal(
            QStringLiteral("Too many attempts to join with a wrong code. Try again in a few minutes."));
    } else if (runsOnEventLoop(endpointGroup, method)) {
        reply = m_main->rpc->handle(endpointGroup, method, authorization, request.body);
    } else {
        // Captures by reference are sound here: the coroutine frame keeps endpointGroup, method,
        // authorization and request alive until the co_await below resumes.
        std::function<CallOutcome(CallStack &)> work = [&](CallStack &stack) {
            CallOutcome outcome;
            outcome.reply =
                stack.rpc->handle(endpointGroup, method, authorization, request.body, &outcome.changes);
            return outcome;
        };
        // Execution resumes here on the event loop after the worker finishes, so the returned
        // changes are published from this thread.
        CallOutcome outcome = co_await m_workers->run(std::move(work));
        publish(outcome.changes);
        reply = std::move(outcome.reply);
    }
    // Only a join that ran and came back as a refusal is counted. A throttled one isn't counted
    // again, a successful one isn't counted at all, and recording errors are logged without
    // changing the reply.
    if (joining && !blocked && RpcDispatcher::isRefusal(reply)) {
        try {
            for (const auto &[limiter, key] : counters)
                limiter->record(key, now);
        } catch (const std::exception &e) {
            qWarning().noquote() << "Counting a failed join failed:" << e.what();
        }
    }
    http::Response response;
    response.status = reply.status;
    response.body = std::move(reply.body);
    response.contentType = std::move(reply.contentType);
    co_return response;
}

namespace {

/// Whether an If-None-Match value names `etag` (weak comparison, as RFC 9110 asks for this header).
bool matchesEtag(const QByteArray &ifNoneMatch, const QByteArray &etag) {
    // The header is a comma-separated list. Each entry is trimmed, "*" matches anything, and a
    // "W/" prefix is dropped before comparing. Example: `W/"ab", "cd"` matches etag `"cd"` on its
    // second entry.
    for (QByteArray candidate : ifNoneMatch.split(',')) {
        candidate = candidate.trimmed();
        if (candidate == "*")
            return true;
        if (candidate.startsWith("W/"))
            candidate = candidate.mid(2);
        if (candidate == etag)
            return true;
    }
    return false;
}

} // namespace

// Also serves HEAD, through the same handler. The token is read from the path, its document is
// built on a worker, and the reply is a full document or a 304 when the client's ETag still
// matches.
QCoro::Task<http::Response> AppServer::serveCalendarFeed(http::Request request) {
    // An unknown, revoked or malformed token all get the router's own "not found": the answer
    // tells nothing about whether an address ever worked or whose it was.
    const auto notFound = [] {
        return http::Response::json(
            QJsonObject{{"error", QJsonObject{{"code", 404}, {"message", QStringLiteral("Not found.")}}}},
            404);
    };
    // Example: a remainder "<token>.ics" ends with the suffix, which is chopped off before the
    // token's form is checked.
    QString token = request.pathRemainder;
    if (!token.endsWith(calendarfeed::kPathSuffix))
        co_return notFound();
    token.chop(calendarfeed::kPathSuffix.size());
    // Malformed tokens are answered before any worker or store is used.
    if (!calendarfeed::isWellFormedToken(token))
        co_return notFound();
    std::function<std::optional<QByteArray>(CallStack &)> work = [token](CallStack &stack) {
        return stack.calendar->documentForToken(token);
    };
    const std::optional<QByteArray> document = co_await m_workers->run(std::move(work));
    if (!document)
        co_return notFound();

    // The tag is the first 32 hex digits (16 bytes) of the document's SHA-256, in double quotes,
    // so it changes whenever the document's bytes do.
    const QByteArray etag =
        '"' + QCryptographicHash::hash(*document, QCryptographicHash::Sha256).toHex().left(32) + '"';
    http::Response response;
    const QByteArray ifNoneMatch = request.header("if-none-match");
    if (!ifNoneMatch.isEmpty() && matchesEtag(ifNoneMatch, etag)) {
        // A 304 carries no body or content type, but still gets the ETag and the headers below.
        response.status = 304;
    } else {
        response.contentType = "text/calendar; charset=utf-8";
        response.body = *document;
        response.withHeader("Content-Disposition", "attachment; filename=\"zelvora.ics\"");
    }
    // Personal: no shared cache keeps it, and every use asks again (cheaply, with the ETag).
    response.withHeader("ETag", etag);
    response.withHeader("Cache-Control", "private, no-cache");
    response.withHeader("X-Content-Type-Options", "nosniff");
    response.withHeader("Referrer-Policy", "no-referrer");
    co_return response;
}

// Auth and discord calls always run on the event loop. The four storage calls run there in
// whatever group they arrive; every other call, including one whose method couldn't be read, goes
// to a worker.
bool AppServer::runsOnEventLoop(const QString &endpointGroup, const std::optional<QString> &method) {
    if (endpointGroup == QLatin1String("auth") || endpointGroup == QLatin1String("discord"))
        return true; // identity token checks, the Discord link pages
    // Storage address checks.
    static const QLatin1String storageCalls[] = {
        QLatin1String("addGroupMemory"), QLatin1String("changeGroupPicture"),
        QLatin1String("changeUserPicture"), QLatin1String("createUserSound")};
    return method && std::any_of(std::begin(storageCalls), std::end(storageCalls),
                                 [&](QLatin1String name) { return *method == name; });
}

// Only registered in development mode. The simulation routes share the main stack's services, the
// hub, the scheduler and this server's publish().
void AppServer::registerDevRoutes(http::HttpServer &server) {
    SimulationRoutes::Parts parts{
        *m_main->db,   *m_main->store, m_clock,      *m_main->groups,
        *m_main->live, *m_hub,         *m_scheduler, [this](const ChangeSet &changes) { publish(changes); }};
    SimulationRoutes::registerRoutes(server.router(), std::move(parts));
}

void AppServer::setOrigin(const QUrl &origin) {
    // Read by the call workers; set before the endpoint serves its first request.
    m_options.settings.publicOrigin = origin;
}

// An unknown uid is ignored. The two deletes run one after the other on the main connection, then
// the local keys and streams go and other instances are told through the bus.
void AppServer::revokeIdentity(const QString &uid) {
    const auto userId = m_main->store->findUserIdByUid(uid);
    if (!userId)
        return;
    m_main->db->exec(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ?"), {*userId});
    m_main->db->exec(QStringLiteral("DELETE FROM calendar_feeds WHERE user_id = ?"), {*userId});
    endSessionsOf(*userId);
    if (m_bus)
        m_bus->announceRevoked(*userId);
}

// Checks only the per-address limiter: past its limit nothing is looked up, and each unknown code
// counts as one failure of that address.
emulation::InviteLookup AppServer::lookUpInvite(qint64 code, const QString &addressKey) {
    using Outcome = emulation::InviteLookup::Outcome;
    emulation::InviteLookup lookup;
    const qint64 now = m_clock.nowMs();
    try {
        if (!m_joinFailuresByAddress->allows(addressKey, now)) {
            lookup.outcome = Outcome::Throttled;
            return lookup;
        }
        auto q = m_main->db->exec(
            QStringLiteral("SELECT id, name, picture FROM friend_groups WHERE code = ?"), {code});
        // An unknown code returns a default lookup after recording the failure.
        if (!q.next()) {
            m_joinFailuresByAddress->record(addressKey, now);
            return lookup;
        }
        lookup.outcome = Outcome::Found;
        lookup.group.name = q.value(1).toString();
        lookup.group.pictureUrl = q.value(2).toString();
        // Member count comes from the store by the group's id, read from column 0.
        lookup.group.memberCount = m_main->store->memberCount(q.value(0).toLongLong());
    } catch (const std::exception &e) {
        // Nothing is shown about any group when the store can't say.
        qWarning().noquote() << "Invite lookup failed:" << e.what();
        // Resets to a default lookup so no field filled before the failure is shown.
        lookup = {};
    }
    return lookup;
}

// Runs on the event loop inside one transaction. The transaction commits whatever the users
// service returns, and the changes are published only when it returns an empty error. An exception
// gives "server_error".
QString AppServer::completeDiscordLink(qint64 userId, const QString &discordUserId, const QString &username) {
    ChangeSet changes;
    QString error;
    try {
        db::Transaction tx(*m_main->db);
        error = m_main->users->completeDiscordLink(userId, discordUserId, username, changes);
        tx.commit();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Discord link failed:" << e.what();
        return QStringLiteral("server_error");
    }
    if (error.isEmpty())
        publish(changes);
    return error;
}

} // namespace zelvora::server
