#pragma once
// The start-up of one UI tree: Firebase identity → server session → user → groups → realtime →
// version gate. Shows the splash until every step has succeeded and the version is allowed;
// any failure shows one blocking alert and restarts the tree.

#include "core/uiservices.h"
#include "providers/versioncontrolprovider.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelvora::platform {
class FirebaseAuth;
struct FirebaseUser;
} // namespace zelvora::platform

namespace zelvora {

class AccountProvider;
class Client;
class GroupProvider;
class PhoenixProvider;
class RealtimeSyncController;
class ServerAuthKeyProvider;
class UserProvider;

class AppManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    /// Every step succeeded and the version is allowed: the groups screen is shown.
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    /// The splash's activity indicator: some step is still running and none has failed.
    Q_PROPERTY(bool showActivity READ showActivity NOTIFY stateChanged)
public:
    struct Dependencies {
        PhoenixProvider *phoenixProvider = nullptr;
        UserProvider *userProvider = nullptr;
        /// Reloads the restored identity account.
        AccountProvider *accountProvider = nullptr;
        GroupProvider *groupProvider = nullptr;
        VersionControlProvider *versionControlProvider = nullptr;
        platform::FirebaseAuth *firebaseAuth = nullptr;
        ServerAuthKeyProvider *serverAuthKeyProvider = nullptr;
        Client *client = nullptr;
        Dialogs *dialogs = nullptr;
        /// Builds the realtime controller with the persistent-disconnect callback.
        std::function<std::unique_ptr<RealtimeSyncController>(std::function<void(const QString &)>)>
            makeRealtime;
        /// Starts preloading the groups' background media (one entry per group).
        std::function<void(const QStringList &)> preloadMediaUrls;
        /// Called after every rebuild, once the frame is drawn, with `ready()`; and with false on
        /// the way out.
        std::function<void(bool)> setProfileMenuEnabled;
        std::chrono::milliseconds authRestoreTimeout{3000};
    };

    explicit AppManager(Dependencies deps, QObject *parent = nullptr);
    ~AppManager() override;

    /// Runs the start-up once (looks up the providers, creates the realtime controller, starts
    /// the bootstrap without waiting for it).
    Q_INVOKABLE void start();

    bool ready() const;
    bool showActivity() const;

    std::optional<bool> authReady() const { return m_authReady; }
    std::optional<bool> userLoaded() const { return m_userLoaded; }
    std::optional<bool> groupsLoaded() const { return m_groupsLoaded; }
    std::optional<VersionCheckStatus> versionStatus() const { return m_versionStatus; }
    bool connectionAlertShown() const { return m_connectionAlertShown; }
    RealtimeSyncController *realtimeSyncController() const { return m_realtime.get(); }

    QCoro::Task<> loadEssentialData(platform::FirebaseUser user);
    void maybeShowConnectionError();

signals:
    void stateChanged();

private:
    QCoro::Task<> _bootstrap();
    QCoro::Task<std::optional<platform::FirebaseUser>> _restoreFirebaseUser();
    QCoro::Task<bool> _createServerSession(platform::FirebaseUser user);
    QCoro::Task<> _loadPostUserData();
    QCoro::Task<> _syncRealtimeState();
    QCoro::Task<> _showRestartRequiredConnectionError();
    void rebuild();

    Dependencies m_deps;
    std::unique_ptr<RealtimeSyncController> m_realtime;
    std::optional<bool> m_authReady;
    std::optional<bool> m_userLoaded;
    std::optional<bool> m_groupsLoaded;
    std::optional<VersionCheckStatus> m_versionStatus;
    bool m_connectionAlertShown = false;
    bool m_started = false;
};

} // namespace zelvora
