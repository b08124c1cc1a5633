#pragma once
// The app server proper: the store, the remote calls, the realtime stream, the scheduled tasks
// and (in development mode) the loopback-only simulation calls, put together and attached to the
// HTTP endpoint.

#include "core/sharedratelimiter.h"
#include "domain/authkeycache.h"
#include "domain/context.h"
#include "emulation/webpages.h"
#include "http/httptypes.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace zelvora::server {

namespace http {
class HttpServer;
class Metrics;
class Router;
} // namespace http

class CallWorkers;
class EventHub;
class InstanceBus;
class OperatorActionWatch;
class Scheduler;
struct CallStack;
struct ChangeSet;

struct AppServerOptions {
    /// SQLite file path or "postgresql://…" address.
    QString databaseLocation;
    AppSettings settings;
    /// How often the scheduler looks for due tasks.
    int schedulerPollMs = 1000;
    /// Threads that run remote calls, each with a database connection of its own.
    int callThreads = 1;
};

class AppServer : public QObject {
    Q_OBJECT
public:
    /// Opens (and migrates) the store; returns null with `error` set on failure.
    static std::unique_ptr<AppServer> create(const AppServerOptions &options, ServiceHooks hooks,
                                             QString *error);
    ~AppServer() override;

    /// Registers POST /auth, /discord, /group, /user, /versionControl, the stream at
    /// /v1/websocket, the calendar feeds at GET /calendar/<token>.ics and, in development mode, the
    /// /dev/ simulation calls; starts the scheduler.
    void registerRoutes(http::HttpServer &server);

    ServerClock &clock() { return m_clock; }
    /// Hooks may be set after creation (the neighbouring services may need the clock first).
    ServiceHooks &hooks() { return m_hooks; }

    /// Completion of the Discord link page: links the chosen account to the user. Returns an
    /// error code for the result link, empty on success.
    QString completeDiscordLink(qint64 userId, const QString &discordUserId, const QString &username);

    /// The origin clients reach the server at, once it is known (it may name the bound port):
    /// calendar feed addresses and the group links in feeds are built on it.
    void setOrigin(const QUrl &origin);

    /// The identity `uid` was deleted: its auth keys and calendar feed stop working and its open
    /// streams close now.
    void revokeIdentity(const QString &uid);

    /// The group of an invite code opened in a browser at `addressKey`. An unknown code counts as a
    /// wrong join code of that address, and past that limit no code is looked up, so that the page
    /// can't be used to walk through codes either.
    emulation::InviteLookup lookUpInvite(qint64 code, const QString &addressKey);

    /// Call workers running now.
    int callThreads() const;

    /// What keeps this server from serving now (the store unreachable, migrations missing, other
    /// instances not heard); empty when it is ready.
    QStringList readinessProblems();
    /// GET /healthz (the process answers) and GET /readyz (readinessProblems(): 200, else 503).
    void registerHealthRoutes(http::Router &router);
    /// Adds what the app server can tell: streams, events, database time, scheduled tasks, refusals.
    void addMetrics(http::Metrics &metrics);

private:
    explicit AppServer(const AppServerOptions &options, ServiceHooks hooks);
    QCoro::Task<http::Response> serveCall(QString endpointGroup, http::Request request);
    QCoro::Task<http::Response> serveCalendarFeed(http::Request request);
    void registerDevRoutes(http::HttpServer &server);
    void publish(const ChangeSet &changes);
    /// The user's keys were revoked in the store: forgets them here and closes the user's streams.
    void endSessionsOf(qint64 userId);
    /// Announces changes to this instance's streams only.
    void deliver(const ChangeSet &changes, Instant occurredAt);
    /// Calls that use the neighbouring emulated services, which live on the event-loop thread.
    static bool runsOnEventLoop(const QString &endpointGroup, const std::optional<QString> &method);

    AppServerOptions m_options;
    ServiceHooks m_hooks;
    /// What the call workers get: hooks that throw, so that a call routed to them by mistake fails
    /// (500) instead of touching the emulated services from another thread or skipping a check.
    ServiceHooks m_workerHooks;
    ServerClock m_clock;
    AuthKeyCache m_authKeys;
    /// The event-loop thread's connection and services: the stream's key checks, the scheduler,
    /// the development calls and the calls that need the neighbouring services.
    std::unique_ptr<CallStack> m_main;
    std::unique_ptr<EventHub> m_hub;
    /// On PostgreSQL: the events of the other instances on the same store, and ours to them.
    std::unique_ptr<InstanceBus> m_bus;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<CallWorkers> m_workers;
    /// The operator's actions done beside this server (a disabled user, a deleted group).
    std::unique_ptr<OperatorActionWatch> m_operatorActions;
    /// Wrong join codes per user, and per client address (several users may share one).
    /// Kept in the store, so that instances on one store count them together.
    std::unique_ptr<SharedRateLimiter> m_joinFailuresByUser;
    std::unique_ptr<SharedRateLimiter> m_joinFailuresByAddress;

public:
    static constexpr int kMaxJoinFailuresPerUser = 10;
    static constexpr int kMaxJoinFailuresPerAddress = 30;
    static constexpr qint64 kJoinFailureWindowMs = 15 * 60 * 1000;
};

} // namespace zelvora::server
