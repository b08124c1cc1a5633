#pragma once
// What every call handler shares: the store, the clock, the settings it needs and the hooks into
// the services this server emulates next to the app server (identity, storage, Discord pages).

#include "db/database.h"
#include "domain/serverclock.h"
#include "domain/store.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace zelvora::server {

/// A stored object of the storage service behind a download address.
struct StoredObject {
    QString name;
    QString ownerUid;
    qint64 size = 0;
    QString contentType;
};

/// Hooks into the neighbouring services; any of them may be left empty in tests.
struct ServiceHooks {
    /// The subject (uid) of a valid identity token, or nothing.
    std::function<std::optional<QString>(QByteArrayView idToken)> verifyIdToken;
    /// The object that a download address of this server's storage names, when it exists and the
    /// address carries one of its tokens.
    std::function<std::optional<StoredObject>(const QUrl &url)> resolveDownloadUrl;
    /// Starts a Discord link for the user and returns the authorisation page's address.
    std::function<QUrl(qint64 userId)> startDiscordLink;
};

struct AppSettings {
    QString minimumAppVersion = QStringLiteral("0.0.0");
    /// The simulated Discord server.
    QString discordGuildId = QStringLiteral("100000000000000001");
    QUrl discordInviteUrl;
    /// How long an auth key stays valid.
    Duration authKeyLifetime = std::chrono::hours(24 * 90);
    bool dev = false;
    /// The origin clients reach this server at: feed addresses and group links are built on it.
    QUrl publicOrigin;
    /// Realtime streams one user may hold open, and sockets carrying them.
    int maxStreamsPerUser = 32;
    int maxStreamSocketsPerUser = 8;
    /// Group memories: the largest file one may point at, and how many a group keeps.
    qint64 maxMemoryBytes = 100 * 1024 * 1024;
    int maxMemoriesPerGroup = 200;
};

struct ServiceContext {
    db::Database &db;
    Store &store;
    ServerClock &clock;
    const AppSettings &settings;
    const ServiceHooks &hooks;

    Instant now() const { return clock.now(); }
};

} // namespace zelvora::server
