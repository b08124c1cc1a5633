#include "providers/backgroundvideoprovider.h"

#include "core/applog.h"
#include "media/mediaurl.h"

#include <utility>

namespace zelvora {

void BackgroundVideoProvider::PendingResult::resolve(BackgroundVideoPlayer *result) {
    if (done)
        return;
    done = true;
    player = result;
    // A resumed request may come back here (or dispose the provider): work on a copy.
    const auto resumed = std::exchange(waiters, {});
    for (const auto waiter : resumed)
        waiter.resume();
}

BackgroundVideoProvider::BackgroundVideoProvider(const QUrl &fallbackClip, QObject *parent)
    : QObject(parent) {
    // Qt Multimedia picks its backend once, at the first player; the GStreamer one hangs or
    // fails here without extra plugins. Whoever starts first (the app, a test), it is FFmpeg
    // unless the environment chose another.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    auto *player = new BackgroundVideoPlayer(fallbackClip, this);
    m_fallback = player;
    const QPointer<BackgroundVideoPlayer> guard(player);
    // Queued: the player is never configured or disposed from inside its own signals.
    connect(
        player, &BackgroundVideoPlayer::initializedChanged, this,
        [this, guard] { _finishFallback(guard, {}); }, Qt::QueuedConnection);
    connect(
        player, &BackgroundVideoPlayer::failed, this,
        [this, guard](const QString &error) { _finishFallback(guard, error); }, Qt::QueuedConnection);
    // The clip loads when a place first borrows it (BackgroundVideoControllerManager), so a
    // screen without it never decodes it, and start-up never waits for it.
}

BackgroundVideoProvider::~BackgroundVideoProvider() {
    dispose();
}

void BackgroundVideoProvider::_finishFallback(BackgroundVideoPlayer *player, const QString &error) {
    if (!player)
        return;
    if (m_disposed || player != m_fallback) {
        delete player;
        return;
    }
    if (!error.isNull()) {
        appLog(QStringLiteral("Failed to initialize shared background video: ") + error);
        return;
    }
    player->configure();
}

QCoro::Task<BackgroundVideoPlayer *>
BackgroundVideoProvider::getMediaControllerForUrl(std::optional<QString> url) {
    // Nothing after the wait touches the provider: it may be gone by then.
    PendingAwaiter answer{_request(url)};
    co_return co_await answer;
}

QCoro::Task<> BackgroundVideoProvider::preloadMediaUrls(QStringList urls) {
    if (m_disposed)
        co_return;
    std::vector<std::shared_ptr<PendingResult>> answers;
    for (const QString &url : std::as_const(urls))
        answers.push_back(_request(url));
    for (auto &result : answers) {
        PendingAwaiter answer{result};
        co_await answer;
    }
}

std::shared_ptr<BackgroundVideoProvider::PendingResult>
BackgroundVideoProvider::_request(const std::optional<QString> &text) {
    auto none = [] {
        auto result = std::make_shared<PendingResult>();
        result->done = true;
        return result;
    };
    if (m_disposed)
        return none();
    const std::optional<QString> url = MediaUrl::normalizeGroupPictureMedia(text);
    if (!url || !MediaUrl::isVideoUrl(url))
        return none();
    if (BackgroundVideoPlayer *ready = m_ready.value(*url)) {
        auto result = none();
        result->player = ready;
        return result;
    }
    if (const auto pending = m_pending.constFind(*url); pending != m_pending.constEnd())
        return pending->result;
    return _createMediaController(*url);
}

std::shared_ptr<BackgroundVideoProvider::PendingResult>
BackgroundVideoProvider::_createMediaController(const QString &url) {
    auto result = std::make_shared<PendingResult>();
    const QUrl address(url, QUrl::StrictMode);
    if (!MediaUrl::isLoadable(address)) {
        result->done = true;
        return result;
    }
    auto *player = new BackgroundVideoPlayer(address, this);
    m_pending.insert(url, Creation{result, player});
    const QPointer<BackgroundVideoPlayer> guard(player);
    connect(
        player, &BackgroundVideoPlayer::initializedChanged, this,
        [this, url, guard] { _finishCreation(url, guard, {}); }, Qt::QueuedConnection);
    connect(
        player, &BackgroundVideoPlayer::failed, this,
        [this, url, guard](const QString &error) { _finishCreation(url, guard, error); },
        Qt::QueuedConnection);
    player->initialize();
    return result;
}

void BackgroundVideoProvider::_finishCreation(const QString &url, BackgroundVideoPlayer *player,
                                              const QString &error) {
    const auto pending = m_pending.constFind(url);
    // A player of a disposed provider, or of a creation that already ended, is gone already.
    if (!player || pending == m_pending.constEnd() || pending->player != player)
        return;
    const std::shared_ptr<PendingResult> result = pending->result;
    m_pending.erase(pending);
    if (!error.isNull()) {
        appLog(QStringLiteral("Failed to initialize cached group video: ") + error);
        delete player;
        result->resolve(nullptr);
        return;
    }
    player->configure();
    m_ready.insert(url, player);
    result->resolve(player);
}

void BackgroundVideoProvider::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    const auto pending = std::exchange(m_pending, {});
    const auto ready = std::exchange(m_ready, {});
    delete m_fallback.data();
    for (BackgroundVideoPlayer *player : ready)
        delete player;
    for (const Creation &creation : pending)
        delete creation.player;
    // Waiting requests end with none; they may run code of their own, so this comes last.
    for (const Creation &creation : pending)
        creation.result->resolve(nullptr);
}

QList<BackgroundVideoPlayer *> BackgroundVideoProvider::readyControllers() const {
    return m_ready.values();
}

} // namespace zelvora
