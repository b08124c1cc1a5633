/*
 * Builds the app server from the process's server settings and ties it to the in-process emulated
 * services. installAppServer() turns the settings into options and passes hooks that call into
 * `emulated`. It then creates the server and gives the emulation the server's clock, Discord
 * completion, invite lookup and account-deletion handling. Routes are registered last, after all
 * of this wiring is in place. The hooks and handlers capture `emulated` and the server by
 * reference or raw pointer, so both must outlive each other's use.
 */
#include "core/appwiring.h"

#include "emulation/discordlinkflow.h"
#include "emulation/emulation.h"
#include "emulation/identityservice.h"
#include "emulation/storageservice.h"
#include "http/httpserver.h"
#include "http/serversettings.h"

#include <QDir>
#include <QThread>

namespace zelvora::server {

std::unique_ptr<AppServer> installAppServer(emulation::Emulation &emulated, http::HttpServer &server,
                                            const ServerSettings &settings, QString *error) {
    AppServerOptions options;
    // An empty database URL means SQLite at "<dataDir>/app.sqlite".
    options.databaseLocation = settings.databaseUrl.isEmpty()
                                   ? QDir(settings.dataDir).filePath(QStringLiteral("app.sqlite"))
                                   : settings.databaseUrl;
    options.settings.minimumAppVersion = settings.minimumAppVersion;
    options.settings.dev = settings.dev;
    // A positive thread setting is used as given; otherwise the ideal thread count, and never
    // fewer than one.
    options.callThreads = settings.threads > 0 ? settings.threads : std::max(1, QThread::idealThreadCount());
    options.settings.maxStreamsPerUser = settings.maxStreamsPerUser;
    options.settings.maxStreamSocketsPerUser = settings.maxStreamSocketsPerUser;
    // Widened to qint64 before multiplying so large limits don't overflow int: 4096 MB gives
    // 4294967296 bytes.
    options.settings.maxMemoryBytes = qint64(settings.maxMemoryMegabytes) * 1024 * 1024;
    options.settings.maxMemoriesPerGroup = settings.maxMemoriesPerGroup;

    ServiceHooks hooks;
    // A failed token check becomes nullopt; a valid one yields the token's uid.
    hooks.verifyIdToken = [&emulated](QByteArrayView token) -> std::optional<QString> {
        const emulation::IdTokenCheck check = emulated.identity().verifyIdToken(token);
        if (!check.ok())
            return std::nullopt;
        return check.claims.uid;
    };
    hooks.resolveDownloadUrl = [&emulated](const QUrl &url) -> std::optional<StoredObject> {
        const auto object = emulated.storage().resolveDownloadUrl(url);
        if (!object)
            return std::nullopt;
        return StoredObject{object->name, object->ownerUid, object->size, object->contentType};
    };
    hooks.startDiscordLink = [&emulated](qint64 userId) {
        return emulated.discord().startLink(userId).authorizationUrl;
    };

    // On failure `error` is already set by create(), and nothing of the emulation has been rewired
    // yet.
    auto app = AppServer::create(options, std::move(hooks), error);
    if (!app)
        return nullptr;
    AppServer *raw = app.get();
    // One clock for everything, so that development mode moves token lifetimes and tasks alike.
    emulated.setClock([raw] { return raw->clock().nowMs(); });
    // The Discord flow's completion runs completeDiscordLink() on the event loop; an empty error
    // string means success, anything else is passed back as the failure code.
    emulated.discord().setCompletionHandler(
        [raw](emulation::DiscordLinkCompletion completion) -> QCoro::Task<emulation::DiscordLinkOutcome> {
            const QString failure = raw->completeDiscordLink(completion.userId, completion.discordUserId,
                                                             completion.discordUsername);
            co_return failure.isEmpty() ? emulation::DiscordLinkOutcome::success()
                                        : emulation::DiscordLinkOutcome::failure(failure);
        });
    emulated.setInviteLookup(
        [raw](qint64 code, const QString &addressKey) { return raw->lookUpInvite(code, addressKey); });
    emulated.identity().setAccountDeletedHandler([raw](const QString &uid) { raw->revokeIdentity(uid); });
    // Registered only after every handler above is set, since the routes may use them at once.
    app->registerRoutes(server);
    return app;
}

} // namespace zelvora::server
