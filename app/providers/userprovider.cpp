#include "userprovider.h"

#include "applog.h"
#include "firebaseauthexception.h"
#include "preferencesstore.h"
#include "providercall.h"
#include "server_auth_key_provider.h"

#include <QUrlQuery>

#include <algorithm>

namespace zelvora {

namespace {
const QString kConnectionReason = QStringLiteral("user provider connection error acknowledged: ");
const QString kPasswordProvider = QStringLiteral("password");

/// Code and message of a failed identity operation, or none for any other kind of failure.
struct AuthFailure {
    bool isAuthError = false;
    QString code;
    QString message;
    QString text;
};

const QString kFlowParameter = QStringLiteral("flow");
const QString kSwitchFlow = QStringLiteral("switch");
const QString kAttachFlow = QStringLiteral("attach");
const QString kOtherDevice =
    QStringLiteral("This link was opened on a different device. Request a new link from this device.");
const QString kDifferentEmail = QStringLiteral(
    "This sign-in link was opened for a different email address. Request a new link from this device.");
const QString kDeletionNeedsRecentLogin =
    QStringLiteral("Could not delete the current anonymous account. Please restart Zelvora and try again.");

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

/// The message for identity error codes.
struct CodeMessage {
    QStringList codes;
    QString message;
};

/// What the user reads about a failed identity operation: `notAuth` for a failure that is no
/// identity error, the message of its code, else the service's own message or `fallback`.
QString failureMessage(const AuthFailure &f, const QString &notAuth, const QList<CodeMessage> &byCode,
                       const QString &fallback) {
    if (!f.isAuthError)
        return notAuth;
    for (const CodeMessage &entry : byCode) {
        if (entry.codes.contains(f.code))
            return entry.message;
    }
    return f.message.isEmpty() ? fallback : f.message;
}

const QString kInvalidSignInLink =
    QStringLiteral("This sign-in link is invalid or expired. Request a new one and try again.");

/// The failure outcome of an account switch: `byCode` with the codes every way shares.
EmailLinkCompletionOutcome switchFailureFor(const AuthFailure &f, QList<CodeMessage> byCode) {
    byCode.prepend({{QStringLiteral("requires-recent-login")}, kDeletionNeedsRecentLogin});
    byCode.append({{QStringLiteral("user-disabled")}, QStringLiteral("This account has been disabled.")});
    return switchFailure(
        failureMessage(f, QStringLiteral("Could not switch accounts right now. Please try again."), byCode,
                       QStringLiteral("Could not switch accounts right now.")));
}

QString queryValue(const QUrl &link, const QString &key) {
    return QUrlQuery(link).queryItemValue(key, QUrl::FullyDecoded);
}

bool isAppLink(const QUrl &link, QLatin1String host) {
    return link.scheme().toLower() == QLatin1String("zelvora") && link.host().toLower() == host;
}

QString normalizedEmail(const QString &email) {
    return email.trimmed().toLower();
}

AuthFailure describe(std::exception_ptr failure) {
    AuthFailure result;
    try {
        std::rethrow_exception(failure);
    } catch (const platform::FirebaseAuthException &e) {
        result.isAuthError = true;
        result.code = e.code();
        result.message = e.message();
        result.text = e.code();
    } catch (...) {
        result.text = currentErrorText();
    }
    return result;
}
} // namespace

UserProvider::UserProvider(Client *client, PhoenixProvider *phoenixProvider, Dialogs *dialogs,
                           platform::FirebaseAuth *auth, platform::PreferencesStore *preferences,
                           ServerAuthKeyProvider *authKeyProvider, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_phoenixProvider(phoenixProvider)
    , m_dialogs(dialogs)
    , m_auth(auth)
    , m_preferences(preferences)
    , m_authKeyProvider(authKeyProvider)
    , m_failureAlerts{dialogs, phoenixProvider, kConnectionReason} {}

void UserProvider::setUser(std::optional<User> user) {
    m_user = std::move(user);
    emit userChanged();
}

void UserProvider::_setUserSounds(QList<UserSound> sounds) {
    m_userSounds = std::move(sounds);
    emit userSoundsChanged();
}

void UserProvider::_setVoiceCuePlaybackEnabled(bool value) {
    if (m_voiceCuePlaybackEnabled == value)
        return;
    m_voiceCuePlaybackEnabled = value;
    emit voiceCuePlaybackEnabledChanged();
}

void UserProvider::showConnectionError(Context context, const QString &errorText) {
    ProviderAlerts::showConnectionError(m_dialogs, std::move(context), m_phoenixProvider, errorText,
                                        kConnectionReason);
}

void UserProvider::showOperationNotAllowedError(Context context,
                                                const OperationNotAllowedException &exception) {
    ProviderAlerts::showOperationNotAllowed(m_dialogs, std::move(context), exception);
}

// Loading

QCoro::Task<bool> UserProvider::getUser() {
    appLog(QStringLiteral("(3) Fetching current user..."));
    QPointer<UserProvider> self(this);
    try {
        User user = co_await m_client->user.getCurrentUser();
        if (!self)
            co_return false;
        setUser(std::move(user));
    } catch (...) {
        appLog(QStringLiteral("(3e) Current user load failed: ") + currentErrorText());
        co_return false;
    }
    const bool enabled = co_await _loadVoiceCuePlaybackEnabled();
    if (!self)
        co_return false;
    _setVoiceCuePlaybackEnabled(enabled);
    QList<UserSound> sounds = co_await _loadUserSounds();
    if (!self)
        co_return false;
    _setUserSounds(std::move(sounds));
    co_return true;
}

QCoro::Task<bool> UserProvider::_loadVoiceCuePlaybackEnabled() {
    try {
        co_return co_await m_client->user.isVoiceCuePlaybackEnabled();
    } catch (...) {
        appLog(QStringLiteral("(3e) Voice cue playback availability check failed: ") + currentErrorText());
        co_return false;
    }
}

QCoro::Task<QList<UserSound>> UserProvider::_loadUserSounds() {
    try {
        co_return co_await m_client->user.listUserSounds();
    } catch (...) {
        appLog(QStringLiteral("(3e) User sounds load failed: ") + currentErrorText());
        co_return QList<UserSound>();
    }
}

QCoro::Task<QList<UserSound>> UserProvider::loadUserSounds(Context context) {
    CallResult<QList<UserSound>> result =
        co_await callShowingFailure(this, context, &m_failureAlerts, m_client->user.listUserSounds());
    if (result.ownerGone)
        co_return result.value.value_or(QList<UserSound>());
    if (result)
        _setUserSounds(std::move(*result.value));
    co_return userSounds();
}

// Profile changes

QCoro::Task<bool> UserProvider::_changeUser(Context context, QCoro::Task<User> call) {
    CallResult<User> result = co_await callShowingFailure(this, context, &m_failureAlerts, std::move(call));
    if (!result)
        co_return false;
    setUser(std::move(*result.value));
    co_return true;
}

QCoro::Task<void> UserProvider::changeUserFullName(Context context, QString newFullName) {
    appLog(QStringLiteral("Changing user full name..."));
    co_await _changeUser(context, m_client->user.changeUserFullName(newFullName));
}

QCoro::Task<void> UserProvider::changeUserPicture(Context context, QString imageUrl) {
    appLog(QStringLiteral("Changing user picture..."));
    co_await _changeUser(context, m_client->user.changeUserPicture(imageUrl));
}

QCoro::Task<bool> UserProvider::changeIntroSoundUrl(Context context, std::optional<QString> audioUrl) {
    appLog(QStringLiteral("Changing intro sound URL..."));
    co_return co_await _changeUser(context, m_client->user.changeIntroSoundUrl(audioUrl));
}

QCoro::Task<bool> UserProvider::changeOutroSoundUrl(Context context, std::optional<QString> audioUrl) {
    appLog(QStringLiteral("Changing outro sound URL..."));
    co_return co_await _changeUser(context, m_client->user.changeOutroSoundUrl(audioUrl));
}

// Sounds

QCoro::Task<std::optional<UserSound>> UserProvider::createUserSound(Context context, QString audioUrl,
                                                                    Duration duration, qint64 fileSizeBytes,
                                                                    QString name) {
    appLog(QStringLiteral("Creating user sound..."));
    const CallResult<UserSound> result =
        co_await callShowingFailure(this, context, &m_failureAlerts,
                                    m_client->user.createUserSound(name, audioUrl, duration, fileSizeBytes));
    if (!result)
        co_return std::nullopt;
    const UserSound &created = *result.value;
    {
        QList<UserSound> sounds;
        for (const UserSound &s : std::as_const(m_userSounds)) {
            if (s.id != created.id)
                sounds.append(s);
        }
        sounds.append(created);
        std::stable_sort(sounds.begin(), sounds.end(), [](const UserSound &a, const UserSound &b) {
            return a.dateCreated < b.dateCreated;
        });
        _setUserSounds(std::move(sounds));
    }
    co_return created;
}

QCoro::Task<std::optional<UserSound>> UserProvider::renameUserSound(Context context, QString name,
                                                                    qint64 userSoundId) {
    appLog(QStringLiteral("Renaming user sound..."));
    const CallResult<UserSound> result = co_await callShowingFailure(
        this, context, &m_failureAlerts, m_client->user.renameUserSound(userSoundId, name));
    if (!result)
        co_return std::nullopt;
    const UserSound &renamed = *result.value;
    QList<UserSound> sounds = m_userSounds;
    auto it =
        std::find_if(sounds.begin(), sounds.end(), [&](const UserSound &s) { return s.id == renamed.id; });
    if (it != sounds.end())
        *it = renamed;
    else
        sounds.append(renamed);
    _setUserSounds(std::move(sounds));
    co_return renamed;
}

QCoro::Task<bool> UserProvider::deleteUserSound(Context context, qint64 userSoundId) {
    appLog(QStringLiteral("Deleting user sound..."));
    const CallResult<void> result = co_await callShowingFailure(this, context, &m_failureAlerts,
                                                                m_client->user.deleteUserSound(userSoundId));
    if (!result)
        co_return false;
    QList<UserSound> sounds = m_userSounds;
    sounds.removeIf([userSoundId](const UserSound &s) { return s.id == userSoundId; });
    _setUserSounds(std::move(sounds));
    co_return true;
}

// Discord

QCoro::Task<DiscordLinkStart> UserProvider::startDiscordLinkFlow() {
    co_return co_await m_client->discord.startLinkFlow();
}

QCoro::Task<bool> UserProvider::disconnectDiscordAccount(Context context) {
    co_return co_await _changeUser(context, m_client->discord.disconnectAccount());
}

QCoro::Task<DiscordGateStatus> UserProvider::getDiscordGateStatus() {
    co_return co_await m_client->discord.getGateStatus();
}

// The identity account

bool UserProvider::isEmailProviderLinked(const platform::FirebaseUser &user) {
    return user.hasProvider(kPasswordProvider);
}

std::optional<QString> UserProvider::attachedEmailForUser(const std::optional<platform::FirebaseUser> &user) {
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

std::optional<QString> UserProvider::attachedEmail() const {
    return attachedEmailForUser(m_auth ? m_auth->currentUser() : std::nullopt);
}

QCoro::Task<std::optional<platform::FirebaseUser>>
UserProvider::refreshFirebaseUser(std::optional<platform::FirebaseUser> user) {
    platform::FirebaseAuth *auth = m_auth;
    if (!auth)
        co_return std::nullopt;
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
    const AuthFailure f = describe(failure);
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
    const std::optional<platform::FirebaseUser> current = auth->currentUser();
    if (!current && f.isAuthError) {
        // The identity service ended the session while reloading it (a refused or revoked
        // token): there is no signed-in user to go on with.
        co_return std::nullopt;
    }
    co_return current ? current : target;
}

QCoro::Task<std::optional<QString>> UserProvider::disconnectAttachedEmail() {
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
    co_return failureMessage(describe(failure),
                             QStringLiteral("Could not disconnect email right now. Please try again."),
                             byCode, QStringLiteral("Could not disconnect email right now."));
}

QCoro::Task<std::optional<QString>> UserProvider::logOut() {
    // Process-wide objects, so the steps can finish even if this tree goes away meanwhile.
    platform::FirebaseAuth *auth = m_auth;
    platform::PreferencesStore *preferences = m_preferences;
    ServerAuthKeyProvider *authKeyProvider = m_authKeyProvider;
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<platform::FirebaseUser> current = auth ? auth->currentUser() : std::nullopt;
        const bool accountWillBeLost = current && current->isAnonymous && !attachedEmailForUser(current);
        if (accountWillBeLost)
            co_await auth->deleteUser();
        if (auth)
            co_await auth->signOut();
        if (preferences) {
            preferences->remove(QString::fromLatin1(kPendingEmailLinkKey));
            preferences->remove(QString::fromLatin1(kPendingEmailLinkFlowKey));
            preferences->remove(QString::fromLatin1(kDeferredNoticeTitleKey));
            preferences->remove(QString::fromLatin1(kDeferredNoticeMessageKey));
        }
        if (authKeyProvider)
            co_await authKeyProvider->clearAuthKey();
        if (self)
            setUser(std::nullopt);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    const QList<CodeMessage> byCode{{{QStringLiteral("requires-recent-login")},
                                     QStringLiteral("Please sign in again before logging out.")}};
    co_return failureMessage(describe(failure),
                             QStringLiteral("Could not log out right now. Please try again."), byCode,
                             QStringLiteral("Could not log out right now."));
}

// E-mail sign-in flows

void UserProvider::setEmailLinkSettings(EmailLinkSettings settings) {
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

void UserProvider::_savePendingEmailLink(const QString &email, const QString &flow) {
    if (!m_preferences)
        return;
    m_preferences->setString(QString::fromLatin1(kPendingEmailLinkKey), email);
    m_preferences->setString(QString::fromLatin1(kPendingEmailLinkFlowKey), flow);
}

void UserProvider::_clearPendingEmailLink() {
    if (!m_preferences)
        return;
    m_preferences->remove(QString::fromLatin1(kPendingEmailLinkKey));
    m_preferences->remove(QString::fromLatin1(kPendingEmailLinkFlowKey));
}

QString UserProvider::_pendingEmailLinkFlow() const {
    const std::optional<QString> flow =
        m_preferences ? m_preferences->getString(QString::fromLatin1(kPendingEmailLinkFlowKey))
                      : std::nullopt;
    return flow ? *flow : kAttachFlow;
}

QString UserProvider::_pendingEmailLinkAddress() const {
    const std::optional<QString> email =
        m_preferences ? m_preferences->getString(QString::fromLatin1(kPendingEmailLinkKey)) : std::nullopt;
    return email ? normalizedEmail(*email) : QString();
}

QCoro::Task<bool>
UserProvider::_deleteReplacedAccount(std::optional<platform::HeldFirebaseSession> previous) {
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

bool UserProvider::_currentAccountWillBeDeleted() const {
    const std::optional<platform::FirebaseUser> current = m_auth ? m_auth->currentUser() : std::nullopt;
    return current && current->isAnonymous && !attachedEmailForUser(current);
}

QUrl UserProvider::_buildWindowsEmailLinkStartUri(const QString &email) const {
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

QCoro::Task<std::optional<QString>> UserProvider::sendSwitchAccountEmailLink(QString email) {
    const QString address = normalizedEmail(email);
    if (address.isEmpty())
        co_return QStringLiteral("Enter an email address.");
    const std::optional<QString> attached = attachedEmail();
    if (attached && attached->toLower() == address)
        co_return QStringLiteral("You are already signed in with that email.");
    co_return co_await _startWindowsSwitchAccountEmailLink(address);
}

QCoro::Task<std::optional<QString>> UserProvider::_startWindowsSwitchAccountEmailLink(QString email) {
    _savePendingEmailLink(email, kSwitchFlow);
    const QUrl start = _buildWindowsEmailLinkStartUri(email);
    bool opened = false;
    try {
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

QCoro::Task<std::optional<QString>> UserProvider::sendAttachEmailLink(QString email) {
    const QString address = normalizedEmail(email);
    if (address.isEmpty())
        co_return QStringLiteral("Enter an email address.");
    platform::FirebaseAuth *auth = m_auth;
    if (!auth || !auth->currentUser())
        co_return QStringLiteral("No Firebase session found. Restart Zelvora and try again.");
    if (const std::optional<QString> attached = attachedEmail())
        co_return QStringLiteral("This account already has an attached email: ") + *attached +
            QLatin1Char('.');
    if (!m_emailLinkPage.isValid() || m_emailLinkPage.host().isEmpty())
        co_return QStringLiteral("Could not send the email link right now. Please try again.");
    // The link comes back through the web site's e-mail link page and is completed as an attach
    // by completeEmailLink, which finds this pending address and flow.
    // The preferences store outlives this tree, so the pending state is cleared even if the tree
    // restarts while the request is on its way.
    platform::PreferencesStore *preferences = m_preferences;
    _savePendingEmailLink(address, kAttachFlow);
    std::exception_ptr failure;
    try {
        co_await auth->sendSignInLinkToEmail(address, m_emailLinkPage);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (preferences) {
        preferences->remove(QString::fromLatin1(kPendingEmailLinkKey));
        preferences->remove(QString::fromLatin1(kPendingEmailLinkFlowKey));
    }
    const QList<CodeMessage> byCode{
        {{QStringLiteral("invalid-email")}, QStringLiteral("That email address is invalid.")},
        {{QStringLiteral("too-many-requests")},
         QStringLiteral("Too many email links were requested. Please wait a moment and try again.")}};
    co_return failureMessage(describe(failure),
                             QStringLiteral("Could not send the email link right now. Please try again."),
                             byCode, QStringLiteral("Could not send the email link right now."));
}

bool UserProvider::isAppReviewEmailAddress(const QString &email) const {
    const QString review = normalizedEmail(m_emailLinks.reviewAccountEmail);
    return !review.isEmpty() && normalizedEmail(email) == review;
}

QCoro::Task<std::optional<QString>> UserProvider::signInWithReviewEmailPassword(QString email,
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
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        if (!auth)
            throw std::runtime_error("no identity service");
        // The anonymous account given up for the review account goes only once the review
        // sign-in has worked: a mistyped password or a failure costs nothing.
        std::optional<platform::HeldFirebaseSession> previous;
        if (_currentAccountWillBeDeleted())
            previous = auth->holdCurrentSession();
        co_await auth->signInWithEmailAndPassword(address, secret);
        if (self) {
            _clearPendingEmailLink();
            co_await _deleteReplacedAccount(previous);
        }
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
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
    co_return failureMessage(describe(failure),
                             QStringLiteral("Could not sign in with that email right now. Please try again."),
                             byCode, QStringLiteral("Could not sign in with that email right now."));
}

QUrl UserProvider::_normalizeEmailAttachLinkUri(const QUrl &link) const {
    if (isAppLink(link, QLatin1String("email-link"))) {
        QUrl page = m_emailLinkPage;
        if (link.hasQuery())
            page.setQuery(link.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return page;
    }
    const QString nested = queryValue(link, QStringLiteral("link"));
    if (!nested.isEmpty()) {
        const QUrl inner(nested, QUrl::StrictMode);
        if (inner.isValid() && !inner.scheme().isEmpty())
            return inner;
    }
    return link;
}

QString UserProvider::_emailLinkConsumptionKey(const QUrl &link) {
    const QString oobCode = queryValue(link, QStringLiteral("oobCode")).trimmed();
    if (!oobCode.isEmpty())
        return QStringLiteral("oobCode:") + oobCode;
    return link.toString(QUrl::FullyEncoded);
}

bool UserProvider::_hasConsumedEmailLink(const QString &key) const {
    if (!m_preferences)
        return false;
    return m_preferences->getStringList(QString::fromLatin1(kConsumedEmailLinksKey))
        .value_or(QStringList())
        .contains(key);
}

void UserProvider::_markEmailLinkConsumed(const QString &key) {
    if (!m_preferences)
        return;
    const QString listKey = QString::fromLatin1(kConsumedEmailLinksKey);
    QStringList keys = m_preferences->getStringList(listKey).value_or(QStringList());
    if (!keys.contains(key))
        keys.append(key);
    if (keys.size() > kMaxConsumedEmailLinks)
        keys = keys.mid(keys.size() - kMaxConsumedEmailLinks);
    m_preferences->setStringList(listKey, keys);
}

QCoro::Task<EmailLinkCompletionOutcome> UserProvider::completeEmailLink(QUrl link) {
    QPointer<UserProvider> self(this);
    EmailLinkCompletionOutcome handBack = co_await _completeWindowsEmailLinkSwitch(link);
    if (handBack.state != EmailLinkCompletionState::notEmailLink || !self)
        co_return handBack;

    const QUrl normalized = _normalizeEmailAttachLinkUri(link);
    const QString text = normalized.toString(QUrl::FullyEncoded);
    if (!m_auth || !m_auth->isSignInWithEmailLink(text))
        co_return EmailLinkCompletionOutcome{};
    const QString key = _emailLinkConsumptionKey(normalized);
    if (_hasConsumedEmailLink(key))
        co_return EmailLinkCompletionOutcome{}; // a repeated link is ignored silently

    const QString flow = _pendingEmailLinkFlow();
    const QString email = _pendingEmailLinkAddress();
    if (email.isEmpty()) {
        _clearPendingEmailLink();
        _markEmailLinkConsumed(key);
        co_return emailLinkOutcome(EmailLinkCompletionState::failure, EmailLinkAction::attachEmail,
                                   kOtherDevice);
    }
    EmailLinkCompletionOutcome outcome;
    if (flow == kSwitchFlow)
        outcome = co_await _completeSwitchAccountEmailLink(text, email);
    else
        outcome = co_await _completeAttachEmailLink(text, email);
    // Recorded whatever the outcome: a link is tried once.
    if (self)
        _markEmailLinkConsumed(key);
    co_return outcome;
}

QCoro::Task<EmailLinkCompletionOutcome> UserProvider::_completeSwitchAccountEmailLink(QString link,
                                                                                      QString email) {
    platform::FirebaseAuth *auth = m_auth;
    QPointer<UserProvider> self(this);
    // The account being given up stays until the new sign-in has worked.
    std::optional<platform::HeldFirebaseSession> previous;
    if (_currentAccountWillBeDeleted())
        previous = auth->holdCurrentSession();
    std::exception_ptr failure;
    try {
        co_await auth->signInWithEmailLink(email, link);
        if (self)
            _clearPendingEmailLink();
        bool deleted = false;
        if (self)
            deleted = co_await _deleteReplacedAccount(previous);
        co_return switchSuccess(email, deleted);
    } catch (...) {
        failure = std::current_exception();
    }
    const QList<CodeMessage> byCode{
        {{QStringLiteral("invalid-email")}, QStringLiteral("That email address is invalid.")},
        {{QStringLiteral("invalid-action-code"), QStringLiteral("expired-action-code")}, kInvalidSignInLink}};
    co_return switchFailureFor(describe(failure), byCode);
}

QCoro::Task<EmailLinkCompletionOutcome> UserProvider::_completeAttachEmailLink(QString link, QString email) {
    using State = EmailLinkCompletionState;
    constexpr EmailLinkAction attach = EmailLinkAction::attachEmail;
    platform::FirebaseAuth *auth = m_auth;
    QPointer<UserProvider> self(this);
    if (!auth || !auth->currentUser())
        co_return emailLinkOutcome(
            State::failure, attach,
            QStringLiteral("No Firebase session found. Open Zelvora and request a new link."));
    if (const std::optional<QString> attached = attachedEmail())
        co_return emailLinkOutcome(State::success, attach,
                                   QStringLiteral("This account is already attached to ") + *attached +
                                       QLatin1Char('.'));
    std::exception_ptr failure;
    try {
        co_await auth->linkWithEmailLink(email, link);
        co_await auth->reload();
        if (self)
            _clearPendingEmailLink();
        co_return emailLinkOutcome(State::success, attach,
                                   QStringLiteral("Email attached successfully: ") + email);
    } catch (...) {
        failure = std::current_exception();
    }
    const AuthFailure f = describe(failure);
    if (!f.isAuthError)
        co_return emailLinkOutcome(
            State::failure, attach,
            QStringLiteral("Could not complete email linking right now. Please try again."));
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
    co_return emailLinkOutcome(State::failure, attach,
                               f.message.isEmpty() ? QStringLiteral("Could not complete email linking.")
                                                   : f.message);
}

QCoro::Task<EmailLinkCompletionOutcome> UserProvider::_completeWindowsEmailLinkSwitch(QUrl link) {
    if (!isAppLink(link, QLatin1String("email-link-complete")))
        co_return EmailLinkCompletionOutcome{};
    if (normalizedEmail(queryValue(link, kFlowParameter)) != kSwitchFlow)
        co_return switchFailure(QStringLiteral("This Windows email-link action is not supported."));
    const QString token = queryValue(link, QStringLiteral("token")).trimmed();
    if (token.isEmpty())
        co_return switchFailure(QStringLiteral(
            "This sign-in link is missing its completion token. Request a new link and try again."));
    const QString pending = _pendingEmailLinkAddress();
    if (_pendingEmailLinkFlow() != kSwitchFlow || pending.isEmpty()) {
        _clearPendingEmailLink();
        co_return switchFailure(kOtherDevice);
    }
    const QString handedBack = normalizedEmail(queryValue(link, QStringLiteral("email")));
    if (handedBack.isEmpty() || handedBack != pending)
        co_return switchFailure(kDifferentEmail);

    platform::FirebaseAuth *auth = m_auth;
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        if (!auth)
            throw std::runtime_error("no identity service");
        // The current account stays until the new sign-in has worked and is the right one.
        const std::optional<platform::HeldFirebaseSession> previous = auth->holdCurrentSession();
        const bool deleteCurrent = _currentAccountWillBeDeleted();
        const platform::FirebaseUser user = co_await auth->signInWithCustomToken(token);
        // Any program can open a zelvora:// link, so the account behind the token must be the
        // one this device asked for; anything else is undone at once.
        const std::optional<QString> signedInAs = attachedEmailForUser(user);
        if (!signedInAs || signedInAs->toLower() != pending) {
            if (previous)
                co_await auth->resumeSession(*previous);
            else
                co_await auth->signOut();
            co_return switchFailure(kDifferentEmail);
        }
        if (self)
            _clearPendingEmailLink();
        bool deleted = false;
        if (deleteCurrent && self)
            deleted = co_await _deleteReplacedAccount(previous);
        co_return switchSuccess(pending, deleted);
    } catch (...) {
        failure = std::current_exception();
    }
    const QList<CodeMessage> byCode{
        {{QStringLiteral("invalid-custom-token"), QStringLiteral("custom-token-mismatch"),
          QStringLiteral("invalid-credential")},
         kInvalidSignInLink}};
    co_return switchFailureFor(describe(failure), byCode);
}

// The deferred notice

void UserProvider::queueDeferredEmailNotice(const QString &message, const QString &title) {
    if (!m_preferences)
        return;
    m_preferences->setString(QString::fromLatin1(kDeferredNoticeTitleKey), title);
    m_preferences->setString(QString::fromLatin1(kDeferredNoticeMessageKey), message);
}

std::optional<EmailLinkNotice> UserProvider::consumeDeferredEmailNotice() {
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
