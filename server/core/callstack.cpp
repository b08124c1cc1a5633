/*
 * Builds one CallStack: it opens the database, layers on it the store, a service context shared by
 * all services, the task queue and the services, then fills the dispatcher's call table. Each
 * endpoint gets one handler that takes the caller's user id, the decoded arguments and a ChangeSet
 * for the writes, and passes them to one service method. Sign-in is registered on its own path,
 * because it takes the raw body and can refuse the token. Getters are marked Access::Read, and the
 * rest keep the default access.
 */
#include "core/callstack.h"

#include "domain/rules.h"
#include "protocol.h"

namespace zelvora::server {

using namespace endpoints;

namespace {

// The handlers capture the services by reference, and the stack's unique_ptrs own those services.
// `rpc` is the last member declared, so it is destroyed first, and no handler can outlive the
// services it points to.
void registerCalls(CallStack &stack, const QString &minimum) {
    RpcDispatcher &r = *stack.rpc;
    AuthService &auth = *stack.auth;
    // Sign-in gets no user id. It decodes its own arguments from the body. When signIn yields no
    // result, the handler sets `refusedToken` and returns an empty body in place of a serialized
    // reply.
    r.addSignIn([&auth](QByteArrayView body, ChangeSet &changes, bool &refusedToken) -> QByteArray {
        const auto args = auth_signInWithFirebaseIdToken::decodeArgs(body);
        const auto result = auth.signIn(args, changes);
        if (!result) {
            refusedToken = true;
            return {};
        }
        return Protocol::serialize(*result);
    });

    UserService &us = *stack.users;
    // The Discord calls go to UserService. The gate-status query is the only one of the three
    // marked as a read.
    r.add<discord_disconnectAccount>(
        [&us](qint64 u, const auto &, ChangeSet &c) { return us.disconnectDiscord(u, c); });
    r.add<discord_getGateStatus>(
        [&us](qint64 u, const auto &, ChangeSet &) { return us.discordGateStatus(u); },
        RpcDispatcher::Access::Read);
    r.add<discord_startLinkFlow>(
        [&us](qint64 u, const auto &, ChangeSet &) { return us.startDiscordLink(u); });

    GroupService &g = *stack.groups;
    HopService &h = *stack.hops;
    LiveService &l = *stack.live;
    // Group management goes to GroupService and hop scheduling to HopService. Calls about the
    // current hop in progress (mutes, sounds, flares, location) go to LiveService, although they
    // share the `group_` prefix.
    r.add<group_addGroupMemory>(
        [&g](qint64 u, const auto &a, ChangeSet &c) { return g.addGroupMemory(u, a, c); });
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
    // deleteGroup, reportGroup and deleteUserSound return nothing, so their handlers yield no
    // value, unlike the others, which return the service's result.
    r.add<group_deleteGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { g.deleteGroup(u, a, c); });
    r.add<group_deleteGroupMemory>(
        [&g](qint64 u, const auto &a, ChangeSet &c) { return g.deleteGroupMemory(u, a, c); });
    r.add<group_endHopSession>(
        [&h](qint64 u, const auto &a, ChangeSet &c) { return h.endHopSession(u, a, c); });
    r.add<group_getCurrentHopMutedGroupUserIds>(
        [&l](qint64 u, const auto &a, ChangeSet &) { return l.getCurrentHopMutedGroupUserIds(u, a); },
        RpcDispatcher::Access::Read);
    r.add<group_getGroup>([&g](qint64 u, const auto &a, ChangeSet &) { return g.getGroup(u, a); },
                          RpcDispatcher::Access::Read);
    r.add<group_getGroups>([&g](qint64 u, const auto &, ChangeSet &) { return g.getGroups(u); },
                           RpcDispatcher::Access::Read);
    r.add<group_joinGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { return g.joinGroup(u, a, c); });
    r.add<group_leaveGroup>([&g](qint64 u, const auto &a, ChangeSet &c) { return g.leaveGroup(u, a, c); });
    r.add<group_muteUserInCurrentHop>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.muteUserInCurrentHop(u, a, c); });
    r.add<group_playUserSound>(
        [&l](qint64 u, const auto &a, ChangeSet &c) { return l.playUserSound(u, a, c); });
    // reportGroup is not given the ChangeSet, so this call records nothing in it.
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
    r.add<user_getCalendarFeed>([&us](qint64 u, const auto &, ChangeSet &) { return us.getCalendarFeed(u); });
    r.add<user_getCurrentUser>([&us](qint64 u, const auto &, ChangeSet &) { return us.getCurrentUser(u); },
                               RpcDispatcher::Access::Read);
    r.add<user_isVoiceCuePlaybackEnabled>(
        [&us](qint64 u, const auto &, ChangeSet &) { return us.isVoiceCuePlaybackEnabled(u); },
        RpcDispatcher::Access::Read);
    r.add<user_listUserSounds>([&us](qint64 u, const auto &, ChangeSet &) { return us.listUserSounds(u); },
                               RpcDispatcher::Access::Read);
    r.add<user_renameUserSound>(
        [&us](qint64 u, const auto &a, ChangeSet &c) { return us.renameUserSound(u, a, c); });
    r.add<user_rotateCalendarFeed>(
        [&us](qint64 u, const auto &, ChangeSet &) { return us.rotateCalendarFeed(u); });

    // `minimum` is captured by value, a copy of settings.minimumAppVersion taken at registration,
    // and the user id is ignored. The answer is whether the client's `a.version` is at least that
    // minimum.
    r.add<versionControl_checkVersionAllowed>(
        [minimum](qint64, const auto &a, ChangeSet &) { return rules::versionAtLeast(a.version, minimum); },
        RpcDispatcher::Access::Read);
}

} // namespace

// The construction order follows dependency: each service needs the context, the context needs the
// store and database, and registration needs every service.
std::unique_ptr<CallStack> CallStack::open(const QString &databaseLocation, ServerClock &clock,
                                           const AppSettings &settings, const ServiceHooks &hooks,
                                           RpcDispatcher::Publish publish, AuthKeyCache *authKeys,
                                           QString *error) {
    auto stack = std::make_unique<CallStack>();
    stack->db = db::Database::open(databaseLocation, error);
    // Database::open has already filled `error`, so the caller gets null without a partly built
    // stack.
    if (!stack->db)
        return nullptr;
    stack->store = std::make_unique<Store>(*stack->db);
    stack->ctx =
        std::make_unique<ServiceContext>(ServiceContext{*stack->db, *stack->store, clock, settings, hooks});
    stack->tasks = std::make_unique<TaskQueue>(*stack->db);
    stack->auth = std::make_unique<AuthService>(*stack->ctx, authKeys);
    stack->users = std::make_unique<UserService>(*stack->ctx);
    // The group, hop and live services all take the same TaskQueue, which is built over this
    // stack's own database.
    stack->groups = std::make_unique<GroupService>(*stack->ctx, *stack->tasks);
    stack->hops = std::make_unique<HopService>(*stack->ctx, *stack->tasks);
    stack->live = std::make_unique<LiveService>(*stack->ctx, *stack->tasks);
    stack->calendar = std::make_unique<CalendarFeeds>(*stack->ctx);
    // `publish` is moved into the dispatcher, so this stack's dispatcher holds the only copy.
    stack->rpc = std::make_unique<RpcDispatcher>(*stack->db, *stack->auth, std::move(publish));
    registerCalls(*stack, settings.minimumAppVersion);
    return stack;
}

} // namespace zelvora::server
