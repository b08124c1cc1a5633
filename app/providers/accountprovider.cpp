/*
 * Carries out account-level identity operations on the identity service and reports each outcome
 * as an optional message: nullopt means success, otherwise the text to show. It reads the attached
 * e-mail from the current user, reloads the user, disconnects the e-mail, logs out, starts the
 * e-mail-link switch and attach flows, and signs in the review account with a password. The
 * pending link's address and flow, and a deferred notice, are kept in the preferences store under
 * fixed keys. setEmailLinkSettings must run first to build the link pages that the flows check or
 * open. Caught failures go through describeAuthFailure and authFailureMessage, which turn error
 * codes into text for the person.
 */
#include "providers/accountprovider.h"

#include "core/applog.h"
#include "core/server_auth_key_provider.h"
#include "preferencesstore.h"
#include "providers/accountflows.h"
#include "providers/userprovider.h"

#include <QUrlQuery>

namespace zelvora {

AccountProvider::AccountProvider(UserProvider *userProvider, platform::FirebaseAuth *auth,
                                 platform::PreferencesStore *preferences,
                                 ServerAuthKeyProvider *authKeyProvider, QObject *parent)
    : QObject(parent)
    , m_userProvider(userProvider)
    , m_auth(auth)
    , m_preferences(preferences)
    , m_authKeyProvider(authKeyProvider) {}

// An e-mail counts as linked when the user has the "password" provider.
bool AccountProvider::isEmailProviderLinked(const platform::FirebaseUser &user) {
    return user.hasProvider(kPasswordProvider);
}

std::optional<QString>
AccountProvider::attachedEmailForUser(const std::optional<platform::FirebaseUser> &user) {
    if (!user)
        return std::nullopt;
    for (const platform::FirebaseUserInfo &info : user->providerData) {
        if (info.providerId == kPasswordProvider && !info.email.trimmed().isEmpty())
            return info.email.trimmed();
    }
    const QString own = user->email.trimmed();
    if (!own.isEmpty())
        return own;
    return std::nullopt;
}

std::optional<QString> AccountProvider::attachedEmail() const {
    return attachedEmailForUser(m_auth ? m_auth->currentUser() : std::nullopt);
}

// Reloads the user through the service and returns currentUser afterwards; on failure it decides
// between signing out, returning nothing, or returning a possibly stale user.
QCoro::Task<std::optional<platform::FirebaseUser>>
AccountProvider::refreshFirebaseUser(std::optional<platform::FirebaseUser> user) {
    platform::FirebaseAuth *auth = m_auth;
    if (!auth)
        co_return std::nullopt;
    // Without a given user or a signed-in one there is nothing to reload, so the service is not
    // called.
    const std::optional<platform::FirebaseUser> target = user ? user : auth->currentUser();
    if (!target)
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        co_await auth->reload();
        co_return auth->currentUser();
    } catch (...) {
        failure = std::current_exception();
    }
    const AuthFailure f = describeAuthFailure(failure);
    appLog(QStringLiteral("(1) Firebase user reload failed: ") + f.text);
    if (f.isAuthError &&
        (f.code == QLatin1String("user-not-found") || f.code == QLatin1String("user-disabled"))) {
        // The account is gone at the service: drop the local session too.
        try {
            co_await auth->signOut();
        } catch (...) {
            appLog(QStringLiteral("(1) Firebase sign-out failed: ") + currentErrorText());
        }
        co_return std::nullopt;
    }
    // For a failure other than an auth error, such as a network error, the session is kept and the
    // stale target stands in when currentUser is empty.
    const std::optional<platform::FirebaseUser> current = auth->currentUser();
    if (!current && f.isAuthError) {
        // The identity service ended the session while reloading it (a refused or revoked
        // token): there is no signed-in user to go on with.
        co_return std::nullopt;
    }
    co_return current ? current : target;
}

// Unlinks the password provider and reloads; the first two returns explain why nothing was
// attempted.
QCoro::Task<std::optional<QString>> AccountProvider::disconnectAttachedEmail() {
    platform::FirebaseAuth *auth = m_auth;
    const std::optional<platform::FirebaseUser> current = auth ? auth->currentUser() : std::nullopt;
    if (!current)
        co_return QStringLiteral("No Firebase session found. Restart Zelvora and try again.");
    if (!isEmailProviderLinked(*current))
        co_return QStringLiteral("No attached email is currently connected.");
    std::exception_ptr failure;
    try {
        co_await auth->unlink(kPasswordProvider);
        co_await auth->reload();
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    const QList<CodeMessage> byCode{
        {{QStringLiteral("no-such-provider")}, QStringLiteral("Email sign-in is already disconnected.")},
        {{QStringLiteral("requires-recent-login")},
         QStringLiteral("Please sign in again before disconnecting this email.")},
        {{QStringLiteral("operation-not-allowed")},
         QStringLiteral("Email sign-in is not enabled in Firebase Auth.")}};
    co_return authFailureMessage(describeAuthFailure(failure),
                                 QStringLiteral("Could not disconnect email right now. Please try again."),
                                 byCode, QStringLiteral("Could not disconnect email right now."));
}

// Runs the logout steps in order; a throw at any step skips the remaining steps and returns a
// message.
QCoro::Task<std::optional<QString>> AccountProvider::logOut() {
    // Process-wide objects, so the steps can finish even if this tree goes away meanwhile.
    platform::FirebaseAuth *auth = m_auth;
    platform::PreferencesStore *preferences = m_preferences;
    ServerAuthKeyProvider *authKeyProvider = m_authKeyProvider;
    const QPointer<UserProvider> users = m_userProvider;
    std::exception_ptr failure;
    try {
        const std::optional<platform::FirebaseUser> current = auth ? auth->currentUser() : std::nullopt;
        // An anonymous user with no attached e-mail cannot be signed back into, so that account is
        // deleted while its session is still signed in; an anonymous user with an e-mail is only
        // signed out.
        const bool accountWillBeLost = current && current->isAnonymous && !attachedEmailForUser(current);
        if (accountWillBeLost)
            co_await auth->deleteUser();
        if (auth)
            co_await auth->signOut();
        // Clears the pending link and the deferred notice so the next account does not inherit
        // them.
        if (preferences) {
            preferences->remove(QString::fromLatin1(kPendingEmailLinkKey));
            preferences->remove(QString::fromLatin1(kPendingEmailLinkFlowKey));
            preferences->remove(QString::fromLatin1(kDeferredNoticeTitleKey));
            preferences->remove(QString::fromLatin1(kDeferredNoticeMessageKey));
        }
        if (authKeyProvider)
            co_await authKeyProvider->clearAuthKey();
        if (users)
            users->setUser(std::nullopt);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    const QList<CodeMessage> byCode{{{QStringLiteral("requires-recent-login")},
                                     QStringLiteral("Please sign in again before logging out.")}};
    co_return authFailureMessage(describeAuthFailure(failure),
                                 QStringLiteral("Could not log out right now. Please try again."), byCode,
                                 QStringLiteral("Could not log out right now."));
}

// E-mail sign-in flows

void AccountProvider::setEmailLinkSettings(EmailLinkSettings settings) {
    // Each link page keeps the site's scheme and host, replaces the path, and drops any query and
    // fragment of the configured site.
    m_emailLinks = std::move(settings);
    const auto page = [this](const QString &path) {
        QUrl url = m_emailLinks.webSite;
        url.setPath(path);
        url.setQuery(QString());
        url.setFragment(QString());
        return url;
    };
    m_emailLinkPage = page(QStringLiteral("/auth/email-link"));
    m_windowsEmailLinkPage = page(QStringLiteral("/auth/windows-email-link"));
}

// Without a preferences store nothing is saved, and _pendingEmailLinkFlow then reports the attach
// flow.
void AccountProvider::_savePendingEmailLink(const QString &email, const QString &flow) {
    if (!m_preferences)
        return;
    m_preferences->setString(QString::fromLatin1(kPendingEmailLinkKey), email);
    m_preferences->setString(QString::fromLatin1(kPendingEmailLinkFlowKey), flow);
}

void AccountProvider::_clearPendingEmailLink() {
    if (!m_preferences)
        return;
    m_preferences->remove(QString::fromLatin1(kPendingEmailLinkKey));
    m_preferences->remove(QString::fromLatin1(kPendingEmailLinkFlowKey));
}

// Falls back to the attach flow when no flow is stored or there is no store.
QString AccountProvider::_pendingEmailLinkFlow() const {
    const std::optional<QString> flow =
        m_preferences ? m_preferences->getString(QString::fromLatin1(kPendingEmailLinkFlowKey))
                      : std::nullopt;
    return flow ? *flow : kAttachFlow;
}

// Returns the stored address normalized, or an empty string when none is stored.
QString AccountProvider::_pendingEmailLinkAddress() const {
    const std::optional<QString> email =
        m_preferences ? m_preferences->getString(QString::fromLatin1(kPendingEmailLinkKey)) : std::nullopt;
    return email ? normalizedEmail(*email) : QString();
}

// Deletes the anonymous account held before a sign-in replaced it; a failure is logged and
// reported as false, never thrown.
QCoro::Task<bool>
AccountProvider::_deleteReplacedAccount(std::optional<platform::HeldFirebaseSession> previous) {
    if (!previous || !m_auth)
        co_return false;
    try {
        co_await m_auth->deleteHeldAccount(*previous);
        co_return true;
    } catch (...) {
        appLog(QStringLiteral("Could not delete the replaced anonymous account: ") + currentErrorText());
        co_return false;
    }
}

// Same test as logOut: an anonymous current user with no attached e-mail.
bool AccountProvider::_currentAccountWillBeDeleted() const {
    const std::optional<platform::FirebaseUser> current = m_auth ? m_auth->currentUser() : std::nullopt;
    return current && current->isAnonymous && !attachedEmailForUser(current);
}

// Builds the browser start page with desktop=windows, flow=switch and mode=start.
QUrl AccountProvider::_buildWindowsEmailLinkStartUri(const QString &email) const {
    QUrl url = m_windowsEmailLinkPage;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("desktop"), QStringLiteral("windows"));
    query.addQueryItem(kFlowParameter, kSwitchFlow);
    query.addQueryItem(QStringLiteral("mode"), QStringLiteral("start"));
    url.setQuery(query);
    // The address travels in the fragment, which the browser never sends to the web server.
    url.setFragment(QStringLiteral("email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)),
                    QUrl::StrictMode);
    return url;
}

// Normalizes and checks the address, then always starts the switch through the browser page.
QCoro::Task<std::optional<QString>> AccountProvider::sendSwitchAccountEmailLink(QString email) {
    const QString address = normalizedEmail(email);
    if (address.isEmpty())
        co_return QStringLiteral("Enter an email address.");
    const std::optional<QString> attached = attachedEmail();
    // The attached e-mail is compared lower-cased because the entered address is already
    // normalized.
    if (attached && attached->toLower() == address)
        co_return QStringLiteral("You are already signed in with that email.");
    co_return co_await _startWindowsSwitchAccountEmailLink(address);
}

QCoro::Task<std::optional<QString>> AccountProvider::_startWindowsSwitchAccountEmailLink(QString email) {
    // The pending switch is stored before the browser opens and cleared again below when it cannot
    // open, so no stale flow remains.
    _savePendingEmailLink(email, kSwitchFlow);
    const QUrl start = _buildWindowsEmailLinkStartUri(email);
    bool opened = false;
    try {
        // Opening counts as failed when there is no opener, the site is invalid, openUrl returns
        // false, or openUrl throws.
        opened = m_emailLinks.opener && m_emailLinks.webSite.isValid() && m_emailLinks.opener->openUrl(start);
    } catch (...) {
        appLog(QStringLiteral("Opening the email sign-in page failed: ") + currentErrorText());
        opened = false;
    }
    if (!opened) {
        _clearPendingEmailLink();
        co_return QStringLiteral("Could not open the browser to start Windows email sign-in.");
    }
    co_return std::nullopt;
}

// Asks the service to e-mail a sign-in link for attaching an address to the current account, which
// must have none yet.
QCoro::Task<std::optional<QString>> AccountProvider::sendAttachEmailLink(QString email) {
    const QString address = normalizedEmail(email);
    if (address.isEmpty())
        co_return QStringLiteral("Enter an email address.");
    platform::FirebaseAuth *auth = m_auth;
    if (!auth || !auth->currentUser())
        co_return QStringLiteral("No Firebase session found. Restart Zelvora and try again.");
    if (const std::optional<QString> attached = attachedEmail())
        co_return QStringLiteral("This account already has an attached email: ") + *attached +
            QLatin1Char('.');
    // An invalid page or a page with no host means the link settings are missing or unusable, so
    // the service is not asked to send anything.
    if (!m_emailLinkPage.isValid() || m_emailLinkPage.host().isEmpty())
        co_return QStringLiteral("Could not send the email link right now. Please try again.");
    // The link comes back through the web site's e-mail link page and is completed as an attach
    // by completeEmailLink, which finds this pending address and flow. The preferences store
    // outlives this tree, so the pending state is cleared even if the tree restarts meanwhile.
    platform::PreferencesStore *preferences = m_preferences;
    _savePendingEmailLink(address, kAttachFlow);
    std::exception_ptr failure;
    try {
        co_await auth->sendSignInLinkToEmail(address, m_emailLinkPage);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    // On failure the pending link is removed through the store copied before the await.
    if (preferences) {
        preferences->remove(QString::fromLatin1(kPendingEmailLinkKey));
        preferences->remove(QString::fromLatin1(kPendingEmailLinkFlowKey));
    }
    const QList<CodeMessage> byCode{
        {{QStringLiteral("invalid-email")}, QStringLiteral("That email address is invalid.")},
        {{QStringLiteral("too-many-requests")},
         QStringLiteral("Too many email links were requested. Please wait a moment and try again.")}};
    co_return authFailureMessage(describeAuthFailure(failure),
                                 QStringLiteral("Could not send the email link right now. Please try again."),
                                 byCode, QStringLiteral("Could not send the email link right now."));
}

// A blank configured review address matches nothing, so every address is refused.
bool AccountProvider::isAppReviewEmailAddress(const QString &email) const {
    const QString review = normalizedEmail(m_emailLinks.reviewAccountEmail);
    return !review.isEmpty() && normalizedEmail(email) == review;
}

// Signs in the configured review account with a password, then deletes the replaced anonymous
// account if it would otherwise be lost.
QCoro::Task<std::optional<QString>> AccountProvider::signInWithReviewEmailPassword(QString email,
                                                                                   QString password) {
    const QString address = normalizedEmail(email);
    const QString secret = password.trimmed();
    if (!isAppReviewEmailAddress(address))
        co_return QStringLiteral("That account must sign in with an email link.");
    if (secret.isEmpty())
        co_return QStringLiteral("Enter the review password.");
    const std::optional<QString> attached = attachedEmail();
    if (attached && attached->toLower() == address)
        co_return QStringLiteral("You are already signed in with that email.");

    platform::FirebaseAuth *auth = m_auth;
    const Context context(this);
    std::exception_ptr failure;
    try {
        // A missing service is thrown as a non-auth failure, so the person gets the general "Could
        // not sign in" text.
        if (!auth)
            throw std::runtime_error("no identity service");
        // The anonymous account given up for the review account goes only once the review
        // sign-in has worked: a mistyped password or a failure costs nothing.
        std::optional<platform::HeldFirebaseSession> previous;
        if (_currentAccountWillBeDeleted())
            previous = auth->holdCurrentSession();
        co_await auth->signInWithEmailAndPassword(address, secret);
        // If the object is gone after sign-in, the pending link is not cleared and the held
        // account is not deleted, but the call still reports success.
        if (isMounted(context)) {
            _clearPendingEmailLink();
            co_await _deleteReplacedAccount(previous);
        }
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    // Three codes share one message, so a wrong password and an unknown account read the same to
    // the person.
    const QList<CodeMessage> byCode{
        {{QStringLiteral("requires-recent-login")}, kDeletionNeedsRecentLogin},
        {{QStringLiteral("invalid-email")}, QStringLiteral("That email address is invalid.")},
        {{QStringLiteral("invalid-credential"), QStringLiteral("wrong-password"),
          QStringLiteral("user-not-found")},
         QStringLiteral("The review email or password is incorrect.")},
        {{QStringLiteral("user-disabled")}, QStringLiteral("That review account is disabled.")},
        {{QStringLiteral("operation-not-allowed")},
         QStringLiteral("Email/password sign-in is not enabled in Firebase Auth.")},
        {{QStringLiteral("too-many-requests")},
         QStringLiteral("Too many attempts. Please wait and try again.")}};
    co_return authFailureMessage(
        describeAuthFailure(failure),
        QStringLiteral("Could not sign in with that email right now. Please try again."), byCode,
        QStringLiteral("Could not sign in with that email right now."));
}

// The deferred notice

void AccountProvider::queueDeferredEmailNotice(const QString &message, const QString &title) {
    // A new notice overwrites any notice that is still stored; nothing is stored without a
    // preferences store.
    if (!m_preferences)
        return;
    m_preferences->setString(QString::fromLatin1(kDeferredNoticeTitleKey), title);
    m_preferences->setString(QString::fromLatin1(kDeferredNoticeMessageKey), message);
}

// Returns the notice only when both title and message are non-blank, and removes them then; a
// blank or half-stored notice stays in storage and yields nullopt.
std::optional<EmailLinkNotice> AccountProvider::consumeDeferredEmailNotice() {
    if (!m_preferences)
        return std::nullopt;
    const QString titleKey = QString::fromLatin1(kDeferredNoticeTitleKey);
    const QString messageKey = QString::fromLatin1(kDeferredNoticeMessageKey);
    const std::optional<QString> title = m_preferences->getString(titleKey);
    const std::optional<QString> message = m_preferences->getString(messageKey);
    if (!title || !message || title->trimmed().isEmpty() || message->trimmed().isEmpty())
        return std::nullopt;
    m_preferences->remove(titleKey);
    m_preferences->remove(messageKey);
    return EmailLinkNotice{*title, *message};
}

} // namespace zelvora
