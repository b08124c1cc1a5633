#pragma once
// The signed-in person's server user, sounds and Discord link, and the operations on them.

#include "client.h"
#include "core/uiservices.h"
#include "providers/phoenixprovider.h"
#include "providers/providercall.h"
#include "providers/userrefreshtarget.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// Holds the server's record of the signed-in user, the user's sounds and whether voice cues
/// can be played, and runs the operations on them: profile and sound changes and Discord (the
/// identity account behind the user is AccountProvider's). Operations started by the user report
/// failures by alert: a refusal by the server as "Operation not allowed", anything else as
/// "Connection error", which restarts the UI tree once acknowledged.
class UserProvider : public QObject, public UserRefreshTarget {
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
    UserProvider(Client *client, PhoenixProvider *phoenixProvider, Dialogs *dialogs,
                 QObject *parent = nullptr);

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

    Client *m_client;
    QPointer<PhoenixProvider> m_phoenixProvider;
    Dialogs *m_dialogs;
    FailureAlerts m_failureAlerts;
    std::optional<User> m_user;
    QList<UserSound> m_userSounds;
    bool m_voiceCuePlaybackEnabled = false;
};

} // namespace zelvora
