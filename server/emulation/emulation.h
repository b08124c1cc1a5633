#pragma once

#include "emulation/webpages.h"
#include "http/router.h"
#include "http/serversettings.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace zelvora::server::emulation {

class DiscordLinkFlow;
class IdentityService;
class Outbox;
class PlaceSearch;
class StorageService;

// The emulated services of one server: identity, storage, web pages, place search, the simulated
// Discord link and the development calls, over their own database in the data folder.
//
// What the app server's layers use:
// - identity().verifyIdToken(token): checks an identity token for auth.signInWithFirebaseIdToken;
// - identity().mintCustomToken(uid): a custom token for an account;
// - storage().parseDownloadUrl(url) / resolveDownloadUrl(url): whether an address is a download
//   address of this server's storage, and of which object (sound URLs must be under "voice-cues/");
// - discord().startLink(userId) and discord().setCompletionHandler(…): the Discord link flow;
// - allowsDevAccess() (devroutes.h): the guard for further --dev calls.
class Emulation {
public:
    // Opens the emulation database and the signing key under settings.dataDir (creating them on
    // first start), loads the gazetteer and prepares the review account when one is configured.
    // Returns null and sets `error` on failure.
    static std::unique_ptr<Emulation> create(const ServerSettings &settings, QString *error);
    ~Emulation();

    void registerRoutes(http::Router &router);
    // Called once the server is bound: links and address checks use this origin.
    void setOrigin(const QUrl &origin);
    // How the invite page learns about the group of a code (the app server's store).
    void setInviteLookup(InviteLookupHandler lookup);
    // Replaces the clock (milliseconds since the Unix epoch); for tests.
    void setClock(std::function<qint64()> nowMs);

    const ServerSettings &settings() const;
    IdentityService &identity();
    StorageService &storage();
    DiscordLinkFlow &discord();
    PlaceSearch &placeSearch();
    Outbox &outbox();

private:
    struct Parts;
    explicit Emulation(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

} // namespace zelvora::server::emulation
