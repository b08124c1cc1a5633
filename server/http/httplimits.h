#pragma once

#include <QHostAddress>
#include <QList>

#include <QtGlobal>

namespace zelvora::server::http {

// What one client may hold of the HTTP endpoint: time to send a request, time to stay quiet, and how
// many connections at once.
struct HttpLimits {
    // From a connection's start (or the first byte of a later request) to the end of the request head.
    int headerTimeoutMs = 10'000;
    // The longest pause while a body arrives or a response is being read by the peer.
    int idleTimeoutMs = 30'000;
    // How long a persistent connection waits for its next request.
    int keepAliveTimeoutMs = 15'000;
    // Open connections (websockets included) of one client address (an IPv6 address counts by its
    // /64 network, which one host usually has whole). At the cap, a new connection
    // replaces that address's longest-waiting idle one; without an idle one it is refused with 503.
    int maxConnectionsPerAddress = 64;
    // Open connections of the whole server; lowered at start to fit the process's file limit.
    int maxConnections = 4096;
    // The slowest a body may arrive, averaged over each idle timeout's worth of time, and the longest
    // it may take in all: a byte now and then keeps no connection.
    qint64 minBodyBytesPerSecond = 1024;
    int bodyTimeoutMs = 15 * 60'000;
    // Request line plus headers, and how many header lines.
    qint64 maxHeaderBytes = 64 * 1024;
    int maxHeaderCount = 100;
    // A websocket message, all its fragments together.
    qint64 maxWebSocketMessageBytes = 64 * 1024;
    // Proxies (such as nginx in front of several instances) whose connections carry clients' requests:
    // for those, the last address of X-Forwarded-For (the one the proxy added) is the client's, and
    // the per-address limits and the loopback-only checks use it. Empty: every peer is the client.
    QList<QHostAddress> trustedProxies;
};

} // namespace zelvora::server::http
