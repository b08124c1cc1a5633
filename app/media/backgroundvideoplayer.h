#pragma once
// One silent looping video that any number of views show at once.

#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zelvora {

/// A media player for one video address that feeds its frames to every attached view's sink.
/// It has no audio output, so it never makes a sound. Owned by BackgroundVideoProvider; views
/// borrow it and never dispose it. Nothing is loaded before initialize(), and a configured
/// player decodes only while at least one view shows it.
class BackgroundVideoPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the background video provider")
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)
    Q_PROPERTY(QSize size READ size NOTIFY sizeChanged)
public:
    explicit BackgroundVideoPlayer(QUrl source, QObject *parent = nullptr);
    ~BackgroundVideoPlayer() override;

    QUrl source() const { return m_source; }
    /// The media has loaded: it can be played and drawn.
    bool isInitialized() const { return m_initialized; }
    /// The video's natural size; empty until known.
    QSize size() const { return m_size; }
    bool isPlaying() const { return m_player && m_player->playbackState() == QMediaPlayer::PlayingState; }
    bool isLooping() const { return m_looping; }
    /// initialize() was called and the media is still loading.
    bool isLoading() const { return m_player && !m_initialized && !m_failed; }
    /// Whether the player makes any sound (never: it has no audio output).
    bool isAudible() const { return m_player && m_player->audioOutput() != nullptr; }
    int attachedSinkCount() const;

    /// Starts loading the media; ends in initializedChanged or in failed. Later calls do nothing.
    void initialize();
    /// Loops forever; plays whenever a view is attached and pauses while none is.
    void configure();

    /// Shows the video in `sink` too (a view's sink); the latest frame is shown at once.
    Q_INVOKABLE void attachSink(QVideoSink *sink);
    Q_INVOKABLE void detachSink(QVideoSink *sink);

signals:
    void initializedChanged();
    /// The media could not be loaded; emitted once.
    void failed(const QString &error);
    void sizeChanged();

private:
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void restart();
    /// Plays a configured player while a view is attached, pauses it otherwise.
    void updatePlayback();
    void fail(const QString &error);
    void setSize(QSize size);
    void forwardFrame(const QVideoFrame &frame);

    QUrl m_source;
    // Both made by initialize(): making either starts Qt's media backend, which start-up does
    // not wait for. The sink is destroyed after the player that writes to it.
    std::unique_ptr<QVideoSink> m_sink;
    std::unique_ptr<QMediaPlayer> m_player;
    QList<QPointer<QVideoSink>> m_outputs;
    QSize m_size;
    bool m_initialized = false;
    bool m_failed = false;
    bool m_looping = false;
};

/// Connects one view's video sink to a borrowed player while both exist (QML: the `player` and
/// the VideoOutput's `videoSink`). Changing either moves the connection.
class BackgroundVideoFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::BackgroundVideoPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
public:
    using QObject::QObject;
    ~BackgroundVideoFeed() override;

    BackgroundVideoPlayer *player() const { return m_player; }
    void setPlayer(BackgroundVideoPlayer *player);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

signals:
    void playerChanged();
    void videoSinkChanged();

private:
    void detach();
    void attach();

    QPointer<BackgroundVideoPlayer> m_player;
    QPointer<QVideoSink> m_sink;
};

} // namespace zelvora
