#include "core/appserver.h"

#include "core/callstack.h"
#include "core/callworkers.h"
#include "core/scheduler.h"
#include "core/simulationroutes.h"
#include "http/httpconnection.h"
#include "http/httpserver.h"
#include "realtime/eventhub.h"
#include "realtime/instancebus.h"
#include "realtime/streamsession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <stdexcept>

namespace zelvora::server {

using namespace endpoints;

namespace {

constexpr qint64 kMaxCallBodyBytes = 256 * 1024;
const char *const kEndpointGroups[] = {"auth", "discord", "group", "user", "versionControl"};

} // namespace

AppServer::AppServer(const AppServerOptions &options, ServiceHooks hooks)
    : m_options(options)
    , m_hooks(std::move(hooks)) {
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

AppServer::~AppServer() = default;

std::unique_ptr<AppServer> AppServer::create(const AppServerOptions &options, ServiceHooks hooks,
                                             QString *error) {
    std::unique_ptr<AppServer> app(new AppServer(options, std::move(hooks)));
    AppServer *self = app.get();
    const auto publish = [self](const ChangeSet &changes) { self->publish(changes); };
    // The event-loop thread's stack opens first, so that the store is migrated before any worker.
    app->m_main = CallStack::open(options.databaseLocation, app->m_clock, app->m_options.settings,
                                  app->m_hooks, publish, &app->m_authKeys, error);
    if (!app->m_main)
        return nullptr;
    app->m_hub = std::make_unique<EventHub>();
    app->m_hub->setLimits(options.settings.maxStreamsPerUser, options.settings.maxStreamSocketsPerUser);
    CallStack &main = *app->m_main;
    app->m_joinFailuresByUser = std::make_unique<SharedRateLimiter>(
        *main.db, QStringLiteral("join-user"), kMaxJoinFailuresPerUser, kJoinFailureWindowMs);
    app->m_joinFailuresByAddress = std::make_unique<SharedRateLimiter>(
        *main.db, QStringLiteral("join-address"), kMaxJoinFailuresPerAddress, kJoinFailureWindowMs);
    if (main.db->sql().notifies) {
        app->m_bus = InstanceBus::open(
            options.databaseLocation,
            [self](const ChangeSet &changes, Instant occurredAt) {
                try {
                    self->m_hub->publish(changes, *self->m_main->store, occurredAt);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "Realtime announcement failed:" << e.what();
                }
            },
            [self](qint64 userId) {
                self->m_authKeys.forgetUser(userId);
                self->m_hub->disconnectUser(userId);
            },
            error);
        if (!app->m_bus)
            return nullptr;
    }
    app->m_scheduler = std::make_unique<Scheduler>(*main.db, *main.tasks, app->m_clock, publish);
    app->m_scheduler->setRunner(taskkind::endHop, [&main](const ScheduledTask &task, ChangeSet &changes) {
        main.hops->runAutoEnd(task, changes);
    });
    app->m_scheduler->setRunner(taskkind::muteExpiry, [&main](const ScheduledTask &task, ChangeSet &changes) {
        main.live->runMuteExpiry(task, changes);
    });
    // A worker's call hands its changes back with its answer; they are announced on this thread.
    app->m_workers = std::make_unique<CallWorkers>(self);
    const CallWorkers::Factory factory = [self](QString *failure) {
        return CallStack::open(
            self->m_options.databaseLocation, self->m_clock, self->m_options.settings, self->m_workerHooks,
            [](const ChangeSet &) {}, &self->m_authKeys, failure);
    };
    if (!app->m_workers->start(std::max(1, options.callThreads), factory, error))
        return nullptr;
    return app;
}

int AppServer::callThreads() const {
    return m_workers->size();
}

void AppServer::publish(const ChangeSet &changes) {
    const Instant now = m_clock.now();
    try {
        m_hub->publish(changes, *m_main->store, now);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Realtime announcement failed:" << e.what();
    }
    if (m_bus)
        m_bus->announce(changes, now);
}

void AppServer::registerRoutes(http::HttpServer &server) {
    for (const char *group : kEndpointGroups) {
        const QString name = QString::fromLatin1(group);
        server.router().route(
            http::Method::Post, QLatin1Char('/') + name,
            [this, name](http::Request request) { return serveCall(name, std::move(request)); },
            http::RouteOptions{kMaxCallBodyBytes});
    }
    server.addWebSocketRoute(QStringLiteral("/v1/websocket"), [this](std::unique_ptr<QWebSocket> socket) {
        auto *session = new StreamSession(
            std::move(socket), *m_hub,
            [this](QByteArrayView authorization) {
                return m_main->auth->userForAuthorization(authorization);
            },
            this);
        connect(session, &StreamSession::finished, session, &QObject::deleteLater);
    });
    if (m_options.settings.dev)
        registerDevRoutes(server);
    m_scheduler->start(m_options.schedulerPollMs);
}

namespace {

/// What a worker hands back: the answer, and the changes its transaction committed.
struct CallOutcome {
    RpcReply reply;
    ChangeSet changes;
};

} // namespace

QCoro::Task<http::Response> AppServer::serveCall(QString endpointGroup, http::Request request) {
    const bool joining = endpointGroup == QLatin1String("group") && isJoinCall(request.body);
    const QByteArray authorization = request.header("authorization");
    // Failed joins are counted per user and per address; past either limit every join is refused
    // until the window has moved on.
    std::vector<std::pair<SharedRateLimiter *, QString>> counters;
    if (joining) {
        counters.emplace_back(m_joinFailuresByAddress.get(),
                              http::HttpEndpointState::addressKey(request.remoteAddress));
        if (const auto userId = m_main->auth->userForAuthorization(authorization))
            counters.emplace_back(m_joinFailuresByUser.get(), QString::number(*userId));
    }
    const qint64 now = m_clock.nowMs();
    bool blocked = false;
    try {
        blocked = std::any_of(counters.begin(), counters.end(), [&](const auto &counter) {
            return !counter.first->allows(counter.second, now);
        });
    } catch (const std::exception &e) {
        // The join itself meets the same store and reports its state.
        qWarning().noquote() << "Join throttle check failed:" << e.what();
    }
    RpcReply reply;
    if (blocked) {
        reply = RpcDispatcher::refusal(
            QStringLiteral("Too many attempts to join with a wrong code. Try again in a few minutes."));
    } else if (runsOnEventLoop(endpointGroup, request.body)) {
        reply = m_main->rpc->handle(endpointGroup, authorization, request.body);
    } else {
        std::function<CallOutcome(CallStack &)> work = [&](CallStack &stack) {
            CallOutcome outcome;
            outcome.reply = stack.rpc->handle(endpointGroup, authorization, request.body, &outcome.changes);
            return outcome;
        };
        CallOutcome outcome = co_await m_workers->run(std::move(work));
        publish(outcome.changes);
        reply = std::move(outcome.reply);
    }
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

bool AppServer::runsOnEventLoop(const QString &endpointGroup, QByteArrayView body) {
    if (endpointGroup == QLatin1String("auth") || endpointGroup == QLatin1String("discord"))
        return true; // identity token checks, the Discord link pages
    // Storage address checks. The quick look at the bytes only spares the other calls a parse.
    static const QLatin1String storageCalls[] = {
        QLatin1String("addGroupMemory"), QLatin1String("changeGroupPicture"),
        QLatin1String("changeUserPicture"), QLatin1String("createUserSound")};
    const bool mentioned =
        std::any_of(std::begin(storageCalls), std::end(storageCalls), [&](QLatin1String method) {
            return body.contains(QByteArrayView(method.data(), method.size()));
        });
    if (!mentioned)
        return false;
    const auto named = endpoints::methodOfArguments(body);
    return named && std::any_of(std::begin(storageCalls), std::end(storageCalls),
                                [&](QLatin1String method) { return *named == method; });
}

bool AppServer::isJoinCall(const QByteArray &body) {
    if (!body.contains("joinGroup"))
        return false;
    return QJsonDocument::fromJson(body).object().value(QLatin1String("method")).toString() ==
           QLatin1String("joinGroup");
}

void AppServer::registerDevRoutes(http::HttpServer &server) {
    SimulationRoutes::Parts parts{
        *m_main->db,   *m_main->store, m_clock,      *m_main->groups,
        *m_main->live, *m_hub,         *m_scheduler, [this](const ChangeSet &changes) { publish(changes); }};
    SimulationRoutes::registerRoutes(server.router(), std::move(parts));
}

void AppServer::revokeIdentity(const QString &uid) {
    const auto userId = m_main->store->findUserIdByUid(uid);
    if (!userId)
        return;
    m_main->db->exec(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ?"), {*userId});
    m_authKeys.forgetUser(*userId);
    m_hub->disconnectUser(*userId);
    if (m_bus)
        m_bus->announceRevoked(*userId);
}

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
        if (!q.next()) {
            m_joinFailuresByAddress->record(addressKey, now);
            return lookup;
        }
        lookup.outcome = Outcome::Found;
        lookup.group.name = q.value(1).toString();
        lookup.group.pictureUrl = q.value(2).toString();
        lookup.group.memberCount = m_main->store->memberCount(q.value(0).toLongLong());
    } catch (const std::exception &e) {
        // Nothing is shown about any group when the store can't say.
        qWarning().noquote() << "Invite lookup failed:" << e.what();
        lookup = {};
    }
    return lookup;
}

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
