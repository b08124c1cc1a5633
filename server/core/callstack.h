#pragma once
// The services over one database connection and the table of remote calls on them. The event-loop
// thread has one; every call worker has its own, built and destroyed on the worker's thread.

#include "domain/authkeycache.h"
#include "domain/authservice.h"
#include "domain/calendarfeed.h"
#include "domain/context.h"
#include "domain/groupservice.h"
#include "domain/hopservice.h"
#include "domain/liveservice.h"
#include "domain/taskqueue.h"
#include "domain/userservice.h"
#include "rpc/rpcdispatcher.h"

#include <memory>

namespace zelvora::server {

struct CallStack {
    /// Opens (and on first use migrates) the store at `databaseLocation` and builds the services
    /// and the call table; returns null with `error` set when the store can't be opened.
    static std::unique_ptr<CallStack> open(const QString &databaseLocation, ServerClock &clock,
                                           const AppSettings &settings, const ServiceHooks &hooks,
                                           RpcDispatcher::Publish publish, AuthKeyCache *authKeys,
                                           QString *error);

    std::unique_ptr<db::Database> db;
    std::unique_ptr<Store> store;
    std::unique_ptr<ServiceContext> ctx;
    std::unique_ptr<TaskQueue> tasks;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<UserService> users;
    std::unique_ptr<GroupService> groups;
    std::unique_ptr<HopService> hops;
    std::unique_ptr<LiveService> live;
    std::unique_ptr<CalendarFeeds> calendar;
    std::unique_ptr<RpcDispatcher> rpc;
};

} // namespace zelvora::server
