/*
 * Drives the start-up of one UI tree as a chain of coroutines; each step records its outcome in an
 * optional flag that stays empty until it ends. The flags feed ready() and showActivity(), and
 * every change goes through rebuild(), which signals the view and then passes the ready state to
 * the profile menu. After every await the code checks that the manager still exists before
 * touching it. The first failed step shows one alert whose acknowledgement asks the restart
 * provider for a rebirth; a lost realtime stream asks for one directly.
 */
#include "core/appmanager.h"

#include "core/applog.h"
#include "core/server_auth_key_provider.h"
#include "firebaseauth.h"
#include "providers/accountprovider.h"
#include "providers/groupprovider.h"
#include "providers/phoenixprovider.h"
#include "providers/realtimesynccontroller.h"
#include "providers/userprovider.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>

namespace zelvora {

namespace {
// An empty flag logs as "null", so a step that has not ended is told apart from one that failed.
QString flagText(const std::optional<bool> &flag) {
    return flag ? (*flag ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}
} // namespace

AppManager::AppManager(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps)) {}

AppManager::~AppManager() {
    // On the way out the menu is disabled and the realtime controller disposed before the
    // unique_ptr deletes it.
    if (m_deps.setProfileMenuEnabled)
        m_deps.setProfileMenuEnabled(false);
    if (m_realtime)
        m_realtime->dispose();
}

void AppManager::rebuild() {
    emit stateChanged();
    // With no callback only the signal fires.
    if (!m_deps.setProfileMenuEnabled)
        return;
    // After the view has drawn the new state, and only while this start-up still exists.
    QTimer::singleShot(0, this, [this] { m_deps.setProfileMenuEnabled(ready()); });
}

bool AppManager::ready() const {
    // Every flag must be explicitly true or allowed; an empty one still counts as not ready.
    return m_authReady == true && m_userLoaded == true && m_versionStatus == VersionCheckStatus::allowed &&
           m_groupsLoaded == true;
}

bool AppManager::showActivity() const {
    if (ready())
        return false;
    // A step that explicitly failed, or a required update, hides the indicator; empty flags mean
    // running. Auth true and user empty gives true.
    const bool failed = m_authReady == false || m_userLoaded == false ||
                        m_versionStatus == VersionCheckStatus::failed || m_groupsLoaded == false ||
                        m_versionStatus == VersionCheckStatus::updateRequired;
    return !failed;
}

void AppManager::start() {
    // Later calls do nothing, so the controller and bootstrap are made once.
    if (m_started)
        return;
    m_started = true;
    // The realtime callback can outlive the manager; through the QPointer it does nothing once the
    // manager is gone.
    QPointer<AppManager> self(this);
    if (m_deps.makeRealtime) {
        m_realtime = m_deps.makeRealtime([self](const QString &error) {
            if (self)
                self->m_deps.phoenixProvider->rebirth(
                    self.data(), QStringLiteral("realtime stream disconnected: ") + error);
        });
    }
    // Called without awaiting; the task continues from the event loop.
    _bootstrap();
}

QCoro::Task<> AppManager::_bootstrap() {
    const Context context(this);
    appLog(QStringLiteral("(1) Bootstrapping Firebase identity..."));
    auto user = co_await _restoreFirebaseUser();
    if (!isMounted(context))
        co_return;
    // The anonymous sign-in may throw; that is only logged, and the second restore decides whether
    // a user exists.
    if (!user) {
        appLog(QStringLiteral("(1) No Firebase user restored, signing in anonymously..."));
        try {
            co_await m_deps.firebaseAuth->signInAnonymously();
        } catch (const std::exception &e) {
            // A failed anonymous sign-in ends in the blocking alert rather than an endless splash.
            appLog(QStringLiteral("(1) Anonymous sign-in failed: ") + errorText(e));
        }
        if (!isMounted(context))
            co_return;
        user = co_await _restoreFirebaseUser();
        if (!isMounted(context))
            co_return;
    }
    // Still no user: auth is marked failed, which makes maybeShowConnectionError show the alert.
    if (!user) {
        m_authReady = false;
        rebuild();
        maybeShowConnectionError();
        co_return;
    }
    co_await loadEssentialData(*user);
}

QCoro::Task<std::optional<platform::FirebaseUser>> AppManager::_restoreFirebaseUser() {
    const Context context(this);
    auto *auth = m_deps.firebaseAuth;
    // A user that is already current is refreshed at once, with no waiting.
    if (auto current = auth->currentUser())
        co_return co_await m_deps.accountProvider->refreshFirebaseUser(current);
    appLog(QStringLiteral("(1) Waiting for Firebase auth restoration..."));
    // The first account that becomes current within the timeout (restoration of an earlier
    // session); no signal in time leaves the result empty. Once the service says restoration is
    // over with nothing restored, there is nothing to wait for and a new user goes on at once.
    if (!auth->isRestored()) {
        QTimer gate; // fires at the timeout, or at once when either signal comes
        gate.setSingleShot(true);
        // Restarting at 0 ms fires the timer on the next event-loop pass, so either signal ends
        // the wait early; the connections use the timer as context and go with it.
        const auto open = [&gate] { gate.start(0); };
        connect(auth, &platform::FirebaseAuth::authStateChanged, &gate, open);
        connect(auth, &platform::FirebaseAuth::restorationFinished, &gate, open);
        gate.start(m_deps.authRestoreTimeout);
        // With a 3000 ms timeout and a signal at 200 ms, the wait ends after about 200 ms.
        co_await qCoro(gate).waitForTimeout();
        if (!isMounted(context))
            co_return std::nullopt;
    }
    // Whether the wait ended by signal or timeout, the current user is read again; none means
    // nothing was restored.
    auto current = auth->currentUser();
    if (!current)
        co_return std::nullopt;
    co_return co_await m_deps.accountProvider->refreshFirebaseUser(current);
}

QCoro::Task<> AppManager::loadEssentialData(platform::FirebaseUser user) {
    const Context context(this);
    const bool authReady = co_await _createServerSession(std::move(user));
    if (!isMounted(context))
        co_return;
    // Stored even when false, so the check below shows the alert.
    m_authReady = authReady;
    rebuild();
    maybeShowConnectionError();
    // The user is loaded only after auth succeeds; otherwise its flag stays empty.
    if (m_authReady == true) {
        const bool loaded = co_await m_deps.userProvider->getUser();
        if (!isMounted(context))
            co_return;
        m_userLoaded = loaded;
        rebuild();
        maybeShowConnectionError();
    }
    // Groups, realtime and the version check run only after the user loaded.
    if (m_userLoaded == true)
        co_await _loadPostUserData();
}

QCoro::Task<bool> AppManager::_createServerSession(platform::FirebaseUser user) {
    Q_UNUSED(user);
    const Context context(this);
    appLog(QStringLiteral("(2) Signing into Zelvora server..."));
    auto *keys = m_deps.serverAuthKeyProvider;
    try {
        // Any stored key is cleared first; on an exception it is cleared again below, so a failed
        // attempt leaves no key stored.
        co_await keys->clearAuthKey();
        const QString token = co_await m_deps.firebaseAuth->idToken(true);
        // An empty token ends with false without contacting the server.
        if (token.isEmpty())
            co_return false;
        const AuthSessionResult session = co_await m_deps.client->auth.signInWithFirebaseIdToken(token);
        co_await keys->saveAuthKey(session.authKey);
        // The user is handed over only while mounted, but true is returned either way; the caller
        // checks mounting itself.
        if (isMounted(context))
            m_deps.userProvider->setUser(session.user);
        co_return true;
    } catch (const std::exception &e) {
        appLog(QStringLiteral("(2) Server sign-in failed: ") + errorText(e));
    }
    // Reached only after an exception.
    co_await keys->clearAuthKey();
    co_return false;
}

QCoro::Task<> AppManager::_loadPostUserData() {
    QPointer<AppManager> self(this);
    appLog(QStringLiteral("(4) Empty step..."));
    const bool loaded = co_await m_deps.groupProvider->getGroups(this, true);
    if (!self)
        co_return;
    m_groupsLoaded = loaded;
    // One picture per group, with an empty string for a group without one, so positions match the
    // group list.
    if (loaded && m_deps.preloadMediaUrls) {
        QStringList pictures;
        if (const auto &groups = m_deps.groupProvider->groups()) {
            for (const auto &g : *groups)
                pictures << g.picture.value_or(QString());
        }
        m_deps.preloadMediaUrls(pictures);
    }
    rebuild();
    maybeShowConnectionError();
    // Starts realtime when groups loaded, stops it otherwise.
    co_await _syncRealtimeState();
    if (!self)
        co_return;
    auto *versions = m_deps.versionControlProvider;
    // The version check runs in a coroutine nobody awaits, so this method ends without it. self
    // and versions are parameters, not captures, so they live in the coroutine frame after the
    // temporary lambda is gone.
    [](QPointer<AppManager> self, VersionControlProvider *versions) -> QCoro::Task<> {
        const VersionCheckStatus status = co_await versions->checkVersionAllowed(self.data());
        if (!self)
            co_return;
        self->m_versionStatus = status;
        self->rebuild();
        self->maybeShowConnectionError();
    }(self, versions);
}

QCoro::Task<> AppManager::_syncRealtimeState() {
    if (!m_realtime)
        co_return;
    if (m_groupsLoaded == true)
        co_await m_realtime->start();
    else
        co_await m_realtime->stop();
}

void AppManager::maybeShowConnectionError() {
    if (m_connectionAlertShown)
        return;
    // An update-required status does not show this alert; it only keeps ready() false and hides
    // the activity indicator.
    if (m_authReady == false || m_userLoaded == false || m_versionStatus == VersionCheckStatus::failed ||
        m_groupsLoaded == false) {
        appLog(QStringLiteral("Auth ready: %1, user loaded: %2, groups loaded: %3, version status: %4")
                   .arg(flagText(m_authReady), flagText(m_userLoaded), flagText(m_groupsLoaded),
                        m_versionStatus ? toString(*m_versionStatus) : QStringLiteral("null")));
        _showRestartRequiredConnectionError();
    }
}

QCoro::Task<> AppManager::_showRestartRequiredConnectionError() {
    if (m_connectionAlertShown)
        co_return;
    // Set before the dialog is awaited, so another failure while the alert is open opens no second
    // one.
    m_connectionAlertShown = true;
    QPointer<AppManager> self(this);
    co_await m_deps.dialogs->showMessage(QStringLiteral("Connection Issue"),
                                         QStringLiteral("Zelvora could not connect while starting up. Please "
                                                        "check your internet connection and try again."));
    if (!self)
        co_return;
    // The tree restarts only after the user has dismissed the alert.
    m_deps.phoenixProvider->rebirth(self.data(), QStringLiteral("blocking connection alert acknowledged"));
}

} // namespace zelvora
