#include "emulation/discordlinkflow.h"

#include "emulation/crypto.h"
#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"
#include "emulation/pages.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVariant>
#include <QtEndian>

// Used only to log a completion handler that throws.
Q_LOGGING_CATEGORY(lcDiscord, "zelvora.emulation.discord")

namespace zelvora::server::emulation {

namespace {

const QString kAuthorizePath = QStringLiteral("/discord/authorize");

// An empty errorCode means success. The 303 status and Location header send the browser on to the
// app link, and the page body offers the same link as a button.
http::Response redirectToApp(const QString &errorCode) {
    const QUrl link = DiscordLinkFlow::resultLink(errorCode);
    http::Response response = pages::message(
        QStringLiteral("Discord"),
        errorCode.isEmpty() ? QStringLiteral("Discord linked") : QStringLiteral("Not linked"),
        errorCode.isEmpty()
            ? QStringLiteral("Return to Zelvora to continue.")
            : QStringLiteral("Linking did not complete (%1). Return to Zelvora to try again.").arg(errorCode),
        303, pages::button(QStringLiteral("Return to Zelvora"), link));
    response.withHeader("Location", link.toEncoded());
    return response;
}

// Puts the state into the form so the POST can find the row again. `username` refills what was
// typed, and the error fragment is filled only when `error` is non-empty. It is called with 200 on
// first view and with 400 when a name is rejected.
http::Response formPage(const QString &state, const QString &username, const QString &error, int status) {
    const QString errorHtml =
        error.isEmpty() ? QString() : pages::fragment(QStringLiteral("error.html"), {{"message", error}});
    return pages::page(QStringLiteral("Link Discord"),
                       pages::fragment(QStringLiteral("discord-authorize.html"),
                                       {{"state", state}, {"username", username}}, {{"error", errorHtml}}),
                       status);
}

} // namespace

DiscordLinkFlow::DiscordLinkFlow(const EmulationContext &context, EmulationDatabase &database)
    : m_context(context)
    , m_database(database) {}

void DiscordLinkFlow::registerRoutes(http::Router &router) {
    // GET shows the form and POST handles it. The POST handler takes the request by value and
    // moves it into the coroutine, so the request lives on across the co_await on the completion
    // handler.
    router.route(http::Method::Get, kAuthorizePath,
                 [this](const http::Request &r) { return authorizePage(r); });
    router.route(http::Method::Post, kAuthorizePath,
                 http::Handler([this](http::Request r) { return authorizeSubmit(std::move(r)); }));
}

DiscordLinkStart DiscordLinkFlow::startLink(qint64 userId) {
    DiscordLinkStart start;
    // Only the hash of the state reaches the database; the raw value exists only in the returned
    // URL.
    start.state = crypto::randomToken(32);
    const qint64 now = m_context.nowMs();
    // For example, a start at now = 1,000,000 ms expires at 1,600,000 ms.
    start.expiresAtMs = now + stateLifetimeMs;
    m_database.exec(
        QStringLiteral("INSERT INTO discord_link_states (state_hash, user_id, created_at, expires_at) "
                       "VALUES (?, ?, ?, ?)"),
        {crypto::tokenHash(start.state), userId, now, start.expiresAtMs});
    start.authorizationUrl = m_context.url(kAuthorizePath);
    // Replaces any query on the origin-based address with just the state.
    start.authorizationUrl.setQuery(QStringLiteral("state=") + start.state);
    return start;
}

QString DiscordLinkFlow::discordUserIdFor(const QString &username) {
    // Reads the first 8 bytes of the SHA-256 as a big-endian unsigned number. value %
    // 900000000000000000 lies in [0, 899999999999999999], and adding 100000000000000000 gives
    // [100000000000000000, 999999999999999999]. The result therefore always has 18 digits, and
    // equal names give equal ids.
    const QByteArray digest = crypto::sha256(QByteArrayLiteral("discord-user:") + username.toUtf8());
    const quint64 value = qFromBigEndian<quint64>(digest.constData());
    // Eighteen digits, like the ids Discord hands out.
    return QString::number(100000000000000000ull + value % 900000000000000000ull);
}

QString DiscordLinkFlow::normalizeUsername(const QString &username) {
    // Static, so the pattern is compiled once and then shared by every call.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_.]{2,32}$"));
    // Trimming and lower-casing come before the match. " Foo.Bar " becomes "foo.bar" and passes.
    // "a..b" matches the pattern but is refused by the ".." check, and "a" is too short.
    const QString name = username.trimmed().toLower();
    if (!pattern.match(name).hasMatch() || name.contains(QLatin1String("..")))
        return {};
    return name;
}

QUrl DiscordLinkFlow::resultLink(const QString &errorCode) {
    QUrl url;
    url.setScheme(QStringLiteral("zelvora"));
    url.setHost(QStringLiteral("discord"));
    QUrlQuery query;
    if (errorCode.isEmpty()) {
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("success"));
    } else {
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("error"));
        // The code is percent-encoded so that characters such as "&" or "=" in it cannot split the
        // query into extra items.
        query.addQueryItem(QStringLiteral("code"), QString::fromUtf8(QUrl::toPercentEncoding(errorCode)));
    }
    url.setQuery(query);
    return url;
}

// An empty state returns nothing without touching the database. Expiry is not judged here: callers
// compare expiresAtMs with the clock themselves.
std::optional<DiscordLinkFlow::StateRow> DiscordLinkFlow::findState(const QString &state) const {
    if (state.isEmpty())
        return std::nullopt;
    QSqlQuery query = m_database.exec(
        QStringLiteral(
            "SELECT user_id, expires_at, consumed_at FROM discord_link_states WHERE state_hash = ?"),
        {crypto::tokenHash(state)});
    if (!query.next())
        return std::nullopt;
    return StateRow{query.value(0).toLongLong(), query.value(1).toLongLong(), !query.value(2).isNull()};
}

// One conditional UPDATE checks and marks the state at the same instant `now`. Because state_hash
// is the primary key, at most one row can change. If two submits race on the same state, only the
// one that changes the row gets true.
bool DiscordLinkFlow::consume(const QString &state) {
    const qint64 now = m_context.nowMs();
    const QSqlQuery query = m_database.exec(
        QStringLiteral(
            "UPDATE discord_link_states SET consumed_at = ? WHERE state_hash = ? AND consumed_at IS NULL "
            "AND expires_at > ?"),
        {now, crypto::tokenHash(state), now});
    return query.numRowsAffected() == 1;
}

// An unknown or used state gives invalid_state, and an expired one gives expired_state. An expiry
// exactly equal to now counts as expired, which matches consume's `expires_at > now`.
http::Response DiscordLinkFlow::authorizePage(const http::Request &request) const {
    const QString state = request.queryValue(QStringLiteral("state"));
    const auto row = findState(state);
    if (!row || row->consumed)
        return redirectToApp(QStringLiteral("invalid_state"));
    if (row->expiresAtMs <= m_context.nowMs())
        return redirectToApp(QStringLiteral("expired_state"));
    return formPage(state, QString(), QString(), 200);
}

// The row is checked again rather than trusted from the GET, since it may have been used or may
// have expired after the page was shown.
QCoro::Task<http::Response> DiscordLinkFlow::authorizeSubmit(http::Request request) {
    const QUrlQuery form = request.formBody();
    const auto value = [&](const char *key) {
        return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
    };
    const QString state = value("state");
    const auto row = findState(state);
    if (!row || row->consumed)
        co_return redirectToApp(QStringLiteral("invalid_state"));
    if (row->expiresAtMs <= m_context.nowMs())
        co_return redirectToApp(QStringLiteral("expired_state"));

    // Cancelling uses up the state so the same link cannot be completed later. consume's result is
    // ignored because the answer is access_denied either way.
    if (value("decision") == QLatin1String("cancel")) {
        consume(state);
        co_return redirectToApp(QStringLiteral("access_denied"));
    }
    // A non-empty "pick" wins over the typed "username" field.
    const QString typed = value("pick").isEmpty() ? value("username") : value("pick");
    const QString username = normalizeUsername(typed);
    // A rejected name leaves the state unconsumed, so the person can try again on the same form
    // until the state expires.
    if (username.isEmpty()) {
        co_return formPage(
            state, typed,
            QStringLiteral("A Discord username has 2 to 32 characters: letters, digits, \"_\" and "
                           "\".\"."),
            400);
    }
    // This can still fail after the checks above, if the state was used or expired between
    // findState and this UPDATE.
    if (!consume(state))
        co_return redirectToApp(QStringLiteral("invalid_state"));

    const DiscordLinkCompletion completion{row->userId, discordUserIdFor(username), username};
    // Stores the chosen Discord identity on the row that has just been consumed.
    m_database.exec(QStringLiteral("UPDATE discord_link_states SET discord_user_id = ?, discord_username = ? "
                                   "WHERE state_hash = ?"),
                    {completion.discordUserId, completion.discordUsername, crypto::tokenHash(state)});
    // Stays a success when no handler is set.
    DiscordLinkOutcome outcome = DiscordLinkOutcome::success();
    if (m_handler) {
        // A handler that throws a std::exception becomes server_error, so the browser still
        // reaches the result link.
        try {
            outcome = co_await m_handler(completion);
        } catch (const std::exception &error) {
            qCWarning(lcDiscord).noquote() << "Completing a Discord link failed:" << error.what();
            outcome = DiscordLinkOutcome::failure(QStringLiteral("server_error"));
        }
    }
    // An empty errorCode here yields the success link.
    co_return redirectToApp(outcome.errorCode);
}

} // namespace zelvora::server::emulation
