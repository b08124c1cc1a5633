#pragma once
// Keeps the groups and the user fresh from the server's realtime stream.

#include "methodstreamconnection.h"
#include "providers/grouprefreshtarget.h"
#include "providers/userrefreshtarget.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace zelvora {

class Client;

/// Quiet periods before a refresh; tests shorten them.
struct RealtimeSyncTimings {
    std::chrono::milliseconds normalDelay{250};
    std::chrono::milliseconds highFrequencyDelay{2'000};
};

/// Listens to `realtime.watch` and turns each event into a refresh of what it invalidates:
/// "user", "groups" or "group:<id>". Events are debounced per key, one refresh per key runs at a
/// time (events meanwhile collapse into one rerun), and the loss of the stream — an error or
/// its end — is reported once to the owner, which restarts the app. Nothing is retried here.
class RealtimeSyncController : public QObject {
    Q_OBJECT
public:
    using StreamFactory = std::function<std::unique_ptr<MethodStream>()>;
    using DisconnectHandler = std::function<void(const QString &error)>;
    /// A refresh; true when it brought fresh data, false (or a throw) when it failed.
    using RefreshAction = std::function<QCoro::Task<bool>()>;

    RealtimeSyncController(GroupRefreshTarget *groupProvider, DisconnectHandler onPersistentDisconnect,
                           UserRefreshTarget *userProvider, StreamFactory streamFactory,
                           RealtimeSyncTimings timings = {}, QObject *parent = nullptr);
    ~RealtimeSyncController() override;

    /// Opens `client.realtime.watch()` on each call.
    static StreamFactory watchOn(Client &client);

    /// Begins listening, unless disposed or already running.
    QCoro::Task<void> start();
    /// Stops listening, drops pending refreshes and closes the stream on the server.
    QCoro::Task<void> stop();
    /// Stops for good; nothing runs afterwards.
    void dispose();

    bool isRunning() const { return m_running; }
    bool isDisposed() const { return m_disposed; }

private:
    void _connect();
    void _handleRealtimeEvent(const RealtimeEvent &event);
    void _scheduleRefresh(RefreshAction action, std::chrono::milliseconds delay, const QString &key);
    QCoro::Task<void> _runRefresh(QString key);
    QCoro::Task<bool> _refreshUser();
    QCoro::Task<bool> _refreshGroups();
    QCoro::Task<bool> _refreshGroupOrFallback(qint64 groupId);
    void _cancelPendingRefreshes();
    void _handleStreamDrop(const QString &error);
    void _reportPersistentDisconnect(const QString &error);
    /// Detaches the current subscription; it is deleted later (cancelling it if still open).
    std::unique_ptr<MethodStream> _takeSubscription();

    GroupRefreshTarget *m_groupProvider;
    UserRefreshTarget *m_userProvider;
    DisconnectHandler m_onPersistentDisconnect;
    StreamFactory m_streamFactory;
    RealtimeSyncTimings m_timings;

    std::unique_ptr<MethodStream> m_subscription;
    bool m_running = false;
    bool m_connecting = false;
    bool m_disposed = false;
    bool m_disconnectReported = false;
    QHash<QString, QTimer *> m_refreshTimers;
    QHash<QString, RefreshAction> m_pendingRefreshes;
    QSet<QString> m_inFlightKeys;
    QSet<QString> m_rerunKeys;
};

} // namespace zelvora
