#pragma once
// Development-mode calls, answered only to loopback clients: move the server's clock, simulate
// the Discord voice channel, add a group memory, inspect the voice-cue queue.

#include "domain/changes.h"
#include "http/router.h"

#include <functional>

namespace zelvora::server {

namespace db {
class Database;
}
class ServerClock;
class EventHub;
class GroupService;
class LiveService;
class Scheduler;
class Store;

class SimulationRoutes {
public:
    struct Parts {
        db::Database &db;
        Store &store;
        ServerClock &clock;
        GroupService &groups;
        LiveService &live;
        EventHub &hub;
        Scheduler &scheduler;
        std::function<void(const ChangeSet &)> publish;
    };

    static void registerRoutes(http::Router &router, Parts parts);
};

} // namespace zelvora::server
