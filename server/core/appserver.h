#pragma once
// The app server proper: the store, the remote calls, the realtime stream, the scheduled tasks
// and (in development mode) the loopback-only simulation calls, put together and attached to the
// HTTP endpoint.

#include "domain/context.h"
#include "http/ratelimiter.h"

#include <QObject>

#include <memory>

namespace zelvora::server {

namespace http {
class HttpServer;
}

class AuthService;
class EventHub;
class GroupService;
class HopService;
class LiveService;
class RpcDispatcher;
class Scheduler;
class TaskQueue;
class UserService;
struct ChangeSet;

struct AppServerOptions {
    /// SQLite file path or "postgresql://…" address.
    QString databaseLocation;
    AppSettings settings;
    /// How often the scheduler looks for due tasks.
    int schedulerPollMs = 1000;
};

class AppServer : public QObject {
    Q_OBJECT
public:
    /// Opens (and migrates) the store; returns null with `error` set on failure.
    static std::unique_ptr<AppServer> create(const AppServerOptions &options, ServiceHooks hooks,
                                             QString *error);
    ~AppServer() override;

    /// Registers POST /auth, /discord, /group, /user, /versionControl, the stream at
    /// /v1/websocket and, in development mode, the /dev/ simulation calls; starts the scheduler.
    void registerRoutes(http::HttpServer &server);

    ServerClock &clock() { return m_clock; }
    /// Hooks may be set after creation (the neighbouring services may need the clock first).
    ServiceHooks &hooks() { return m_hooks; }

    /// Completion of the Discord link page: links the chosen account to the user. Returns an
    /// error code for the result link, empty on success.
    QString completeDiscordLink(qint64 userId, const QString &discordUserId, const QString &username);

    /// The identity `uid` was deleted: its auth keys stop working and its open streams close now.
    void revokeIdentity(const QString &uid);

private:
    explicit AppServer(const AppServerOptions &options, ServiceHooks hooks);
    void registerCalls();
    void registerDevRoutes(http::HttpServer &server);
    void publish(const ChangeSet &changes);
    static bool isJoinCall(const QByteArray &body);

    AppServerOptions m_options;
    ServiceHooks m_hooks;
    ServerClock m_clock;
    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<ServiceContext> m_ctx;
    std::unique_ptr<TaskQueue> m_tasks;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<UserService> m_users;
    std::unique_ptr<GroupService> m_groups;
    std::unique_ptr<HopService> m_hops;
    std::unique_ptr<LiveService> m_live;
    std::unique_ptr<EventHub> m_hub;
    std::unique_ptr<RpcDispatcher> m_rpc;
    std::unique_ptr<Scheduler> m_scheduler;
    /// Wrong join codes per user, and per client address (several users may share one).
    http::RateLimiter m_joinFailuresByUser{kMaxJoinFailuresPerUser, kJoinFailureWindowMs};
    http::RateLimiter m_joinFailuresByAddress{kMaxJoinFailuresPerAddress, kJoinFailureWindowMs};

public:
    static constexpr int kMaxJoinFailuresPerUser = 10;
    static constexpr int kMaxJoinFailuresPerAddress = 30;
    static constexpr qint64 kJoinFailureWindowMs = 15 * 60 * 1000;
};

} // namespace zelvora::server
