/*
 * Keeps the server's record of the signed-in user, the user's sounds and the voice-cue flag, and
 * updates them from coroutine calls on the client's user and discord services. After each store it
 * emits the matching change signal. Start-up loading in getUser turns every failure into a log
 * line and a fallback value. Operations the user starts go through callShowingFailure with the
 * shared m_failureAlerts instead, which shows the failure and hands back an empty result. Sound
 * edits build a new list and store it whole, so a list already returned by userSounds() never
 * changes under its holder.
 */
#include "providers/userprovider.h"

#include "core/applog.h"
#include "providers/providercall.h"

#include <algorithm>

namespace zelvora {

namespace {
// The same reason text goes to m_failureAlerts and to showConnectionError, so a connection error
// reached through either path carries the same label.
const QString kConnectionReason = QStringLiteral("user provider connection error acknowledged: ");
} // namespace

UserProvider::UserProvider(Client *client, PhoenixProvider *phoenixProvider, Dialogs *dialogs,
                           QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_phoenixProvider(phoenixProvider)
    , m_dialogs(dialogs)
    , m_failureAlerts{dialogs, phoenixProvider, kConnectionReason} {}

void UserProvider::setUser(std::optional<User> user) {
    m_user = std::move(user);
    // Emitted even when the same user is set again; hasUser, fullName and picture all notify
    // through this one signal.
    emit userChanged();
}

void UserProvider::_setUserSounds(QList<UserSound> sounds) {
    m_userSounds = std::move(sounds);
    emit userSoundsChanged();
}

void UserProvider::_setVoiceCuePlaybackEnabled(bool value) {
    // Unlike the user and sound setters, this one emits only when the value really changes.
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
    // Taken before the first await. Each isMounted check after an await stops the method before it
    // stores anything into a provider that is gone.
    const Context context(this);
    try {
        User user = co_await m_client->user.getCurrentUser();
        if (!isMounted(context))
            co_return false;
        setUser(std::move(user));
    } catch (...) {
        appLog(QStringLiteral("(3e) Current user load failed: ") + currentErrorText());
        co_return false;
    }
    // The flag and then the sounds are fetched one after the other, and only once the user is
    // stored. A failure in either falls back to false or an empty list and does not fail the load.
    const bool enabled = co_await _loadVoiceCuePlaybackEnabled();
    if (!isMounted(context))
        co_return false;
    _setVoiceCuePlaybackEnabled(enabled);
    QList<UserSound> sounds = co_await _loadUserSounds();
    if (!isMounted(context))
        co_return false;
    _setUserSounds(std::move(sounds));
    co_return true;
}

QCoro::Task<bool> UserProvider::_loadVoiceCuePlaybackEnabled() {
    // Awaiting inside the try makes a failure of the client task land in this catch.
    // _loadUserSounds below does the same with an empty list as its fallback.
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

// Returns the fresh list when it was stored, otherwise the stored one: with three sounds stored
// and a failed reload, the alert is shown and the same three come back.
QCoro::Task<QList<UserSound>> UserProvider::loadUserSounds(Context context) {
    CallResult<QList<UserSound>> result =
        co_await callShowingFailure(this, context, &m_failureAlerts, m_client->user.listUserSounds());
    // Nothing is stored once the owner is gone; a fetched list is still handed back, else an empty
    // one.
    if (result.ownerGone)
        co_return result.value.value_or(QList<UserSound>());
    if (result)
        _setUserSounds(std::move(*result.value));
    co_return userSounds();
}

// Profile changes

QCoro::Task<bool> UserProvider::_changeUser(Context context, QCoro::Task<User> call) {
    // On failure the stored user stays as it was and false is returned; on success the whole user
    // is replaced by the server's answer.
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
        // A stored entry with the new id was dropped above, so a repeated answer leaves no second
        // copy. The stable sort by dateCreated turns stored sounds at t1 and t3 plus a new one at
        // t2 into t1, t2, t3, and equal times keep their list order.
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
    // The renamed entry keeps its position. If its id is not stored, for example because the list
    // was never loaded, it is appended at the end without sorting.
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
    // Removes every entry with that id. An unknown id leaves the list as it was, though
    // userSoundsChanged still fires.
    sounds.removeIf([userSoundId](const UserSound &s) { return s.id == userSoundId; });
    _setUserSounds(std::move(sounds));
    co_return true;
}

// Discord

QCoro::Task<DiscordLinkStart> UserProvider::startDiscordLinkFlow() {
    // There is no try and no alert here or in getDiscordGateStatus, so a failure propagates to
    // whoever awaits the task.
    co_return co_await m_client->discord.startLinkFlow();
}

QCoro::Task<bool> UserProvider::disconnectDiscordAccount(Context context) {
    // The disconnect call answers with the updated user, so it goes through _changeUser like the
    // profile changes and replaces the stored user.
    co_return co_await _changeUser(context, m_client->discord.disconnectAccount());
}

QCoro::Task<DiscordGateStatus> UserProvider::getDiscordGateStatus() {
    co_return co_await m_client->discord.getGateStatus();
}

} // namespace zelvora
