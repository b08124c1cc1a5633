#pragma once

#include "http/router.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace zelvora::server::emulation {

class EmulationDatabase;
struct EmulationContext;

// A started link: the browser goes to `authorizationUrl`, which carries `state`.
struct DiscordLinkStart {
    QString state;
    QUrl authorizationUrl;
    qint64 expiresAtMs = 0;
};

// What the person chose on the simulated authorisation page.
struct DiscordLinkCompletion {
    qint64 userId = 0;     // the app server's user that started the link
    QString discordUserId; // a stable numeric id derived from the name
    QString discordUsername;
};

// The app server's verdict on a completed link: success, or an error code for the result link.
struct DiscordLinkOutcome {
    QString errorCode;
    static DiscordLinkOutcome success() { return {}; }
    static DiscordLinkOutcome failure(QString code) { return {std::move(code)}; }
};

// The simulated Discord authorisation: instead of Discord's own page, this server shows one where
// the person types or picks a Discord username. The page ends in the app link
// zelvora://discord?status=success or zelvora://discord?status=error&code=<reason>.
//
// The app server starts a link for one of its users with startLink() (for discord.startLinkFlow)
// and learns the outcome through the completion handler, which may refuse with an error code.
// States are single-use, expire after ten minutes and are stored only as hashes.
class DiscordLinkFlow {
public:
    static constexpr qint64 stateLifetimeMs = 10 * 60 * 1000;
    using CompletionHandler = std::function<QCoro::Task<DiscordLinkOutcome>(DiscordLinkCompletion)>;

    DiscordLinkFlow(const EmulationContext &context, EmulationDatabase &database);

    DiscordLinkStart startLink(qint64 userId);
    // Without a handler every completed link counts as a success.
    void setCompletionHandler(CompletionHandler handler) { m_handler = std::move(handler); }
    void registerRoutes(http::Router &router);

    // The numeric id the simulation gives a Discord username (the same name, the same id).
    static QString discordUserIdFor(const QString &username);
    // The lower-cased username when it follows Discord's rules (2-32 of a-z, 0-9, "_" and "."; no
    // ".."), empty otherwise.
    static QString normalizeUsername(const QString &username);
    // zelvora://discord?status=success, or …status=error&code=<errorCode>.
    static QUrl resultLink(const QString &errorCode = {});

private:
    http::Response authorizePage(const http::Request &request) const;
    QCoro::Task<http::Response> authorizeSubmit(http::Request request);

    struct StateRow {
        qint64 userId = 0;
        qint64 expiresAtMs = 0;
        bool consumed = false;
    };
    std::optional<StateRow> findState(const QString &state) const;
    // Marks the state used; false when it was already used or has expired meanwhile.
    bool consume(const QString &state);

    const EmulationContext &m_context;
    EmulationDatabase &m_database;
    CompletionHandler m_handler;
};

} // namespace zelvora::server::emulation
