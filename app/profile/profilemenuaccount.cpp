// The profile menu's account entries: attaching an e-mail, signing in with another e-mail (or
// the review account's password), disconnecting the e-mail and logging out.

#include "profile/profilemenu.h"

#include "core/platform_text_prompt.h"
#include "providers/accountprovider.h"

namespace zelvora {

namespace {

// Placeholder shown in the e-mail field of each account prompt in this file.
const QString kSampleEmail = QStringLiteral("name@example.com");

} // namespace

// Returns at once without dialogs or an account provider. An address that is already attached is
// only shown; otherwise the flow is a prompt, local validation, then sendAttachEmailLink, with a
// message for each outcome. isMounted(context) is checked after each await that can take time, so
// nothing more is shown once it reports false.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_attachEmail() {
    if (!m_deps.dialogs || !m_deps.accountProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    if (const auto attached = m_deps.accountProvider->attachedEmail()) {
        co_await dialogs->showMessage(QStringLiteral("Email Already Attached"), *attached);
        co_return;
    }
    PlatformTextPromptField field;
    field.key = QStringLiteral("email");
    field.placeholder = kSampleEmail;
    field.keyboardType = PlatformTextPromptKeyboardType::emailAddress;
    QList<PlatformTextPromptField> fields{field};
    // A dismissed prompt yields no value, which ends the flow without a message. The key "email"
    // must match field.key above to read the entry back.
    const auto values = co_await PlatformTextPrompt::show(dialogs, QStringLiteral("Send Link"),
                                                          std::move(fields), QStringLiteral("Attach Email"));
    if (!values || !isMounted(context))
        co_return;
    const QString address = values->value(QStringLiteral("email")).trimmed();
    if (!ProfileMenuRules::isValidEmail(address)) {
        co_await dialogs->showMessage(QStringLiteral("Invalid Email"),
                                      QStringLiteral("Enter a valid email address."));
        co_return;
    }
    // An empty result means the link was sent; a value is an error text that is shown unchanged.
    const auto error = co_await m_deps.accountProvider->sendAttachEmailLink(address);
    if (!isMounted(context))
        co_return;
    if (error) {
        co_await dialogs->showMessage(QStringLiteral("Email Link Error"), *error);
        co_return;
    }
    co_await dialogs->showMessage(QStringLiteral("Check Your Email"),
                                  QStringLiteral("We sent a sign-in link to ") + address +
                                      QStringLiteral(". Open it on this device to attach the email to this "
                                                     "account."));
}

// Warns first when accountWillBeLost holds (anonymous, no attached e-mail), since switching
// discards that account; a No or a dismissal stops before any prompt. Addresses that
// isAppReviewEmailAddress accepts sign in directly with a password; every other address goes
// through sendSwitchAccountEmailLink.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_switchAccount() {
    if (!m_deps.dialogs || !m_deps.accountProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    AccountProvider *accounts = m_deps.accountProvider;
    if (ProfileMenuRules::accountWillBeLost(account())) {
        const bool yes = co_await _askYesNo(
            QStringLiteral("Anonymous Account Will Be Deleted"),
            QStringLiteral(
                "You are only signed in anonymously. Switching to another email will permanently delete "
                "this anonymous account and its data."));
        if (!yes || !isMounted(context))
            co_return;
    }
    PlatformTextPromptField field;
    field.key = QStringLiteral("email");
    field.placeholder = kSampleEmail;
    field.keyboardType = PlatformTextPromptKeyboardType::emailAddress;
    QList<PlatformTextPromptField> fields{field};
    const auto values = co_await PlatformTextPrompt::show(
        dialogs, QStringLiteral("Continue"), std::move(fields), QStringLiteral("Sign In with Another Email"),
        QStringLiteral("This will sign you into a different account."));
    if (!values || !isMounted(context))
        co_return;
    const QString address = values->value(QStringLiteral("email")).trimmed();
    if (!ProfileMenuRules::isValidEmail(address)) {
        co_await dialogs->showMessage(QStringLiteral("Invalid Email"),
                                      QStringLiteral("Enter a valid email address."));
        co_return;
    }
    // This branch always ends with co_return, so the link path below runs only for other
    // addresses.
    if (accounts->isAppReviewEmailAddress(address)) {
        PlatformTextPromptField password;
        password.key = QStringLiteral("password");
        password.placeholder = QStringLiteral("Review password");
        password.keyboardType = PlatformTextPromptKeyboardType::text;
        password.obscureText = true;
        QList<PlatformTextPromptField> passwordFields{password};
        const QString message = QStringLiteral("Enter the review password for ") + address + u'.';
        const auto entered =
            co_await PlatformTextPrompt::show(dialogs, QStringLiteral("Sign In"), std::move(passwordFields),
                                              QStringLiteral("Review Password"), message);
        if (!entered || !isMounted(context))
            co_return;
        const QString secret = entered->value(QStringLiteral("password"));
        // An empty entry is refused before the provider is called; unlike the address, the
        // password is not trimmed.
        if (secret.isEmpty()) {
            co_await dialogs->showMessage(
                QStringLiteral("Password Required"),
                QStringLiteral("Enter the review password for this email address."));
            co_return;
        }
        const auto error = co_await accounts->signInWithReviewEmailPassword(address, secret);
        if (!isMounted(context))
            co_return;
        if (error) {
            co_await dialogs->showMessage(QStringLiteral("Sign-In Error"), *error);
            co_return;
        }
        // The success notice is queued with the account provider rather than shown here, and it is
        // queued before restart is called.
        accounts->queueDeferredEmailNotice(QStringLiteral("Signed in as ") + address + u'.',
                                           QStringLiteral("Sign In Successful"));
        // restart receives a reason string naming what triggered it; nothing after it runs in this
        // flow.
        restart(QStringLiteral("review email sign-in completed"));
        co_return;
    }
    const auto error = co_await accounts->sendSwitchAccountEmailLink(address);
    if (!isMounted(context))
        co_return;
    if (error) {
        co_await dialogs->showMessage(QStringLiteral("Sign-In Link Error"), *error);
        co_return;
    }
    // Reached only when sendSwitchAccountEmailLink returned no error.
    co_await dialogs->showMessage(
        QStringLiteral("Check Your Email"),
        QStringLiteral("Zelvora opened your browser to send a secure sign-in link to ") + address +
            QStringLiteral(". Open the link in that same browser on this device to "
                           "switch accounts."));
}

// With no attached address there is nothing to disconnect, and a message says so. The address is
// copied into a local before the awaits, so the final message names it whatever attachedEmail
// returns afterwards.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_disconnectEmail() {
    if (!m_deps.dialogs || !m_deps.accountProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    const auto attached = m_deps.accountProvider->attachedEmail();
    if (!attached) {
        co_await dialogs->showMessage(QStringLiteral("No Attached Email"),
                                      QStringLiteral("No attached email is currently connected."));
        co_return;
    }
    const QString address = *attached;
    const bool yes =
        co_await _askYesNo(QStringLiteral("Disconnect Email"),
                           QStringLiteral("Disconnect ") + address +
                               QStringLiteral("? If you sign out before attaching or switching to "
                                              "another email, you may lose access to this account."));
    if (!yes || !isMounted(context))
        co_return;
    const auto error = co_await m_deps.accountProvider->disconnectAttachedEmail();
    if (!isMounted(context))
        co_return;
    if (error) {
        co_await dialogs->showMessage(QStringLiteral("Disconnect Email Error"), *error);
        co_return;
    }
    co_await dialogs->showMessage(QStringLiteral("Email Disconnected"),
                                  address + QStringLiteral(" has been disconnected."));
    // changed makes QML re-read the properties bound to it. Mounting is checked again because
    // showMessage was awaited.
    if (isMounted(context))
        emit changed();
}

// The confirmation text comes from logOutMessage, so an anonymous account without an e-mail gets
// the warning that its data will be lost. Only a successful logOut leads to restart; on error, the
// error is shown and nothing else changes.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_logOut() {
    if (!m_deps.dialogs || !m_deps.accountProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    const bool yes =
        co_await _askYesNo(QStringLiteral("Log Out"), ProfileMenuRules::logOutMessage(account()));
    if (!yes || !isMounted(context))
        co_return;
    const auto error = co_await m_deps.accountProvider->logOut();
    if (!isMounted(context))
        co_return;
    if (error) {
        co_await dialogs->showMessage(QStringLiteral("Log Out Error"), *error);
        co_return;
    }
    restart(QStringLiteral("user logged out"));
}

} // namespace zelvora
