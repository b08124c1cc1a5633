/*
 * Builds and owns the emulated services of one server. create() fills a Parts struct in dependency
 * order: the shared context first, then the database and signing key, then the services whose
 * constructors take references to earlier parts. Destruction runs in reverse declaration order, so
 * no part outlives what it refers to. After construction it initialises storage and place search
 * and, when configured, prepares the review account; any failure returns null with `error` set.
 * Afterwards the setters change the shared context or web pages, and the accessors hand out the
 * parts.
 */
#include "emulation/emulation.h"

#include "emulation/accountstore.h"
#include "emulation/devroutes.h"
#include "emulation/discordlinkflow.h"
#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"
#include "emulation/identityservice.h"
#include "emulation/identitytokens.h"
#include "emulation/outbox.h"
#include "emulation/placesearch.h"
#include "emulation/signingkey.h"
#include "emulation/storageservice.h"
#include "emulation/webpages.h"

namespace zelvora::server::emulation {

// Declared in the order they depend on each other, so that they are destroyed in reverse.
struct Emulation::Parts {
    // Held by value and passed by reference to every service, so setOrigin and setClock change
    // what all of them see.
    EmulationContext context;
    std::unique_ptr<EmulationDatabase> database;
    std::unique_ptr<SigningKey> key;
    std::unique_ptr<IdentityTokens> tokens;
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<WebPages> webPages;
    std::unique_ptr<PlaceSearch> placeSearch;
    std::unique_ptr<DiscordLinkFlow> discord;
    std::unique_ptr<DevRoutes> devRoutes;
};

Emulation::Emulation(std::unique_ptr<Parts> parts)
    : m_parts(std::move(parts)) {}

Emulation::~Emulation() = default;

std::unique_ptr<Emulation> Emulation::create(const ServerSettings &settings, QString *error) {
    auto parts = std::make_unique<Parts>();
    EmulationContext &context = parts->context;
    // The settings are copied into the context. DevRoutes receives context.settings, not the
    // caller's object, so the reference stays valid for the Emulation's lifetime.
    context.settings = settings;
    // A first origin derived from the listen port; setOrigin replaces it once the server is bound.
    context.origin = settings.effectiveOrigin(settings.listenPort);

    // open and loadOrCreate fill `error` themselves, so here a null result only needs to stop the
    // start.
    parts->database = EmulationDatabase::open(context.dataPath(QStringLiteral("emulation.sqlite")), error);
    if (!parts->database)
        return nullptr;
    parts->key =
        SigningKey::loadOrCreate(context.dataPath(QStringLiteral("keys/identity-signing-key.pem")), error);
    if (!parts->key)
        return nullptr;
    // The lambda reads context.nowMs on each call instead of copying the clock, so a clock
    // installed later by setClock also drives token times. Parts sits on the heap, so the captured
    // reference to context stays valid.
    parts->tokens = std::make_unique<IdentityTokens>(*parts->key, settings.projectId,
                                                     [&context] { return context.nowMs(); });
    parts->accounts = std::make_unique<AccountStore>(*parts->database, context);
    parts->outbox = std::make_unique<Outbox>(*parts->database, context);
    parts->identity = std::make_unique<IdentityService>(context, *parts->database, *parts->accounts,
                                                        *parts->outbox, *parts->tokens);
    parts->storage = std::make_unique<StorageService>(context, *parts->database, *parts->identity);
    parts->webPages = std::make_unique<WebPages>(context, *parts->identity, *parts->storage);
    parts->placeSearch = std::make_unique<PlaceSearch>(context);
    parts->discord = std::make_unique<DiscordLinkFlow>(context, *parts->database);
    parts->devRoutes = std::make_unique<DevRoutes>(context.settings, *parts->identity, *parts->outbox);

    // Both initialize() calls run while the list is built, before any result is checked, so place
    // search is initialised even when storage reports a problem. The first non-empty message is
    // the one reported.
    for (const QString &problem : {parts->storage->initialize(), parts->placeSearch->initialize()}) {
        if (!problem.isEmpty()) {
            *error = problem;
            return nullptr;
        }
    }
    // The review account is created, or its password is reset, on every start. An invalid e-mail
    // or a password shorter than 6 characters aborts the whole start.
    if (!settings.reviewEmail.isEmpty()) {
        try {
            parts->identity->ensurePasswordAccount(settings.reviewEmail, settings.reviewPassword);
        } catch (const IdentityError &e) {
            *error = QStringLiteral("the review account cannot be prepared: %1").arg(e.message());
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<Emulation>(new Emulation(std::move(parts)));
}

void Emulation::registerRoutes(http::Router &router) {
    m_parts->identity->registerRoutes(router);
    m_parts->storage->registerRoutes(router);
    m_parts->webPages->registerRoutes(router);
    m_parts->placeSearch->registerRoutes(router);
    m_parts->discord->registerRoutes(router);
    m_parts->devRoutes->registerRoutes(router);
}

// Affects links built and continue addresses checked from now on; tokens and links already issued
// keep the old origin.
void Emulation::setOrigin(const QUrl &origin) {
    m_parts->context.origin = origin;
}

void Emulation::setInviteLookup(InviteLookupHandler lookup) {
    m_parts->webPages->setInviteLookup(std::move(lookup));
}

// Reaches the identity tokens as well, through the lambda passed to IdentityTokens in create().
void Emulation::setClock(std::function<qint64()> nowMs) {
    m_parts->context.nowMs = std::move(nowMs);
}

const ServerSettings &Emulation::settings() const {
    return m_parts->context.settings;
}

IdentityService &Emulation::identity() {
    return *m_parts->identity;
}

StorageService &Emulation::storage() {
    return *m_parts->storage;
}

DiscordLinkFlow &Emulation::discord() {
    return *m_parts->discord;
}

PlaceSearch &Emulation::placeSearch() {
    return *m_parts->placeSearch;
}

Outbox &Emulation::outbox() {
    return *m_parts->outbox;
}

} // namespace zelvora::server::emulation
