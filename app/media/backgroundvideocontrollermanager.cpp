/*
 * Holds the two players one background may draw: the fallback clip handed in by its owner, and the
 * media video asked for through the player source. It reports through onStateChanged whenever what
 * can be drawn may have changed. syncMediaUrl bumps a generation counter and starts an
 * asynchronous request, and _takeMediaController keeps the answer only if the generation still
 * matches and the manager is neither destroyed nor disposed. The fallback is watched until it
 * initialises and the media player until it is destroyed. After dispose, the fallback and media
 * setters do nothing.
 */
#include "media/backgroundvideocontrollermanager.h"

#include "media/mediaurl.h"

namespace zelvora {

BackgroundVideoControllerManager::BackgroundVideoControllerManager(std::function<void()> onStateChanged,
                                                                   PlayerSource playerSource, QObject *parent)
    : QObject(parent)
    , m_onStateChanged(std::move(onStateChanged))
    , m_playerSource(std::move(playerSource)) {}

BackgroundVideoControllerManager::~BackgroundVideoControllerManager() {
    dispose();
}

void BackgroundVideoControllerManager::setFallbackController(BackgroundVideoPlayer *player) {
    // Repeated calls with the same player, as _update makes, cost nothing.
    if (m_disposed || player == m_fallback.data())
        return;
    // Only the current fallback's readiness is followed.
    _stopWatchingFallback();
    m_fallback = player;
    // Borrowing the fallback is what starts loading it.
    if (player)
        player->initialize();
    if (player && !player->isInitialized()) {
        m_fallbackWatch = connect(player, &BackgroundVideoPlayer::initializedChanged, this, [this] {
            if (!m_fallback || !m_fallback->isInitialized())
                return;
            _stopWatchingFallback();
            _stateChanged();
        });
    }
    // Reported even for a null player, so a view stops drawing the old fallback.
    _stateChanged();
}

void BackgroundVideoControllerManager::syncMediaUrl(const std::optional<QString> &url) {
    if (m_disposed)
        return;
    // Example: syncing A (generation 1), B (2) and then A (3) drops the answers for 1 and 2
    // whenever they arrive, so the view ends on the answer for 3.
    const int generation = ++m_generation;
    const bool hadMedia = m_media;
    _setMedia(nullptr);
    // Images and empty media need no request. Dropping the old video may change what is drawn.
    if (!MediaUrl::isVideoUrl(url)) {
        _stateChanged();
        return;
    }
    // After no media, nothing drawable changed, so the first report waits for the answer.
    if (hadMedia)
        _stateChanged(); // the old video is no longer shown while the new one loads
    // Without a player source the media stays null, and chooseSource falls back to the fallback
    // clip or None.
    if (m_playerSource)
        _takeMediaController(QPointer<BackgroundVideoControllerManager>(this), generation,
                             m_playerSource(url));
}

QCoro::Task<>
BackgroundVideoControllerManager::_takeMediaController(QPointer<BackgroundVideoControllerManager> self,
                                                       int generation,
                                                       QCoro::Task<BackgroundVideoPlayer *> answer) {
    // The manager may be destroyed while this waits, which is why the function is static and works
    // through the QPointer.
    BackgroundVideoPlayer *player = co_await std::move(answer);
    // An answer to an older media change, or one that arrives after disposal, is thrown away.
    if (!self || self->m_disposed || self->m_generation != generation)
        co_return;
    self->_setMedia(player);
    self->_stateChanged();
}

void BackgroundVideoControllerManager::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    // The bump makes any answer still in flight stale.
    ++m_generation;
    _stopWatchingFallback();
    _setMedia(nullptr);
}

BackgroundVideoControllerManager::Source
BackgroundVideoControllerManager::sourceFor(const std::optional<QString> &media,
                                            bool allowFallbackWhileLoading) const {
    return chooseSource(media, canRenderMediaVideo(), canRenderFallbackVideo(), allowFallbackWhileLoading);
}

BackgroundVideoControllerManager::Source
BackgroundVideoControllerManager::chooseSource(const std::optional<QString> &media, bool canRenderMedia,
                                               bool canRenderFallback, bool allowFallbackWhileLoading) {
    // A non-video media shows its image even when players are ready. A ready video beats the
    // fallback. Example: video loading, fallback ready and no fallback while loading allowed gives
    // None.
    if (media && !MediaUrl::isVideoUrl(media))
        return Source::Image;
    if (media && canRenderMedia)
        return Source::MediaVideo;
    if (canRenderFallback && (!media || allowFallbackWhileLoading))
        return Source::FallbackVideo;
    return Source::None;
}

void BackgroundVideoControllerManager::_stateChanged() {
    // No callback runs after dispose, whatever still triggers this.
    if (!m_disposed && m_onStateChanged)
        m_onStateChanged();
}

void BackgroundVideoControllerManager::_stopWatchingFallback() {
    if (m_fallbackWatch)
        disconnect(m_fallbackWatch);
    m_fallbackWatch = {};
}

void BackgroundVideoControllerManager::_setMedia(BackgroundVideoPlayer *player) {
    // Stops reporting the destruction of a player that is no longer held.
    if (m_mediaGone)
        disconnect(m_mediaGone);
    m_mediaGone = {};
    m_media = player;
    // The provider disposes its players with the tree; a view must stop drawing a gone one.
    if (player)
        m_mediaGone = connect(
            player, &QObject::destroyed, this, [this] { _stateChanged(); }, Qt::QueuedConnection);
}

} // namespace zelvora
