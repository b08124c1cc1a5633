/*
 * Keeps one BackgroundVideoControllerManager in step with the provider, media text and identity
 * that a view sets, and answers the view's source, player and image queries from it. Each setter
 * stores its value and calls _update. _update does nothing while QML is still building the object
 * (between classBegin and componentComplete) or while there is no provider. The first _update
 * after that makes the manager and syncs it, and later ones resync only when the normalised media
 * or the identity differ from what was last synced. The manager reports changes through a callback
 * that emits backgroundChanged.
 */
#include "media/backgroundmediastate.h"

#include "media/mediaurl.h"

namespace zelvora {

namespace {

// The provider is held by QPointer, so a provider destroyed before the request is made yields a
// null player instead of a call on a deleted object.
QCoro::Task<BackgroundVideoPlayer *> requestPlayer(QPointer<BackgroundVideoProvider> provider,
                                                   std::optional<QString> url) {
    if (!provider)
        co_return nullptr;
    co_return co_await provider->getMediaControllerForUrl(std::move(url));
}

} // namespace

BackgroundMediaState::BackgroundMediaState(bool allowFallbackWhileLoading, QObject *parent)
    : QObject(parent)
    , m_allowFallbackWhileLoading(allowFallbackWhileLoading) {}

BackgroundMediaState::~BackgroundMediaState() {
    // Disposing first makes any player answer still awaited be thrown away, and keeps the state
    // callback, which captures this, from running during destruction.
    if (m_manager)
        m_manager->dispose();
}

void BackgroundMediaState::setVideoProvider(BackgroundVideoProvider *provider) {
    if (m_provider == provider)
        return;
    m_provider = provider;
    // The players of one provider are never mixed with another's.
    if (m_manager) {
        m_manager->dispose();
        // dispose() makes the old manager inert at once. The next _update builds a new manager on
        // the new provider.
        m_manager->deleteLater();
        m_manager = nullptr;
    }
    emit videoProviderChanged();
    _update();
    emit backgroundChanged();
}

void BackgroundMediaState::setMedia(const QString &media) {
    if (m_media == media)
        return;
    m_media = media;
    // Everything downstream uses the normalised value, so two texts that normalise alike cause no
    // resync.
    m_normalized = MediaUrl::normalizeGroupPictureMedia(media);
    emit mediaChanged();
    _update();
    emit backgroundChanged();
}

void BackgroundMediaState::setIdentity(qint64 identity) {
    if (m_identity == identity)
        return;
    m_identity = identity;
    // Emits no backgroundChanged itself: a resync reports any visible change through the manager's
    // callback.
    _update();
}

void BackgroundMediaState::setAllowsFallbackWhileLoading(bool allow) {
    if (m_allowFallbackWhileLoading == allow)
        return;
    // The flag only feeds chooseSource, so no resync is needed, just a fresh query by the view.
    m_allowFallbackWhileLoading = allow;
    emit backgroundChanged();
}

void BackgroundMediaState::componentComplete() {
    // Setters called during building only stored their values; they take effect together here.
    m_building = false;
    _update();
    emit backgroundChanged();
}

void BackgroundMediaState::_update() {
    if (m_building || !m_provider)
        return;
    if (!m_manager) {
        // The lambda keeps a QPointer rather than this, so it does not reach a provider that is
        // gone.
        const QPointer<BackgroundVideoProvider> provider(m_provider);
        m_manager = new BackgroundVideoControllerManager(
            [this] { emit backgroundChanged(); },
            [provider](std::optional<QString> url) { return requestPlayer(provider, std::move(url)); }, this);
        m_manager->setFallbackController(m_provider->fallbackController());
        // A new manager is always synced, even if the synced values match, because those values
        // described the disposed manager.
        m_syncedMedia = m_normalized;
        m_syncedIdentity = m_identity;
        m_manager->syncMediaUrl(m_normalized);
        return;
    }
    // Refreshed on every update; setFallbackController ignores the player it already holds.
    m_manager->setFallbackController(m_provider->fallbackController());
    if (m_syncedMedia == m_normalized && m_syncedIdentity == m_identity)
        return;
    m_syncedMedia = m_normalized;
    m_syncedIdentity = m_identity;
    m_manager->syncMediaUrl(m_normalized);
}

BackgroundVideoControllerManager::Source BackgroundMediaState::backgroundSource() const {
    // Without a manager both render flags are false, so only Image or None can come out.
    if (!m_manager)
        return BackgroundVideoControllerManager::chooseSource(m_normalized, false, false,
                                                              m_allowFallbackWhileLoading);
    return m_manager->sourceFor(m_normalized, m_allowFallbackWhileLoading);
}

BackgroundVideoPlayer *BackgroundMediaState::backgroundPlayer() const {
    switch (backgroundSource()) {
    case BackgroundVideoControllerManager::Source::MediaVideo:
        // MediaVideo and FallbackVideo need a renderable player, so m_manager is non-null in these
        // cases.
        return m_manager->mediaController();
    case BackgroundVideoControllerManager::Source::FallbackVideo:
        return m_manager->fallbackController();
    default:
        return nullptr;
    }
}

QUrl BackgroundMediaState::backgroundImage() const {
    if (backgroundSource() != BackgroundVideoControllerManager::Source::Image)
        return {};
    // Image is chosen only when m_normalized holds a value.
    const QUrl url(*m_normalized);
    return MediaUrl::isLoadable(url) ? url : QUrl();
}

} // namespace zelvora
