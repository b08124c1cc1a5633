/*
 * Turns app links into actions and guards against handling one twice. initialize connects the
 * linkReceived stream, then handles the start-up link, then starts the notification listener
 * (telling it whether a link was handled), then shows any deferred e-mail notice.
 * checkForPendingDeepLink handles the latest link. Every link goes through _handleDeepLinkUri,
 * which consults the shared DeepLinkGuards before _handleInviteLink tries e-mail completion, then
 * a Discord result, then an invite join. After each await the code checks that both the
 * coordinator (self) and the screen (context) still exist. linkForLog blanks secret query values
 * before a link reaches the log.
 */
#include "providers/groupsroutecoordinator.h"

#include "applinks.h"
#include "core/applog.h"
#include "core/deeplinkguards.h"
#include "providers/accountprovider.h"
#include "providers/groupprovider.h"
#include "providers/grouproutingprovider.h"
#include "providers/phoenixprovider.h"
#include "providers/userprovider.h"

#include <QPointer>
#include <QUrlQuery>

namespace zelvora {

namespace {

// Source tags: they pick which stored link is read and decide whether the per-process guard
// applies.
const QString kInitial = QStringLiteral("initial");
const QString kLatest = QStringLiteral("latest");
const QString kStream = QStringLiteral("stream");

/// Query parameters whose values are secrets (a sign-in token, a one-time e-mail code).
const QStringList kSecretParameters{QStringLiteral("token"), QStringLiteral("oobCode")};
/// Query parameters that carry a whole link of their own.
const QStringList kNestedLinkParameters{QStringLiteral("link"), QStringLiteral("deep_link_id"),
                                        QStringLiteral("continueUrl")};

// Declared ahead because it and redactQuery call each other for links nested inside query values.
QString redactLinkText(const QString &text, int depth);

// Rewrites each name=value pair and keeps pairs without '=' as they are. A secret value is emptied
// but its "name=" stays, so "token=abc&x=1" becomes "token=&x=1".
QString redactQuery(const QString &encodedQuery, int depth) {
    QStringList parts = encodedQuery.split(QLatin1Char('&'));
    for (QString &part : parts) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // The name is compared after percent-decoding, so an encoded spelling of a secret name
        // also matches.
        const QString name = QUrl::fromPercentEncoding(part.left(equals).toUtf8());
        if (kSecretParameters.contains(name)) {
            part.truncate(equals + 1);
        } else if (depth < 3 && kNestedLinkParameters.contains(name)) {
            const QString nested = QUrl::fromPercentEncoding(part.mid(equals + 1).toUtf8());
            const QString redacted = redactLinkText(nested, depth + 1);
            // An unchanged nested value keeps its original encoding; it is re-encoded only when
            // something inside was blanked.
            if (redacted != nested)
                part = part.left(equals + 1) + QString::fromLatin1(QUrl::toPercentEncoding(redacted));
        }
    }
    return parts.join(QLatin1Char('&'));
}

// Only the text between the first '?' and the next '#' is rewritten. The part before it and the
// fragment are copied verbatim, and text with no '?' comes back unchanged.
QString redactLinkText(const QString &text, int depth) {
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question < 0)
        return text;
    const qsizetype hash = text.indexOf(QLatin1Char('#'), question);
    // Example: for "a?b=1#f", question is 1 and hash is 5, so the query is mid(2, 3), which is
    // "b=1".
    const QString query = hash < 0 ? text.mid(question + 1) : text.mid(question + 1, hash - question - 1);
    return text.left(question + 1) + redactQuery(query, depth) + (hash < 0 ? QString() : text.mid(hash));
}

// For "/discord/x" this gives "discord". An empty path gives an empty string, and the segment is
// decoded before it is compared.
QString firstPathSegment(const QUrl &link) {
    QString path = link.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty())
        return {};
    return QUrl::fromPercentEncoding(path.section(QLatin1Char('/'), 0, 0).toUtf8());
}

} // namespace

GroupsRouteCoordinator::GroupsRouteCoordinator(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps)) {}

GroupsRouteCoordinator::~GroupsRouteCoordinator() {
    QObject::disconnect(m_subscription);
}

QString GroupsRouteCoordinator::linkForLog(const QUrl &link) {
    // Redaction runs on the fully encoded text, the same form the '&'/'=' splitting and the
    // decoding of names expect.
    return redactLinkText(link.toString(QUrl::FullyEncoded), 0);
}

QString GroupsRouteCoordinator::_buildDeepLinkKey(const QUrl &link) const {
    // Invite links are keyed by their code, so different spellings of the same invite share one
    // guard entry. Any other link is keyed by its encoded text.
    if (const auto invite = m_deps.inviteLinks.parse(link))
        return QStringLiteral("invite:") + QString::number(invite->code);
    return link.toString(QUrl::FullyEncoded);
}

bool GroupsRouteCoordinator::_isDiscordStatusUri(const QUrl &link) {
    // A Discord status link is either scheme "zelvora" with host "discord" (both compared
    // case-insensitively), or any link whose first path segment is exactly "discord".
    if (link.scheme().toLower() == QLatin1String("zelvora") &&
        link.host().toLower() == QLatin1String("discord"))
        return true;
    return firstPathSegment(link) == QLatin1String("discord");
}

bool GroupsRouteCoordinator::_isLiveActivityLaunch(const QUrl &link) {
    return link.scheme().toLower() == QLatin1String("la") &&
           link.host().toLower() == QLatin1String("zelvora");
}

std::optional<Group> GroupsRouteCoordinator::_findGroupByCode(qint64 code) const {
    // With no provider or no loaded list there is simply no match. Otherwise the first group with
    // an equal code wins.
    if (!m_deps.groupProvider || !m_deps.groupProvider->groups())
        return std::nullopt;
    for (const Group &group : *m_deps.groupProvider->groups()) {
        if (group.code == code)
            return group;
    }
    return std::nullopt;
}

QCoro::Task<> GroupsRouteCoordinator::initialize(Context context) {
    const Context self(this);
    // The stream is connected before the start-up link is awaited, so links that arrive meanwhile
    // are not dropped.
    _startDeepLinkListener(context);
    // The result is passed on so the notification listener knows whether a link already acted at
    // start-up.
    const bool handled = co_await _handleStoredLink(context, kInitial);
    if (!isMounted(self) || !isMounted(context))
        co_return;
    if (m_deps.notifications)
        co_await m_deps.notifications->startListening(context, handled);
    if (!isMounted(self) || !isMounted(context))
        co_return;
    co_await _showDeferredEmailNotice(context);
}

QCoro::Task<bool> GroupsRouteCoordinator::checkForPendingDeepLink(Context context) {
    // Same path as the start-up link, but it reads latestLink, and the "latest" tag makes the
    // per-process guard apply.
    return _handleStoredLink(std::move(context), kLatest);
}

void GroupsRouteCoordinator::dispose() {
    QObject::disconnect(m_subscription);
    // Resetting the handle makes isListening false and lets a later _startDeepLinkListener connect
    // again.
    m_subscription = {};
    if (m_deps.notifications)
        (void)m_deps.notifications->stopListening(); // completes at once
}

// Returns false when there is no link service, the read throws, there is no link, the link is
// invalid, or handling throws. It returns true only when _handleDeepLinkUri reports the link was
// acted on.
QCoro::Task<bool> GroupsRouteCoordinator::_handleStoredLink(Context context, QString source) {
    if (!m_deps.links)
        co_return false;
    std::optional<QUrl> link;
    try {
        link = source == kInitial ? m_deps.links->initialLink() : m_deps.links->latestLink();
    } catch (...) {
        appLog(QStringLiteral("Failed to read ") + source + QStringLiteral(" deep link: ") +
               currentErrorText());
        co_return false;
    }
    if (!link)
        co_return false;
    if (!link->isValid()) {
        appLog(QStringLiteral("Invalid ") + source + QStringLiteral(" deep link: ") + link->errorString());
        co_return false;
    }
    try {
        co_return co_await _handleDeepLinkUri(std::move(context), *link, source);
    } catch (...) {
        appLog(QStringLiteral("Unexpected ") + source + QStringLiteral(" deep link handling failure: ") +
               currentErrorText());
    }
    co_return false;
}

void GroupsRouteCoordinator::_startDeepLinkListener(Context context) {
    // At most one stream connection at a time.
    if (!m_deps.links || m_subscription)
        return;
    m_subscription =
        connect(m_deps.links, &platform::AppLinks::linkReceived, this, [this, context](const QUrl &link) {
            // The screen context is captured by value, and links that arrive after that screen is
            // gone are dropped.
            if (isMounted(context))
                _handleStreamLink(context, link);
        });
}

QCoro::Task<> GroupsRouteCoordinator::_handleStreamLink(Context context, QUrl link) {
    try {
        co_await _handleDeepLinkUri(std::move(context), std::move(link), kStream);
    } catch (...) {
        appLog(QStringLiteral("Deep link stream handling failed: ") + currentErrorText());
    }
}

QCoro::Task<bool> GroupsRouteCoordinator::_handleDeepLinkUri(Context context, QUrl link, QString source) {
    // Redacted once and reused by every log line below.
    const QString shown = linkForLog(link);
    // Live-activity launches are acknowledged before any guard, so they are never deduplicated or
    // marked as handled.
    if (_isLiveActivityLaunch(link)) {
        appLog(QStringLiteral("Handled ") + source + QStringLiteral(" live activity launch link: ") + shown);
        co_return true;
    }
    // The guards outlive this tree: the handling may end after the coordinator is gone.
    DeepLinkGuards *guards = m_deps.guards;
    const QString key = _buildDeepLinkKey(link);
    const bool discord = _isDiscordStatusUri(link);
    // The checks run in this order: recently handled, already handled in this process (stored
    // sources only), consumed for good (Discord only), then already in flight.
    if (guards->wasHandledRecently(key)) {
        appLog(QStringLiteral("Skipping duplicate ") + source + QStringLiteral(" deep link: ") + shown);
        co_return false;
    }
    // The start-up and latest links are only read again (after a restart, on every return to
    // the foreground); what this process already acted on is not acted on again. The stream
    // brings each link anew and passes.
    if (source != kStream && guards->wasHandledInThisProcess(key)) {
        appLog(QStringLiteral("Skipping handled ") + source + QStringLiteral(" deep link: ") + shown);
        co_return false;
    }
    if (discord && guards->wasHandledPersistently(key)) {
        appLog(QStringLiteral("Skipping consumed ") + source + QStringLiteral(" deep link: ") + shown);
        // The flow ran for this link already; but a re-link within the window brings the very
        // same link, so what it may have changed is loaded again (without a second alert).
        if (guards->beginHandling(key)) {
            try {
                co_await _refreshDiscordFields(context);
            } catch (...) {
                appLog(QStringLiteral("Failed refreshing after consumed deep link ") + shown +
                       QStringLiteral(": ") + currentErrorText());
            }
            guards->finishHandling(key);
        }
        co_return false;
    }
    // A link with the same key that is still being handled elsewhere is skipped.
    if (!guards->beginHandling(key)) {
        appLog(QStringLiteral("Skipping duplicate in-flight ") + source + QStringLiteral(" deep link: ") +
               shown);
        co_return false;
    }
    bool handled = false;
    try {
        // An exception counts as not handled, so the key is not marked and the same link can be
        // tried again.
        handled = co_await _handleInviteLink(std::move(context), link);
    } catch (...) {
        appLog(QStringLiteral("Failed handling ") + source + QStringLiteral(" deep link ") + shown +
               QStringLiteral(": ") + currentErrorText());
        handled = false;
    }
    // Keys are marked only on success. Discord links are also marked persistently, so later stored
    // reads of that link only refresh.
    if (handled) {
        guards->markHandled(key);
        if (discord)
            guards->markHandledPersistently(key);
    }
    // Always reached: every failure above is caught, so the in-flight mark is always released.
    guards->finishHandling(key);
    co_return handled;
}

QCoro::Task<bool> GroupsRouteCoordinator::_handleInviteLink(Context context, QUrl link) {
    const Context self(this);
    // The e-mail completer sees every link first. Only the notEmailLink state falls through to the
    // Discord and invite checks.
    if (EmailLinkCompleter *email = m_deps.emailLinks) {
        const EmailLinkCompletionOutcome outcome = co_await email->completeEmailLink(link);
        if (outcome.state != EmailLinkCompletionState::notEmailLink) {
            // The completion has already happened, so the link counts as handled even though
            // nothing can be shown.
            if (!isMounted(self))
                co_return true; // completed; there is no screen left to tell
            co_return co_await _presentEmailLinkOutcome(context, outcome);
        }
        if (!isMounted(self))
            co_return false;
    }
    // Discord links are checked before invite parsing, so a link that could be both takes the
    // Discord path.
    if (_isDiscordStatusUri(link))
        co_return co_await _handleDiscordLink(context, link);
    if (const auto invite = m_deps.inviteLinks.parse(link))
        co_return co_await _joinAndOpenGroup(context, invite->code);
    co_return false;
}

QCoro::Task<bool> GroupsRouteCoordinator::_presentEmailLinkOutcome(Context context,
                                                                   EmailLinkCompletionOutcome outcome) {
    // Without a screen the outcome still counts as handled, and nothing is shown.
    if (!isMounted(context))
        co_return true;
    const Context self(this);
    const bool switching = outcome.action == EmailLinkAction::switchAccount;
    const bool success = outcome.state == EmailLinkCompletionState::success;
    QString title;
    // Titles: success with a switch gives "Signed In", success without one "Email Attached",
    // failure with a switch "Sign-In Link Error", otherwise "Email Link Error".
    if (success)
        title = switching ? QStringLiteral("Signed In") : QStringLiteral("Email Attached");
    else
        title = switching ? QStringLiteral("Sign-In Link Error") : QStringLiteral("Email Link Error");
    QString message = outcome.message.value_or(QString());
    if (message.isEmpty())
        message = QStringLiteral("Email link processing completed.");

    // Failures, and successes that need no restart, get a dialog. Only a success that requires a
    // restart goes on to the restart path below.
    if (!success || !outcome.requiresRestart) {
        Dialogs *dialogs = m_deps.dialogs;
        co_await dialogs->showMessage(title, message);
        // A redraw is requested only after a success, and only if both the coordinator and the
        // screen survived the dialog.
        if (success && isMounted(self) && isMounted(context))
            emit redrawRequested();
        co_return true;
    }
    // The notice is queued before the restart so that the next initialize can show it through
    // _showDeferredEmailNotice.
    if (m_deps.accountProvider)
        m_deps.accountProvider->queueDeferredEmailNotice(message, title);
    if (isMounted(context))
        m_deps.phoenixProvider->rebirth(context, QStringLiteral("email link account switch completed"));
    co_return true;
}

QCoro::Task<bool> GroupsRouteCoordinator::_handleDiscordLink(Context context, QUrl link) {
    const Context self(this);
    const QUrlQuery query(link);
    // The status is lowercased for comparison. The reason code is shown exactly as given.
    const QString status = query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded).toLower();
    const QString reason = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);

    // Fields are reloaded before any dialog. If the reload fails or the coordinator is gone, the
    // link still counts as handled but no dialog appears.
    const bool refreshed = co_await _refreshDiscordFields(context);
    if (!refreshed || !isMounted(self))
        co_return true;

    Dialogs *dialogs = m_deps.dialogs;
    // Any status other than "success" or "error" shows no dialog.
    if (status == QLatin1String("success")) {
        co_await dialogs->showMessage(QStringLiteral("Discord Linked"),
                                      QStringLiteral("Your Discord account has been updated successfully."));
    } else if (status == QLatin1String("error")) {
        // For example, reason "denied" gives "Discord linking failed (denied). Please try again."
        const QString message =
            reason.isEmpty() ? QStringLiteral("Discord linking could not be completed. Please try again.")
                             : QStringLiteral("Discord linking failed (") + reason +
                                   QStringLiteral("). Please try again.");
        co_await dialogs->showMessage(QStringLiteral("Discord Link Error"), message);
    }
    co_return true;
}

QCoro::Task<bool> GroupsRouteCoordinator::_refreshDiscordFields(Context context) {
    const Context self(this);
    // Fresh Discord fields of the user and of the groups.
    UserProvider *users = m_deps.userProvider;
    // The user is reloaded first, then the groups. Only after the groups does the screen context
    // also have to survive.
    co_await users->getUser();
    if (!isMounted(self))
        co_return false;
    GroupProvider *groups = m_deps.groupProvider;
    co_await groups->getGroups(context, false);
    if (!isMounted(self) || !isMounted(context))
        co_return false;
    emit redrawRequested();
    co_return true;
}

QCoro::Task<bool> GroupsRouteCoordinator::_joinAndOpenGroup(Context context, qint64 code) {
    const Context self(this);
    // A group already in the list is opened directly, without a join request.
    std::optional<Group> group = _findGroupByCode(code);
    if (!group) {
        // Adds the group to the list, or reports its own failure.
        GroupProvider *groups = m_deps.groupProvider;
        co_await groups->joinGroup(context, code);
        if (!isMounted(self) || !isMounted(context))
            co_return true;
        group = _findGroupByCode(code);
        // A group still missing after the join is reported as handled and nothing opens.
        if (!group)
            co_return true;
    }
    // Groups without an id are not opened.
    if (group->id)
        m_deps.groupRoutingProvider->goToGroupInspector(context.data(), *group->id);
    co_return true;
}

QCoro::Task<> GroupsRouteCoordinator::_showDeferredEmailNotice(Context context) {
    if (!m_deps.accountProvider)
        co_return;
    // Read before the screen check.
    const auto notice = m_deps.accountProvider->consumeDeferredEmailNotice();
    if (!notice || !isMounted(context))
        co_return;
    Dialogs *dialogs = m_deps.dialogs;
    co_await dialogs->showMessage(notice->title, notice->message);
}

} // namespace zelvora
