#include "userprovider.h"

#include "applog.h"
#include "firebaseauthexception.h"
#include "preferencesstore.h"
#include "provideralerts.h"
#include "server_auth_key_provider.h"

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
    , m_authKeyProvider(authKeyProvider) {}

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

void UserProvider::_showFailure(Context context, std::exception_ptr failure) {
    ProviderAlerts::showForFailure(m_dialogs, std::move(context), m_phoenixProvider, failure,
                                   kConnectionReason);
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
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        QList<UserSound> sounds = co_await m_client->user.listUserSounds();
        if (!self)
            co_return sounds;
        _setUserSounds(std::move(sounds));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return QList<UserSound>();
    if (failure)
        _showFailure(context, failure);
    co_return userSounds();
}

// Profile changes

QCoro::Task<bool> UserProvider::_changeUser(Context context, QString logLine,
                                            std::function<QCoro::Task<User>()> call) {
    if (!logLine.isEmpty())
        appLog(logLine);
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        User user = co_await call();
        if (!self)
            co_return false;
        setUser(std::move(user));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _showFailure(context, failure);
    co_return false;
}

QCoro::Task<void> UserProvider::changeUserFullName(Context context, QString newFullName) {
    Client *c = m_client;
    const auto call = [c, newFullName] { return c->user.changeUserFullName(newFullName); };
    co_await _changeUser(context, QStringLiteral("Changing user full name..."), call);
}

QCoro::Task<void> UserProvider::changeUserPicture(Context context, QString imageUrl) {
    Client *c = m_client;
    const auto call = [c, imageUrl] { return c->user.changeUserPicture(imageUrl); };
    co_await _changeUser(context, QStringLiteral("Changing user picture..."), call);
}

QCoro::Task<bool> UserProvider::changeIntroSoundUrl(Context context, std::optional<QString> audioUrl) {
    Client *c = m_client;
    const auto call = [c, audioUrl] { return c->user.changeIntroSoundUrl(audioUrl); };
    co_return co_await _changeUser(context, QStringLiteral("Changing intro sound URL..."), call);
}

QCoro::Task<bool> UserProvider::changeOutroSoundUrl(Context context, std::optional<QString> audioUrl) {
    Client *c = m_client;
    const auto call = [c, audioUrl] { return c->user.changeOutroSoundUrl(audioUrl); };
    co_return co_await _changeUser(context, QStringLiteral("Changing outro sound URL..."), call);
}

// Sounds

QCoro::Task<std::optional<UserSound>> UserProvider::createUserSound(Context context, QString audioUrl,
                                                                    Duration duration, qint64 fileSizeBytes,
                                                                    QString name) {
    appLog(QStringLiteral("Creating user sound..."));
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        const UserSound created =
            co_await m_client->user.createUserSound(name, audioUrl, duration, fileSizeBytes);
        if (!self)
            co_return std::nullopt;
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
        co_return created;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _showFailure(context, failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<UserSound>> UserProvider::renameUserSound(Context context, QString name,
                                                                    qint64 userSoundId) {
    appLog(QStringLiteral("Renaming user sound..."));
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        const UserSound renamed = co_await m_client->user.renameUserSound(userSoundId, name);
        if (!self)
            co_return std::nullopt;
        QList<UserSound> sounds = m_userSounds;
        auto it = std::find_if(sounds.begin(), sounds.end(),
                               [&](const UserSound &s) { return s.id == renamed.id; });
        if (it != sounds.end())
            *it = renamed;
        else
            sounds.append(renamed);
        _setUserSounds(std::move(sounds));
        co_return renamed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _showFailure(context, failure);
    co_return std::nullopt;
}

QCoro::Task<bool> UserProvider::deleteUserSound(Context context, qint64 userSoundId) {
    appLog(QStringLiteral("Deleting user sound..."));
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await m_client->user.deleteUserSound(userSoundId);
        if (!self)
            co_return false;
        QList<UserSound> sounds = m_userSounds;
        sounds.removeIf([userSoundId](const UserSound &s) { return s.id == userSoundId; });
        _setUserSounds(std::move(sounds));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _showFailure(context, failure);
    co_return false;
}

// Discord

QCoro::Task<DiscordLinkStart> UserProvider::startDiscordLinkFlow() {
    co_return co_await m_client->discord.startLinkFlow();
}

QCoro::Task<bool> UserProvider::disconnectDiscordAccount(Context context) {
    Client *c = m_client;
    const auto call = [c] { return c->discord.disconnectAccount(); };
    co_return co_await _changeUser(context, QString(), call);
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
    const AuthFailure f = describe(failure);
    if (!f.isAuthError)
        co_return QStringLiteral("Could not disconnect email right now. Please try again.");
    if (f.code == QLatin1String("no-such-provider"))
        co_return QStringLiteral("Email sign-in is already disconnected.");
    if (f.code == QLatin1String("requires-recent-login"))
        co_return QStringLiteral("Please sign in again before disconnecting this email.");
    if (f.code == QLatin1String("operation-not-allowed"))
        co_return QStringLiteral("Email sign-in is not enabled in Firebase Auth.");
    co_return f.message.isEmpty() ? QStringLiteral("Could not disconnect email right now.") : f.message;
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
    const AuthFailure f = describe(failure);
    if (!f.isAuthError)
        co_return QStringLiteral("Could not log out right now. Please try again.");
    if (f.code == QLatin1String("requires-recent-login"))
        co_return QStringLiteral("Please sign in again before logging out.");
    co_return f.message.isEmpty() ? QStringLiteral("Could not log out right now.") : f.message;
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
