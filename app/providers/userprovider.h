#pragma once
// The signed-in person's account state and the account operations.

#include "client.h"
#include "emaillinkcompletion.h"
#include "firebaseauth.h"
#include "phoenixprovider.h"
#include "providercall.h"
#include "uiservices.h"
#include "userrefreshtarget.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora::platform {
class PreferencesStore;
}

namespace zelvora {

class ServerAuthKeyProvider;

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

/// Holds the server's record of the signed-in user, the user's sounds and whether voice cues
/// can be played, and runs every account operation: profile and sound changes, Discord, the
/// identity account (attached e-mail, reload, log out) and the deferred notice. Operations
/// started by the user report failures by alert: a refusal by the server as "Operation not
/// allowed", anything else as "Connection error", which restarts the UI tree once acknowledged.
class UserProvider : public QObject, public UserRefreshTarget, public EmailLinkCompleter {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(QString fullName READ fullName NOTIFY userChanged)
    Q_PROPERTY(QString picture READ picture NOTIFY userChanged)
    Q_PROPERTY(
        bool voiceCuePlaybackEnabled READ voiceCuePlaybackEnabled NOTIFY voiceCuePlaybackEnabledChanged)
    Q_PROPERTY(int userSoundCount READ userSoundCount NOTIFY userSoundsChanged)
public:
    static constexpr auto kDeferredNoticeTitleKey = "zelvora_deferred_email_notice_title";
    static constexpr auto kDeferredNoticeMessageKey = "zelvora_deferred_email_notice_message";
    static constexpr auto kPendingEmailLinkKey = "zelvora_pending_email_link";
    static constexpr auto kPendingEmailLinkFlowKey = "zelvora_pending_email_link_flow";
    static constexpr auto kConsumedEmailLinksKey = "zelvora_consumed_email_links";
    /// How many consumed e-mail links are remembered (the newest).
    static constexpr int kMaxConsumedEmailLinks = 20;

    UserProvider(Client *client, PhoenixProvider *phoenixProvider, Dialogs *dialogs,
                 platform::FirebaseAuth *auth, platform::PreferencesStore *preferences,
                 ServerAuthKeyProvider *authKeyProvider, QObject *parent = nullptr);

    const std::optional<User> &user() const { return m_user; }
    /// Written by start-up with the user of the server session.
    void setUser(std::optional<User> user);
    bool hasUser() const { return m_user.has_value(); }
    QString fullName() const { return m_user ? m_user->fullName.value_or(QString()) : QString(); }
    QString picture() const { return m_user ? m_user->picture.value_or(QString()) : QString(); }
    bool voiceCuePlaybackEnabled() const { return m_voiceCuePlaybackEnabled; }
    /// A copy of the stored list; later operations never change a list already handed out.
    QList<UserSound> userSounds() const { return m_userSounds; }
    int userSoundCount() const { return int(m_userSounds.size()); }

    // Loading.
    /// Loads the user, then the voice-cue flag and the sounds (those two fall back to false and
    /// empty); false only when the user could not be loaded. Shows nothing.
    QCoro::Task<bool> getUser() override;
    /// Reloads the sounds; on failure alerts and returns the stored list.
    QCoro::Task<QList<UserSound>> loadUserSounds(Context context);

    // Profile changes; each replaces the user with the server's answer.
    QCoro::Task<void> changeUserFullName(Context context, QString newFullName);
    QCoro::Task<void> changeUserPicture(Context context, QString imageUrl);
    /// A null address clears the intro/outro. True on success.
    QCoro::Task<bool> changeIntroSoundUrl(Context context, std::optional<QString> audioUrl);
    QCoro::Task<bool> changeOutroSoundUrl(Context context, std::optional<QString> audioUrl);

    // Sounds.
    QCoro::Task<std::optional<UserSound>>
    createUserSound(Context context, QString audioUrl, Duration duration, qint64 fileSizeBytes, QString name);
    QCoro::Task<std::optional<UserSound>> renameUserSound(Context context, QString name, qint64 userSoundId);
    /// Does not delete the uploaded audio file.
    QCoro::Task<bool> deleteUserSound(Context context, qint64 userSoundId);

    // Discord.
    /// Failures reach the caller.
    QCoro::Task<DiscordLinkStart> startDiscordLinkFlow();
    QCoro::Task<bool> disconnectDiscordAccount(Context context);
    /// Failures reach the caller.
    QCoro::Task<DiscordGateStatus> getDiscordGateStatus();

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
    /// session; none on success, else a text to show. The caller restarts the tree.
    QCoro::Task<std::optional<QString>> logOut();

    // E-mail sign-in flows. Every failure comes back as a text (or outcome) to show; nothing throws.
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

    QUrl _buildWindowsEmailLinkStartUri(const QString &email) const;
    /// A zelvora://email-link link becomes the web site's e-mail link page with the same query;
    /// a link that wraps another in its "link" parameter becomes that one; else unchanged.
    QUrl _normalizeEmailAttachLinkUri(const QUrl &link) const;
    /// "oobCode:<code>" when the link has one, else the link's full text.
    static QString _emailLinkConsumptionKey(const QUrl &link);
    bool _hasConsumedEmailLink(const QString &key) const;
    void _markEmailLinkConsumed(const QString &key);

    // The deferred notice.
    void queueDeferredEmailNotice(const QString &message, const QString &title);
    /// The stored notice (then removed), or none when either text is missing or blank.
    std::optional<EmailLinkNotice> consumeDeferredEmailNotice();

    // Alerts.
    /// "Connection error" with `errorText`; OK restarts the tree.
    void showConnectionError(Context context, const QString &errorText);
    void showOperationNotAllowedError(Context context, const OperationNotAllowedException &exception);

signals:
    void userChanged();
    void userSoundsChanged();
    void voiceCuePlaybackEnabledChanged();

private:
    QCoro::Task<bool> _loadVoiceCuePlaybackEnabled();
    QCoro::Task<QList<UserSound>> _loadUserSounds();
    // `call` is a named closure at every caller, never a lambda inside the co_await expression
    // (GCC 12 destroys such a temporary twice).
    /// Replaces the user with the answer of `call`; its failure is shown.
    QCoro::Task<bool> _changeUser(Context context, QCoro::Task<User> call);
    void _setUserSounds(QList<UserSound> sounds);
    void _setVoiceCuePlaybackEnabled(bool value);
    QCoro::Task<std::optional<QString>> _startWindowsSwitchAccountEmailLink(QString email);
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
    QCoro::Task<EmailLinkCompletionOutcome> _completeWindowsEmailLinkSwitch(QUrl link);
    QCoro::Task<EmailLinkCompletionOutcome> _completeSwitchAccountEmailLink(QString link, QString email);
    QCoro::Task<EmailLinkCompletionOutcome> _completeAttachEmailLink(QString link, QString email);

    Client *m_client;
    QPointer<PhoenixProvider> m_phoenixProvider;
    Dialogs *m_dialogs;
    platform::FirebaseAuth *m_auth;
    platform::PreferencesStore *m_preferences;
    ServerAuthKeyProvider *m_authKeyProvider;
    FailureAlerts m_failureAlerts;
    std::optional<User> m_user;
    QList<UserSound> m_userSounds;
    bool m_voiceCuePlaybackEnabled = false;
    EmailLinkSettings m_emailLinks;
    QUrl m_emailLinkPage;
    QUrl m_windowsEmailLinkPage;
};

} // namespace zelvora
