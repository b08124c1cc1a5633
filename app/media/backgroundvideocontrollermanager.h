#pragma once
// One showing place's borrowed background players: its media video and the fallback clip.

#include "media/backgroundvideoplayer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zelvora {

/// Borrows the players of one place that shows a background (a group cell, a page background)
/// and says what of them can be drawn. Only the answer to the latest media change is kept, so
/// switching A → B → A quickly ends on A. It never disposes a player: the provider owns them.
class BackgroundVideoControllerManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view state that shows a background")
public:
    /// What a background shows, from back to front of the choices.
    enum class Source { None, Image, MediaVideo, FallbackVideo };
    Q_ENUM(Source)

    using PlayerSource = std::function<QCoro::Task<BackgroundVideoPlayer *>(std::optional<QString>)>;

    /// `onStateChanged` is called whenever what can be drawn changes (never after disposal);
    /// `playerSource` is BackgroundVideoProvider::getMediaControllerForUrl of the tree's provider.
    BackgroundVideoControllerManager(std::function<void()> onStateChanged, PlayerSource playerSource,
                                     QObject *parent = nullptr);
    ~BackgroundVideoControllerManager() override;

    /// Takes the fallback player; an uninitialised one is watched until it becomes ready.
    void setFallbackController(BackgroundVideoPlayer *player);
    /// Switches to the player of `url` (already normalised); none for a text that is no video.
    void syncMediaUrl(const std::optional<QString> &url);
    void dispose();

    BackgroundVideoPlayer *mediaController() const { return m_media; }
    BackgroundVideoPlayer *fallbackController() const { return m_fallback; }
    bool canRenderMediaVideo() const { return m_media && m_media->isInitialized(); }
    bool canRenderFallbackVideo() const { return m_fallback && m_fallback->isInitialized(); }
    int generation() const { return m_generation; }
    bool isDisposed() const { return m_disposed; }

    /// What to draw for normalised `media`: a non-video media is its image; a video once its
    /// player can render; the fallback clip when there is no media (or, with
    /// `allowFallbackWhileLoading`, while the media video loads); otherwise nothing.
    Source sourceFor(const std::optional<QString> &media, bool allowFallbackWhileLoading) const;
    static Source chooseSource(const std::optional<QString> &media, bool canRenderMedia,
                               bool canRenderFallback, bool allowFallbackWhileLoading);

private:
    static QCoro::Task<> _takeMediaController(QPointer<BackgroundVideoControllerManager> self, int generation,
                                              QCoro::Task<BackgroundVideoPlayer *> answer);
    void _stateChanged();
    void _stopWatchingFallback();
    void _setMedia(BackgroundVideoPlayer *player);

    std::function<void()> m_onStateChanged;
    PlayerSource m_playerSource;
    QPointer<BackgroundVideoPlayer> m_media;
    QPointer<BackgroundVideoPlayer> m_fallback;
    QMetaObject::Connection m_fallbackWatch;
    QMetaObject::Connection m_mediaGone;
    int m_generation = 0;
    bool m_disposed = false;
};

} // namespace zelvora
