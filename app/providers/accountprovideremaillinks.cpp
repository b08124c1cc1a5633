// AccountProvider's half that completes the links arriving at the app: the Windows page's
// hand-back of a switched account and the e-mail sign-in links (switch or attach), each
// processed once per device.

#include "providers/accountprovider.h"

#include "core/applog.h"
#include "preferencesstore.h"
#include "providers/accountflows.h"

#include <QPointer>
#include <QUrlQuery>

namespace zelvora {

namespace {

// Returned when this device holds no pending address for the link: by completeEmailLink when the
// stored address is empty, and by the hand-back path when the stored flow is not a switch or has
// no address.
const QString kOtherDevice =
    QStringLiteral("This link was opened on a different device. Request a new link from this device.");
// Used by the hand-back path in two cases: the link's "email" parameter differs from the pending
// address, or the account signed in by the token has a different e-mail.
const QString kDifferentEmail = QStringLiteral(
    "This sign-in link was opened for a different email address. Request a new link from this device.");
// Shared by both switch paths: invalid or expired action codes on the e-mail-link path, and
// rejected custom tokens or credentials on the hand-back path.
const QString kInvalidSignInLink =
    QStringLiteral("This sign-in link is invalid or expired. Request a new one and try again.");

// requiresRestart defaults to false; in this file only switchSuccess sets it, because only a
// completed switch changes the signed-in account.
EmailLinkCompletionOutcome emailLinkOutcome(EmailLinkCompletionState state, EmailLinkAction action,
                                            QString message, bool requiresRestart = false) {
    return EmailLinkCompletionOutcome{state, std::move(message), action, requiresRestart};
}

EmailLinkCompletionOutcome switchFailure(QString message) {
    return emailLinkOutcome(EmailLinkCompletionState::failure, EmailLinkAction::switchAccount,
                            std::move(message));
}

EmailLinkCompletionOutcome switchSuccess(const QString &email, bool deletedAnonymous) {
    QString message = QStringLiteral("Signed in as ") + email + QLatin1Char('.');
    if (deletedAnonymous)
        message += QStringLiteral(" Your anonymous account was deleted.");
    return emailLinkOutcome(EmailLinkCompletionState::success, EmailLinkAction::switchAccount, message, true);
}

/// The failure outcome of an account switch: `byCode` with the codes every way shares.
EmailLinkCompletionOutcome switchFailureFor(const AuthFailure &f, QList<CodeMessage> byCode) {
    // byCode is taken by value, so adding requires-recent-login at the front and user-disabled at
    // the back leaves the caller's list untouched, and both switch paths share these two codes.
    byCode.prepend({{QStringLiteral("requires-recent-login")}, kDeletionNeedsRecentLogin});
    byCode.append({{QStringLiteral("user-disabled")}, QStringLiteral("This account has been disabled.")});
    return switchFailure(
        authFailureMessage(f, QStringLiteral("Could not switch accounts right now. Please try again."),
                           byCode, QStringLiteral("Could not switch accounts right now.")));
}

// Values come back fully decoded (for example, "%40" becomes "@"), and a missing key gives an
// empty string.
QString queryValue(const QUrl &link, const QString &key) {
    return QUrlQuery(link).queryItemValue(key, QUrl::FullyDecoded);
}

// Only the link's scheme and host are lowercased, so `host` must already be lowercase.
bool isAppLink(const QUrl &link, QLatin1String host) {
    return link.scheme().toLower() == QLatin1String("zelvora") && link.host().toLower() == host;
}

} // namespace

QUrl AccountProvider::_normalizeEmailAttachLinkUri(const QUrl &link) const {
    if (isAppLink(link, QLatin1String("email-link"))) {
        QUrl page = m_emailLinkPage;
        if (link.hasQuery())
            page.setQuery(link.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return page;
    }
    // A nested "link" value is used only when it parses strictly and has a scheme. A relative or
    // malformed value leaves the link unchanged.
    const QString nested = queryValue(link, QStringLiteral("link"));
    if (!nested.isEmpty()) {
        const QUrl inner(nested, QUrl::StrictMode);
        if (inner.isValid() && !inner.scheme().isEmpty())
            return inner;
    }
    return link;
}

// The oobCode is trimmed before use. Two links with the same code but other parameters that differ
// give the same key, so they count as one link.
QString AccountProvider::_emailLinkConsumptionKey(const QUrl &link) {
    const QString oobCode = queryValue(link, QStringLiteral("oobCode")).trimmed();
    if (!oobCode.isEmpty())
        return QStringLiteral("oobCode:") + oobCode;
    return link.toString(QUrl::FullyEncoded);
}

// Without a preferences store no link ever counts as consumed, and _markEmailLinkConsumed records
// nothing.
bool AccountProvider::_hasConsumedEmailLink(const QString &key) const {
    if (!m_preferences)
        return false;
    return m_preferences->getStringList(QString::fromLatin1(kConsumedEmailLinksKey))
        .value_or(QStringList())
        .contains(key);
}

void AccountProvider::_markEmailLinkConsumed(const QString &key) {
    if (!m_preferences)
        return;
    const QString listKey = QString::fromLatin1(kConsumedEmailLinksKey);
    QStringList keys = m_preferences->getStringList(listKey).value_or(QStringList());
    // A key that is already present is not appended again, so it keeps its old place and can be
    // trimmed away as if it were old.
    if (!keys.contains(key))
        keys.append(key);
    // Only the newest 20 are kept: with 21 entries, mid(1) drops the oldest.
    if (keys.size() > kMaxConsumedEmailLinks)
        keys = keys.mid(keys.size() - kMaxConsumedEmailLinks);
    m_preferences->setStringList(listKey, keys);
}

QCoro::Task<EmailLinkCompletionOutcome> AccountProvider::completeEmailLink(QUrl link) {
    const Context context(this);
    // The hand-back is tried first. Any outcome other than notEmailLink ends here, and so does a
    // provider that is no longer mounted after the wait.
    EmailLinkCompletionOutcome handBack = co_await _completeWindowsEmailLinkSwitch(link);
    if (handBack.state != EmailLinkCompletionState::notEmailLink || !isMounted(context))
        co_return handBack;

    const QUrl normalized = _normalizeEmailAttachLinkUri(link);
    const QString text = normalized.toString(QUrl::FullyEncoded);
    // The identity service checks the normalized text, not the raw link. The default outcome means
    // notEmailLink.
    if (!m_auth || !m_auth->isSignInWithEmailLink(text))
        co_return EmailLinkCompletionOutcome{};
    const QString key = _emailLinkConsumptionKey(normalized);
    if (_hasConsumedEmailLink(key))
        co_return EmailLinkCompletionOutcome{}; // a repeated link is ignored silently

    const QString flow = _pendingEmailLinkFlow();
    const QString email = _pendingEmailLinkAddress();
    // Without a pending address the link can't be completed here. It is still marked consumed so
    // that opening it again is ignored, and the failure is reported as an attach action whatever
    // the link was for.
    if (email.isEmpty()) {
        _clearPendingEmailLink();
        _markEmailLinkConsumed(key);
        co_return emailLinkOutcome(EmailLinkCompletionState::failure, EmailLinkAction::attachEmail,
                                   kOtherDevice);
    }
    EmailLinkCompletionOutcome outcome;
    // Any flow other than kSwitchFlow, including an empty one, is treated as an attach.
    if (flow == kSwitchFlow)
        outcome = co_await _completeSwitchAccountEmailLink(text, email);
    else
        outcome = co_await _completeAttachEmailLink(text, email);
    // Recorded whatever the outcome: a link is tried once.
    if (isMounted(context))
        _markEmailLinkConsumed(key);
    co_return outcome;
}

QCoro::Task<EmailLinkCompletionOutcome> AccountProvider::_completeSwitchAccountEmailLink(QString link,
                                                                                         QString email) {
    const Context context(this);
    platform::FirebaseAuth *auth = m_auth;
    // The account being given up stays until the new sign-in has worked.
    std::optional<platform::HeldFirebaseSession> previous;
    // A session is held only when the current anonymous account would be lost. Otherwise
    // _deleteReplacedAccount receives none.
    if (_currentAccountWillBeDeleted())
        previous = auth->holdCurrentSession();
    std::exception_ptr failure;
    try {
        co_await auth->signInWithEmailLink(email, link);
        // The pending record is cleared only after the sign-in has worked. On failure it stays,
        // although the caller still marks the link as consumed.
        if (isMounted(context))
            _clearPendingEmailLink();
        bool deleted = false;
        if (isMounted(context))
            deleted = co_await _deleteReplacedAccount(previous);
        co_return switchSuccess(email, deleted);
    } catch (...) {
        failure = std::current_exception();
    }
    // Codes not listed here fall through to the two shared codes in switchFailureFor and then to
    // its default text.
    const QList<CodeMessage> byCode{
        {{QStringLiteral("invalid-email")}, QStringLiteral("That email address is invalid.")},
        {{QStringLiteral("invalid-action-code"), QStringLiteral("expired-action-code")}, kInvalidSignInLink}};
    co_return switchFailureFor(describeAuthFailure(failure), byCode);
}

QCoro::Task<EmailLinkCompletionOutcome> AccountProvider::_completeAttachEmailLink(QString link,
                                                                                  QString email) {
    const Context context(this);
    using State = EmailLinkCompletionState;
    constexpr EmailLinkAction attach = EmailLinkAction::attachEmail;
    platform::FirebaseAuth *auth = m_auth;
    // Attaching needs a signed-in account to link the e-mail to.
    if (!auth || !auth->currentUser())
        co_return emailLinkOutcome(
            State::failure, attach,
            QStringLiteral("No Firebase session found. Open Zelvora and request a new link."));
    // An account that already has an e-mail reports success without linking again, so the UI does
    // not show it as an error.
    if (const std::optional<QString> attached = attachedEmail())
        co_return emailLinkOutcome(State::success, attach,
                                   QStringLiteral("This account is already attached to ") + *attached +
                                       QLatin1Char('.'));
    std::exception_ptr failure;
    try {
        co_await auth->linkWithEmailLink(email, link);
        // reload refreshes the current account after linking. A failure in either call goes to the
        // catch below.
        co_await auth->reload();
        if (isMounted(context))
            _clearPendingEmailLink();
        co_return emailLinkOutcome(State::success, attach,
                                   QStringLiteral("Email attached successfully: ") + email);
    } catch (...) {
        failure = std::current_exception();
    }
    const AuthFailure f = describeAuthFailure(failure);
    // Errors that do not come from the identity service get a generic retry text. Only auth errors
    // are mapped by code.
    if (!f.isAuthError)
        co_return emailLinkOutcome(
            State::failure, attach,
            QStringLiteral("Could not complete email linking right now. Please try again."));
    // An e-mail provider that is already linked counts as success, not as a failure.
    if (f.code == QLatin1String("provider-already-linked"))
        co_return emailLinkOutcome(
            State::success, attach,
            QStringLiteral("An email sign-in provider is already linked to this account."));
    if (f.code == QLatin1String("credential-already-in-use") ||
        f.code == QLatin1String("email-already-in-use"))
        co_return emailLinkOutcome(State::failure, attach,
                                   QStringLiteral("That email is already linked to another account."));
    if (f.code == QLatin1String("invalid-action-code") || f.code == QLatin1String("expired-action-code"))
        co_return emailLinkOutcome(
            State::failure, attach,
            QStringLiteral("This email link is invalid or expired. Request a new one and try again."));
    // For an unmapped auth code, the service's own message is shown, or a generic text when it is
    // empty.
    co_return emailLinkOutcome(State::failure, attach,
                               f.message.isEmpty() ? QStringLiteral("Could not complete email linking.")
                                                   : f.message);
}

QCoro::Task<EmailLinkCompletionOutcome> AccountProvider::_completeWindowsEmailLinkSwitch(QUrl link) {
    if (!isAppLink(link, QLatin1String("email-link-complete")))
        co_return EmailLinkCompletionOutcome{};
    if (normalizedEmail(queryValue(link, kFlowParameter)) != kSwitchFlow)
        co_return switchFailure(QStringLiteral("This Windows email-link action is not supported."));
    const QString token = queryValue(link, QStringLiteral("token")).trimmed();
    if (token.isEmpty())
        co_return switchFailure(QStringLiteral(
            "This sign-in link is missing its completion token. Request a new link and try again."));
    const QString pending = _pendingEmailLinkAddress();
    // A hand-back with no matching switch request on this device clears whatever is pending and
    // fails.
    if (_pendingEmailLinkFlow() != kSwitchFlow || pending.isEmpty()) {
        _clearPendingEmailLink();
        co_return switchFailure(kOtherDevice);
    }
    const QString handedBack = normalizedEmail(queryValue(link, QStringLiteral("email")));
    // A mismatched "email" parameter does not clear the pending record, so the real hand-back can
    // still arrive.
    if (handedBack.isEmpty() || handedBack != pending)
        co_return switchFailure(kDifferentEmail);

    platform::FirebaseAuth *auth = m_auth;
    const Context context(this);
    std::exception_ptr failure;
    try {
        if (!auth)
            throw std::runtime_error("no identity service");
        // The current account stays until the new sign-in has worked and is the right one.
        const std::optional<platform::HeldFirebaseSession> previous = auth->holdCurrentSession();
        // This is computed before signing in; afterwards the current account is the new one.
        const bool deleteCurrent = _currentAccountWillBeDeleted();
        const platform::FirebaseUser user = co_await auth->signInWithCustomToken(token);
        // Any program can open a zelvora:// link, so the account behind the token must be the
        // one this device asked for; anything else is undone at once.
        const std::optional<QString> signedInAs = attachedEmailForUser(user);
        // The signed-in e-mail is lowercased before it is compared with the pending address. An
        // account with no e-mail also counts as a mismatch.
        if (!signedInAs || signedInAs->toLower() != pending) {
            if (previous)
                co_await auth->resumeSession(*previous);
            else
                co_await auth->signOut();
            co_return switchFailure(kDifferentEmail);
        }
        if (isMounted(context))
            _clearPendingEmailLink();
        bool deleted = false;
        // The replaced account is deleted only when it was the anonymous one that would have been
        // lost.
        if (deleteCurrent && isMounted(context))
            deleted = co_await _deleteReplacedAccount(previous);
        co_return switchSuccess(pending, deleted);
    } catch (...) {
        failure = std::current_exception();
    }
    // Token rejections share the invalid-link text. A missing identity service ends up as a
    // non-auth failure.
    const QList<CodeMessage> byCode{
        {{QStringLiteral("invalid-custom-token"), QStringLiteral("custom-token-mismatch"),
          QStringLiteral("invalid-credential")},
         kInvalidSignInLink}};
    co_return switchFailureFor(describeAuthFailure(failure), byCode);
}

} // namespace zelvora
