#include "core/appserver.h"

#include "domain/authservice.h"
#include "domain/groupservice.h"
#include "domain/hopservice.h"
#include "domain/liveservice.h"
#include "domain/rules.h"
#include "domain/taskqueue.h"
#include "domain/userservice.h"
#include "http/httpconnection.h"
#include "http/httpserver.h"
#include "realtime/eventhub.h"
#include "realtime/streamsession.h"
#include "rpc/rpcdispatcher.h"
#include "core/simulationroutes.h"
#include "core/scheduler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace zelvora::server {

using namespace endpoints;

namespace {

constexpr qint64 kMaxCallBodyBytes = 256 * 1024;
const char *const kEndpointGroups[] = {"auth", "discord", "group", "user", "versionControl"};

} // namespace

AppServer::AppServer(const AppServerOptions &options, ServiceHooks hooks)
    : m_options(options)
    , m_hooks(std::move(hooks)) {}

AppServer::~AppServer() = default;

std::unique_ptr<AppServer> AppServer::create(const AppServerOptions &options, ServiceHooks hooks,
                                             QString *error) {
    std::unique_ptr<AppServer> app(new AppServer(options, std::move(hooks)));
    app->m_db = db::Database::open(options.databaseLocation, error);
    if (!app->m_db)
        return nullptr;
    app->m_store = std::make_unique<Store>(*app->m_db);
    app->m_ctx = std::make_unique<ServiceContext>(
        ServiceContext{*app->m_db, *app->m_store, app->m_clock, app->m_options.settings, app->m_hooks});
    app->m_tasks = std::make_unique<TaskQueue>(*app->m_db);
    app->m_auth = std::make_unique<AuthService>(*app->m_ctx);
    app->m_users = std::make_unique<UserService>(*app->m_ctx);
    app->m_groups = std::make_unique<GroupService>(*app->m_ctx, *app->m_tasks);
    app->m_hops = std::make_unique<HopService>(*app->m_ctx, *app->m_tasks);
    app->m_live = std::make_unique<LiveService>(*app->m_ctx, *app->m_tasks);
    app->m_hub = std::make_unique<EventHub>();
    app->m_hub->setLimits(options.settings.maxStreamsPerUser, options.settings.maxStreamSocketsPerUser);
    AppServer *self = app.get();
    const auto publish = [self](const ChangeSet &changes) { self->publish(changes); };
    app->m_rpc = std::make_unique<RpcDispatcher>(*app->m_db, *app->m_auth, publish);
    app->m_scheduler = std::make_unique<Scheduler>(*app->m_db, *app->m_tasks, app->m_clock, publish);
    app->m_scheduler->setRunner(taskkind::endHop, [self](const ScheduledTask &task, ChangeSet &changes) {
        self->m_hops->runAutoEnd(task, changes);
    });
    app->m_scheduler->setRunner(taskkind::muteExpiry, [self](const ScheduledTask &task, ChangeSet &changes) {
        self->m_live->runMuteExpiry(task, changes);
    });
    app->registerCalls();
    return app;
}

void AppServer::publish(const ChangeSet &changes) {
    try {
        m_hub->publish(changes, *m_store, m_clock.now());
    } catch (const std::exception &e) {
        qWarning().noquote() << "Realtime announcement failed:" << e.what();
    }
}

void AppServer::registerCalls() {
    RpcDispatcher &r = *m_rpc;
    r.addSignIn([this](QByteArrayView body, ChangeSet &changes, bool &refusedToken) -> QByteArray {
        const auto args = auth_signInWithFirebaseIdToken::decodeArgs(body);
        const auto result = m_auth->signIn(args, changes);
        if (!result) {
            refusedToken = true;
            return {};
        }
        return Protocol::serialize(*result);
    });

    r.add<discord_disconnectAccount>(
        [this](qint64 u, const auto &, ChangeSet &c) { return m_users->disconnectDiscord(u, c); });
    r.add<discord_getGateStatus>(
        [this](qint64 u, const auto &, ChangeSet &) { return m_users->discordGateStatus(u); });
    r.add<discord_startLinkFlow>(
        [this](qint64 u, const auto &, ChangeSet &) { return m_users->startDiscordLink(u); });

    GroupService &g = *m_groups;
    HopService &h = *m_hops;
    LiveService &l = *m_live;
    r.add<group_attendHopSession>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.attendHopSession(u, a, c); });
    r.add<group_changeAttendance>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.changeAttendance(u, a, c); });
    r.add<group_changeGroupName>(
        [&g](qint64 u, const auto &a, ChangeSet &c) { return g.changeGroupName(u, a, c); });
    r.add<group_changeGroupPicture>(
        [&g](qint64 u, const auto &a, ChangeSet &c) { return g.changeGroupPicture(u, a, c); });
    r.add<group_changeHopAgenda>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.changeHopAgenda(u, a, c); });
    r.add<group_confirmProposedTime>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.confirmProposedTime(u, a, c); });
    r.add<group_createGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { return g.createGroup(u, a, c); });
    r.add<group_createNewHopSession>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.createNewHopSession(u, a, c); });
    r.add<group_deleteGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { g.deleteGroup(u, a, c); });
    r.add<group_deleteGroupMemory>(
        [&g](qint64 u, const auto &a, ChangeSet &c) { return g.deleteGroupMemory(u, a, c); });
    r.add<group_endHopSession>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.endHopSession(u, a, c); });
    r.add<group_getCurrentHopMutedGroupUserIds>(
        [&l](qint64 u, const auto &a, ChangeSet &) { return l.getCurrentHopMutedGroupUserIds(u, a); });
    r.add<group_getGroup>([&g](qint64 u, const auto &a, ChangeSet &) { return g.getGroup(u, a); });
    r.add<group_getGroups>([&g](qint64 u, const auto &, ChangeSet &) { return g.getGroups(u); });
    r.add<group_joinGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { return g.joinGroup(u, a, c); });
    r.add<group_leaveGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { return g.leaveGroup(u, a, c); });
    r.add<group_muteUserInCurrentHop>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.muteUserInCurrentHop(u, a, c); });
    r.add<group_playUserSound>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.playUserSound(u, a, c); });
    r.add<group_reportGroup>([&g](qint64 u, const auto &a, ChangeSet &) { g.reportGroup(u, a); });
    r.add<group_requestOutroPlayback>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.requestOutroPlayback(u, a, c); });
    r.add<group_sendFlareGun>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.sendFlareGun(u, a, c); });
    r.add<group_setDelayStatus>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.setDelayStatus(u, a, c); });
    r.add<group_unmuteUserInCurrentHop>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.unmuteUserInCurrentHop(u, a, c); });
    r.add<group_updateGroupUserLocation>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.updateGroupUserLocation(u, a, c); });

    UserService &us = *m_users;
    r.add<user_changeIntroSoundUrl>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.changeIntroSoundUrl(u, a, c); });
    r.add<user_changeOutroSoundUrl>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.changeOutroSoundUrl(u, a, c); });
    r.add<user_changeUserFullName>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.changeUserFullName(u, a, c); });
    r.add<user_changeUserPicture>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.changeUserPicture(u, a, c); });
    r.add<user_createUserSound>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.createUserSound(u, a, c); });
    r.add<user_deleteUserSound>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { us.deleteUserSound(u, a, c); });
    r.add<user_getCurrentUser>([&us](qint64 u, const auto &, ChangeSet &) { return us.getCurrentUser(u); });
    r.add<user_isVoiceCuePlaybackEnabled>(
        [&us](qint64 u, const auto &, ChangeSet &) { return us.isVoiceCuePlaybackEnabled(u); });
    r.add<user_listUserSounds>([&us](qint64 u, const auto &, ChangeSet &) { return us.listUserSounds(u); });
    r.add<user_renameUserSound>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.renameUserSound(u, a, c); });

    const QString minimum = m_options.settings.minimumAppVersion;
    r.add<versionControl_checkVersionAllowed>(
        [minimum](qint64, const auto &a, ChangeSet &) { return rules::versionAtLeast(a.version, minimum); });
}

void AppServer::registerRoutes(http::HttpServer &server) {
    for (const char *group : kEndpointGroups) {
        const QString name = QString::fromLatin1(group);
        server.router().route(
            http::Method::Post, QLatin1Char('/') + name,
            [this, name](const http::Request &request) {
                const bool joining = name == QLatin1String("group") && isJoinCall(request.body);
                const QByteArray authorization = request.header("authorization");
                // Failed joins are counted per user and per address; past either limit every join is
                // refused until the window has moved on.
                std::vector<std::pair<http::RateLimiter *, QString>> counters;
                if (joining) {
                    counters.emplace_back(&m_joinFailuresByAddress,
                                          http::HttpEndpointState::addressKey(request.remoteAddress));
                    if (const auto userId = m_auth->userForAuthorization(authorization))
                        counters.emplace_back(&m_joinFailuresByUser, QString::number(*userId));
                }
                const qint64 now = m_clock.nowMs();
                const bool blocked = std::any_of(counters.begin(), counters.end(), [&](const auto &counter) {
                    return !counter.first->allows(counter.second, now);
                });
                const RpcReply reply =
                    blocked ? RpcDispatcher::refusal(QStringLiteral(
                                  "Too many attempts to join with a wrong code. Try again in a few minutes."))
                            : m_rpc->handle(name, authorization, request.body);
                if (joining && !blocked && RpcDispatcher::isRefusal(reply)) {
                    for (const auto &[limiter, key] : counters)
                        limiter->record(key, now);
                }
                http::Response response;
                response.status = reply.status;
                response.body = reply.body;
                response.contentType = reply.contentType;
                return response;
            },
            http::RouteOptions{kMaxCallBodyBytes});
    }
    server.addWebSocketRoute(QStringLiteral("/v1/websocket"), [this](std::unique_ptr<QWebSocket> socket) {
        auto *session = new StreamSession(
            std::move(socket), *m_hub,
            [this](QByteArrayView authorization) { return m_auth->userForAuthorization(authorization); },
            this);
        connect(session, &StreamSession::finished, session, &QObject::deleteLater);
    });
    if (m_options.settings.dev)
        registerDevRoutes(server);
    m_scheduler->start(m_options.schedulerPollMs);
}

bool AppServer::isJoinCall(const QByteArray &body) {
    if (!body.contains("joinGroup"))
        return false;
    return QJsonDocument::fromJson(body).object().value(QLatin1String("method")).toString() ==
           QLatin1String("joinGroup");
}

void AppServer::registerDevRoutes(http::HttpServer &server) {
    SimulationRoutes::Parts parts{
        *m_db,   *m_store, m_clock,      *m_groups,
        *m_live, *m_hub,   *m_scheduler, [this](const ChangeSet &changes) { publish(changes); }};
    SimulationRoutes::registerRoutes(server.router(), std::move(parts));
}

void AppServer::revokeIdentity(const QString &uid) {
    const auto userId = m_store->findUserIdByUid(uid);
    if (!userId)
        return;
    m_db->exec(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ?"), {*userId});
    m_hub->disconnectUser(*userId);
}

QString AppServer::completeDiscordLink(qint64 userId, const QString &discordUserId, const QString &username) {
    ChangeSet changes;
    QString error;
    try {
        db::Transaction tx(*m_db);
        error = m_users->completeDiscordLink(userId, discordUserId, username, changes);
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
