#pragma once
// Puts the app server next to the emulated services of the same process: identity tokens,
// storage addresses, the Discord link flow and one shared clock.

#include "core/appserver.h"

namespace zelvora::server {

struct ServerSettings;
namespace emulation {
class Emulation;
}

/// Creates the app server over the settings' database (SQLite in the data folder by default),
/// wires it to `emulated` and registers its routes on `server`. Returns null with `error` set.
std::unique_ptr<AppServer> installAppServer(emulation::Emulation &emulated, http::HttpServer &server,
                                            const ServerSettings &settings, QString *error);

} // namespace zelvora::server
