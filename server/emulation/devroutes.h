#pragma once

#include "http/router.h"

namespace zelvora::server {
struct ServerSettings;
}

namespace zelvora::server::emulation {

class IdentityService;
class Outbox;

// Whether a development call may be served: only with --dev and only from this machine. Calls
// refused this way answer 404, as if they did not exist.
bool allowsDevAccess(const ServerSettings &settings, const http::Request &request);

// Development calls of the emulated services (with --dev, loopback only):
// - GET /dev/outbox[?email=…]: the e-mails the services would have sent, newest last;
// - POST /dev/users {"email", "password"[, "disabled"]}: creates a password account, or resets
//   its password, so that a test can sign in with a password.
class DevRoutes {
public:
    DevRoutes(const ServerSettings &settings, IdentityService &identity, const Outbox &outbox);
    void registerRoutes(http::Router &router);

private:
    http::Response outbox(const http::Request &request) const;
    http::Response createUser(const http::Request &request);

    const ServerSettings &m_settings;
    IdentityService &m_identity;
    const Outbox &m_outbox;
};

} // namespace zelvora::server::emulation
