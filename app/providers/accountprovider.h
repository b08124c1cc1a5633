#pragma once
// The identity account behind the signed-in person: its attached e-mail, the e-mail sign-in
// link flows, the review account's password sign-in, log out, and the notice shown once after a
// restart.

#include "core/uiservices.h"
#include "firebaseauth.h"
#include "providers/emaillinkcompletion.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace zelvora::platform {
class PreferencesStore;
}

namespace zelvora {

class ServerAuthKeyProvider;
class UserProvider;

/// A message to show once after the UI tree restarts; both texts non-empty.
struct EmailLinkNotice {
    QString title;
    QString message;
    bool operator==(const EmailLinkNotice &) const = default;
};

/// Deployment settings of the e-mail sign-in flows.
struct EmailLinkSettings {
    /// The web site's origin; the two e-mail link pages live under it.
    QUrl webSite;
    /// The app-review account's address (signs in with a password instead of a link).
    QString reviewAccountEmail;
    /// Opens the web page that starts a switch-account sign-in.
    ExternalOpener *opener = nullptr;
};

/// Runs every operation on the identity account of the signed-in person: reads its attached
/// e-mail, reloads it, disconnects the e-mail, switches to another account by an e-mail link
/// (or, for the review address, by password), completes the links that come back, and logs
/// out. Every failure comes back as a text (or an outcome) to show; nothing throws. One per UI
/// tree, next to the UserProvider whose server user it clears on log out.
class AccountProvider : public QObject, public EmailLinkCompleter {
    Q_OBJECT
public:
    static constexpr auto kDeferredNoticeTitleKey = "zelvora_deferred_email_notice_title";
    static constexpr auto kDeferredNoticeMessageKey = "zelvora_deferred_email_notice_message";
    static constexpr auto kPendingEmailLinkKey = "zelvora_pending_email_link";
    static constexpr auto kPendingEmailLinkFlowKey = "zelvora_pending_email_link_flow";
    static constexpr auto kConsumedEmailLinksKey = "zelvora_consumed_email_links";
    /// How many consumed e-mail links are remembered (the newest).
    static constexpr int kMaxConsumedEmailLinks = 20;

    /// `userProvider` loses its user on log out; `authKeyProvider` its key.
    AccountProvider(UserProvider *userProvider, platform::FirebaseAuth *auth,
                    platform::PreferencesStore *preferences, ServerAuthKeyProvider *authKeyProvider,
                    QObject *parent = nullptr);

    // The identity account.
    std::optional<QString> attachedEmail() const;
    bool hasAttachedEmail() const { return attachedEmail().has_value(); }
    /// The first "password" provider's non-blank e-mail, else the account's own, trimmed; else none.
    static std::optional<QString> attachedEmailForUser(const std::optional<platform::FirebaseUser> &user);
    static bool isEmailProviderLinked(const platform::FirebaseUser &user);
    /// Reloads the given (or current) account and returns the current one afterwards; none when
    /// there is none or the account is gone ("user-not-found"/"user-disabled" sign out).
    QCoro::Task<std::optional<platform::FirebaseUser>>
    refreshFirebaseUser(std::optional<platform::FirebaseUser> user = std::nullopt);
    /// Unlinks the e-mail provider; none on success, else a text to show.
    QCoro::Task<std::optional<QString>> disconnectAttachedEmail();
    /// Signs out (deleting an anonymous account without e-mail first) and forgets the local
    /// session and the server user; none on success, else a text to show. The caller restarts
    /// the tree.
    QCoro::Task<std::optional<QString>> logOut();

    // E-mail sign-in flows.
    void setEmailLinkSettings(EmailLinkSettings settings);
    /// Opens the web page that e-mails a sign-in link for `email`; none when the browser was
    /// opened, else a text to show. The page hands the signed-in account back through
    /// zelvora://email-link-complete.
    QCoro::Task<std::optional<QString>> sendSwitchAccountEmailLink(QString email);
    /// Attach links are not sent on this platform: always a text to show.
    QCoro::Task<std::optional<QString>> sendAttachEmailLink(QString email);
    bool isAppReviewEmailAddress(const QString &email) const;
    /// None on success, else a text to show.
    QCoro::Task<std::optional<QString>> signInWithReviewEmailPassword(QString email, QString password);
    /// Completes a hand-back link or an e-mail sign-in link; notEmailLink for any other link and
    /// for a sign-in link already processed on this device.
    QCoro::Task<EmailLinkCompletionOutcome> completeEmailLink(QUrl link) override;

    // The deferred notice.
    void queueDeferredEmailNotice(const QString &message, const QString &title);
    /// The stored notice (then removed), or none when either text is missing or blank.
    std::optional<EmailLinkNotice> consumeDeferredEmailNotice();

private:
    QCoro::Task<std::optional<QString>> _startWindowsSwitchAccountEmailLink(QString email);
    QUrl _buildWindowsEmailLinkStartUri(const QString &email) const;
    void _savePendingEmailLink(const QString &email, const QString &flow);
    void _clearPendingEmailLink();
    QString _pendingEmailLinkFlow() const;
    QString _pendingEmailLinkAddress() const;
    /// The anonymous-account rule: the current account is anonymous, has no attached e-mail and
    /// would be lost by signing in to another one.
    bool _currentAccountWillBeDeleted() const;
    /// Deletes the anonymous account that a switch gave up, once the new sign-in has worked;
    /// true when it is gone (a failure is logged and leaves the new sign-in standing).
    QCoro::Task<bool> _deleteReplacedAccount(std::optional<platform::HeldFirebaseSession> previous);

    // Completing links (accountprovideremaillinks.cpp).
    /// A zelvora://email-link link becomes the web site's e-mail link page with the same query;
    /// a link that wraps another in its "link" parameter becomes that one; else unchanged.
    QUrl _normalizeEmailAttachLinkUri(const QUrl &link) const;
    /// "oobCode:<code>" when the link has one, else the link's full text.
    static QString _emailLinkConsumptionKey(const QUrl &link);
    bool _hasConsumedEmailLink(const QString &key) const;
    void _markEmailLinkConsumed(const QString &key);
    QCoro::Task<EmailLinkCompletionOutcome> _completeWindowsEmailLinkSwitch(QUrl link);
    QCoro::Task<EmailLinkCompletionOutcome> _completeSwitchAccountEmailLink(QString link, QString email);
    QCoro::Task<EmailLinkCompletionOutcome> _completeAttachEmailLink(QString link, QString email);

    QPointer<UserProvider> m_userProvider;
    platform::FirebaseAuth *m_auth;
    platform::PreferencesStore *m_preferences;
    ServerAuthKeyProvider *m_authKeyProvider;
    EmailLinkSettings m_emailLinks;
    QUrl m_emailLinkPage;
    QUrl m_windowsEmailLinkPage;
};

} // namespace zelvora
