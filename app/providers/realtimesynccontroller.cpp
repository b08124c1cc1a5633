/*
 * Turns the server's realtime stream into debounced refreshes of the user, the group list or one
 * group. Each event picks a key and a delay. _scheduleRefresh restarts that key's single-shot
 * timer, and _runRefresh runs the latest action stored for the key, allowing one rerun while a
 * refresh is in flight. An error, the stream's end or a failed connect goes through
 * _handleStreamDrop, which drops pending work and reports the loss once; streams are freed with
 * deleteLater.
 */
#include "providers/realtimesynccontroller.h"

#include "client.h"
#include "core/applog.h"
#include "core/uiservices.h"

#include <QElapsedTimer>
#include <QPointer>

namespace zelvora {

namespace {
const QString kUserKey = QStringLiteral("user");
const QString kGroupsKey = QStringLiteral("groups");

// Deletion is deferred because a stream may be dropped from inside one of its own signal handlers.
void deleteLaterDeleter(MethodStream *stream) {
    if (stream)
        stream->deleteLater();
}
} // namespace

RealtimeSyncController::RealtimeSyncController(GroupRefreshTarget *groupProvider,
                                               DisconnectHandler onPersistentDisconnect,
                                               UserRefreshTarget *userProvider, StreamFactory streamFactory,
                                               RealtimeSyncTimings timings, QObject *parent)
    : QObject(parent)
    , m_groupProvider(groupProvider)
    , m_userProvider(userProvider)
    , m_onPersistentDisconnect(std::move(onPersistentDisconnect))
    , m_streamFactory(std::move(streamFactory))
    , m_timings(timings) {}

RealtimeSyncController::~RealtimeSyncController() {
    m_disposed = true;
    m_running = false;
    _cancelPendingRefreshes();
    if (auto subscription = _takeSubscription()) {
        auto cancelling = subscription->cancel(); // closes the stream on the server, unawaited
        deleteLaterDeleter(subscription.release());
    }
}

RealtimeSyncController::StreamFactory RealtimeSyncController::watchOn(Client &client) {
    // The client is captured by reference and must outlive every call to the returned factory.
    return [&client] { return client.realtime.watch(); };
}

QCoro::Task<void> RealtimeSyncController::start() {
    if (m_disposed || m_running)
        co_return;
    m_running = true;
    m_disconnectReported = false;
    _connect();
}

void RealtimeSyncController::_connect() {
    // m_connecting blocks re-entry, and an existing subscription is kept rather than replaced.
    if (m_disposed || !m_running || m_subscription || m_connecting)
        return;
    m_connecting = true;
    QString failure;
    try {
        m_subscription = m_streamFactory();
        MethodStream *stream = m_subscription.get();
        if (!stream)
            throw std::runtime_error("No realtime stream");
        connect(stream, &MethodStream::itemReceived, this, [this](const ProtocolValue &item) {
            if (const auto *event = std::get_if<RealtimeEvent>(&item))
                _handleRealtimeEvent(*event);
        });
        // The first error ends the subscription; the end that follows it is not a second loss.
        connect(stream, &MethodStream::errorReceived, this,
                [this](const QString &error) { _handleStreamDrop(error); });
        connect(stream, &MethodStream::finished, this,
                [this] { _handleStreamDrop(QStringLiteral("Realtime stream closed.")); });
    } catch (...) {
        failure = currentErrorText();
    }
    m_connecting = false;
    // A throwing factory or a null stream leaves failure text; the half-made subscription is
    // detached and the loss is reported like any other drop.
    if (!failure.isNull()) {
        deleteLaterDeleter(_takeSubscription().release());
        _handleStreamDrop(failure);
    }
}

void RealtimeSyncController::_handleRealtimeEvent(const RealtimeEvent &event) {
    // With the default timings, high-frequency events wait 2000 ms instead of 250 ms, so bursts
    // collapse into fewer refreshes.
    const auto delay = event.highFrequency ? m_timings.highFrequencyDelay : m_timings.normalDelay;
    switch (event.type) {
    case RealtimeEventType::userInvalidated:
        _scheduleRefresh([this] { return _refreshUser(); }, delay, kUserKey);
        return;
    case RealtimeEventType::groupsInvalidated:
        _scheduleRefresh([this] { return _refreshGroups(); }, delay, kGroupsKey);
        return;
    case RealtimeEventType::groupInvalidated:
        // An event without an id, or for a group not held locally, refreshes the whole list under
        // the groups key instead.
        if (event.groupId && m_groupProvider->containsGroup(*event.groupId)) {
            const qint64 groupId = *event.groupId;
            _scheduleRefresh([this, groupId] { return _refreshGroupOrFallback(groupId); }, delay,
                             QStringLiteral("group:") + QString::number(groupId));
        } else {
            _scheduleRefresh([this] { return _refreshGroups(); }, delay, kGroupsKey);
        }
        return;
    }
}

void RealtimeSyncController::_scheduleRefresh(RefreshAction action, std::chrono::milliseconds delay,
                                              const QString &key) {
    if (m_disposed || !m_running)
        return;
    // The newest action replaces any earlier one for the key, and the old timer is stopped so the
    // delay starts over: with 250 ms, events at 0 and 200 ms give one refresh near 450 ms.
    m_pendingRefreshes.insert(key, std::move(action));
    if (QTimer *previous = m_refreshTimers.take(key)) {
        previous->stop();
        previous->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, key, timer] {
        // The entry is removed only if it still points at this timer, so a newer timer for the
        // same key stays in place.
        if (m_refreshTimers.value(key) == timer)
            m_refreshTimers.remove(key);
        timer->deleteLater();
        _runRefresh(key);
    });
    m_refreshTimers.insert(key, timer);
    timer->start(delay);
}

QCoro::Task<void> RealtimeSyncController::_runRefresh(QString key) {
    if (m_disposed || !m_running)
        co_return;
    const auto pending = m_pendingRefreshes.constFind(key);
    if (pending == m_pendingRefreshes.cend())
        co_return;
    // A refresh already running for the key is not doubled; the key is marked and rerun once when
    // the refresh ends, however many events arrived meanwhile.
    if (m_inFlightKeys.contains(key)) {
        m_rerunKeys.insert(key);
        co_return;
    }
    m_inFlightKeys.insert(key);
    // Copied so that a new event replacing the stored action during the await does not destroy the
    // function being run; the action stays stored until pending refreshes are cancelled.
    const RefreshAction action = *pending;
    const Context context(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    QString failure;
    try {
        if (!co_await action())
            failure = QStringLiteral("the refresh did not succeed");
    } catch (...) {
        failure = currentErrorText();
    }
    // If the controller was destroyed during the refresh, none of its state is touched.
    if (!isMounted(context))
        co_return;
    if (failure.isNull())
        appLog(QStringLiteral("Realtime refresh completed key=%1 durationMs=%2")
                   .arg(key)
                   .arg(stopwatch.elapsed()));
    else
        appLog(QStringLiteral("Realtime refresh failed for key=%1: %2").arg(key, failure));
    m_inFlightKeys.remove(key);
    if (m_rerunKeys.remove(key))
        _runRefresh(key); // not awaited
}

QCoro::Task<bool> RealtimeSyncController::_refreshUser() {
    co_return co_await m_userProvider->getUser();
}

QCoro::Task<bool> RealtimeSyncController::_refreshGroups() {
    co_return co_await m_groupProvider->refreshGroupsSilently();
}

QCoro::Task<bool> RealtimeSyncController::_refreshGroupOrFallback(qint64 groupId) {
    const Context context(this);
    GroupRefreshTarget *groups = m_groupProvider;
    const bool refreshed = co_await groups->refreshGroupSilently(groupId);
    // A failed single-group refresh falls back to a full list refresh, but only while the
    // controller still exists.
    if (refreshed || !isMounted(context))
        co_return refreshed;
    co_return co_await groups->refreshGroupsSilently();
}

void RealtimeSyncController::_cancelPendingRefreshes() {
    for (QTimer *timer : std::as_const(m_refreshTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_refreshTimers.clear();
    m_pendingRefreshes.clear();
    m_rerunKeys.clear();
}

void RealtimeSyncController::_handleStreamDrop(const QString &error) {
    // Only the first loss after a start counts: later errors, or the finish that follows an error,
    // return here.
    if (m_disposed || !m_running || m_disconnectReported)
        return;
    _cancelPendingRefreshes();
    deleteLaterDeleter(_takeSubscription().release());
    _reportPersistentDisconnect(error);
}

void RealtimeSyncController::_reportPersistentDisconnect(const QString &error) {
    if (m_disconnectReported || m_disposed)
        return;
    m_disconnectReported = true;
    m_running = false;
    if (auto subscription = _takeSubscription()) {
        auto cancelling = subscription->cancel();
        deleteLaterDeleter(subscription.release());
    }
    // Last: the owner restarts the app, which may end this object.
    if (m_onPersistentDisconnect)
        m_onPersistentDisconnect(error);
}

QCoro::Task<void> RealtimeSyncController::stop() {
    m_running = false;
    // Reset so that a later start can report a new loss. The subscription is detached before the
    // await, so its signals no longer reach this object.
    m_disconnectReported = false;
    _cancelPendingRefreshes();
    std::unique_ptr<MethodStream> subscription = _takeSubscription();
    m_connecting = false;
    if (subscription) {
        co_await subscription->cancel();
        deleteLaterDeleter(subscription.release());
    }
}

void RealtimeSyncController::dispose() {
    m_disposed = true;
    // The stop task is not awaited; m_disposed is set first, so start does nothing afterwards.
    auto stopping = stop();
}

std::unique_ptr<MethodStream> RealtimeSyncController::_takeSubscription() {
    // Cutting every connection from the stream keeps a finish or error raised by cancelling it
    // from reaching _handleStreamDrop.
    if (m_subscription)
        QObject::disconnect(m_subscription.get(), nullptr, this, nullptr);
    return std::move(m_subscription);
}

} // namespace zelvora
