/*
 * Loads one video address into a QMediaPlayer with no audio output, writes its frames into a
 * private QVideoSink and copies each frame to every attached view sink. BackgroundVideoFeed makes
 * and moves those attachments for one QML view. initialize builds the player, and media status
 * then moves it once to initialized or to failed, never both. Once configure has set looping,
 * updatePlayback plays while any attached sink is alive and pauses while none is, so a video
 * nobody sees stops decoding. Sinks destroyed without detaching are pruned on the next frame or
 * detach.
 */
#include "media/backgroundvideoplayer.h"

#include <QMediaMetaData>

namespace zelvora {

BackgroundVideoPlayer::BackgroundVideoPlayer(QUrl source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source)) {}

BackgroundVideoPlayer::~BackgroundVideoPlayer() {
    // Signals are cut first, so a late frame or status change cannot call into this object while
    // it is being destroyed.
    if (m_sink)
        m_sink->disconnect(this);
    if (m_player) {
        m_player->disconnect(this);
        m_player->stop();
    }
}

int BackgroundVideoPlayer::attachedSinkCount() const {
    // Counts only live sinks; dead entries stay in m_outputs until pruned.
    return int(
        std::count_if(m_outputs.begin(), m_outputs.end(), [](const auto &sink) { return !sink.isNull(); }));
}

void BackgroundVideoPlayer::initialize() {
    // A failed player is never retried.
    if (m_player || m_initialized || m_failed)
        return;
    if (!m_source.isValid()) {
        // An invalid address fails before any backend object is made.
        fail(QStringLiteral("Invalid video address"));
        return;
    }
    m_sink = std::make_unique<QVideoSink>();
    // Frames may arrive from the decoder's thread; they are handed on in this object's thread.
    connect(m_sink.get(), &QVideoSink::videoFrameChanged, this, &BackgroundVideoPlayer::forwardFrame);
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setVideoSink(m_sink.get());
    // Connected before setSource, so the first status changes are seen.
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, &BackgroundVideoPlayer::onMediaStatus);
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &error) { fail(error); });
    m_player->setSource(m_source);
}

void BackgroundVideoPlayer::configure() {
    // updatePlayback and the end-of-media handling both check this flag; without configure a
    // player never plays.
    m_looping = true;
    if (m_player)
        m_player->setLoops(QMediaPlayer::Infinite);
    updatePlayback();
}

void BackgroundVideoPlayer::updatePlayback() {
    if (!m_player || !m_looping)
        return;
    // Example: with two views attached, one detaching leaves a count of 1 and playback goes on;
    // the last one detaching pauses it.
    const bool shown = attachedSinkCount() > 0;
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    if (shown && !playing) {
        // A player stopped at the end is rewound so play starts from the beginning.
        if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
            m_player->setPosition(0);
        m_player->play();
    } else if (!shown && playing) {
        m_player->pause();
    }
}

void BackgroundVideoPlayer::onMediaStatus(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        // The first of these statuses marks the player initialized once. Its size comes from
        // metadata if present, otherwise from the first frame.
        if (!m_initialized && !m_failed) {
            const QVariant resolution = m_player->metaData().value(QMediaMetaData::Resolution);
            if (resolution.isValid())
                setSize(resolution.toSize());
            m_initialized = true;
            emit initializedChanged();
        }
        break;
    case QMediaPlayer::EndOfMedia:
        // The FFmpeg backend of Qt 6.4 stops at the end whatever the loop count: start over,
        // once the backend has finished handling the end.
        if (m_looping)
            QMetaObject::invokeMethod(this, &BackgroundVideoPlayer::restart, Qt::QueuedConnection);
        break;
    case QMediaPlayer::InvalidMedia:
        // Ignored after initialization, since fail returns once the player is initialized.
        fail(m_player->errorString().isEmpty() ? QStringLiteral("Invalid media") : m_player->errorString());
        break;
    default:
        break;
    }
}

void BackgroundVideoPlayer::restart() {
    // Starts over from the beginning if a view shows it; otherwise when one is attached again.
    if (m_player && m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
        updatePlayback();
}

void BackgroundVideoPlayer::fail(const QString &error) {
    // A playback error on an already loaded video emits nothing.
    if (m_failed || m_initialized)
        return;
    m_failed = true;
    emit failed(error.isEmpty() ? QStringLiteral("Unknown media error") : error);
}

void BackgroundVideoPlayer::setSize(QSize size) {
    // An empty size, such as from an invalid frame, never replaces a known one.
    if (size == m_size || size.isEmpty())
        return;
    m_size = size;
    emit sizeChanged();
}

void BackgroundVideoPlayer::forwardFrame(const QVideoFrame &frame) {
    if (frame.isValid())
        setSize(frame.size());
    const qsizetype before = m_outputs.size();
    // Dead sinks are dropped before frames are handed on.
    m_outputs.removeIf([](const auto &sink) { return sink.isNull(); });
    for (const auto &sink : std::as_const(m_outputs))
        sink->setVideoFrame(frame);
    // A view that went away without detaching.
    if (m_outputs.size() != before)
        updatePlayback();
}

void BackgroundVideoPlayer::attachSink(QVideoSink *sink) {
    // A sink is listed at most once, so attaching twice does not count twice.
    if (!sink || m_outputs.contains(sink))
        return;
    m_outputs.append(sink);
    // A newly attached view shows the latest frame instead of staying blank until the next one.
    if (const QVideoFrame frame = m_sink ? m_sink->videoFrame() : QVideoFrame(); frame.isValid())
        sink->setVideoFrame(frame);
    updatePlayback();
}

void BackgroundVideoPlayer::detachSink(QVideoSink *sink) {
    // Also drops dead entries, so the count used next is current.
    m_outputs.removeIf([sink](const auto &attached) { return attached.isNull() || attached == sink; });
    updatePlayback();
}

BackgroundVideoFeed::~BackgroundVideoFeed() {
    detach();
}

void BackgroundVideoFeed::setPlayer(BackgroundVideoPlayer *player) {
    if (m_player == player)
        return;
    // The old pair is cut before either side changes; attach does nothing until both player and
    // sink are set.
    detach();
    m_player = player;
    attach();
    emit playerChanged();
}

void BackgroundVideoFeed::setVideoSink(QVideoSink *sink) {
    if (m_sink == sink)
        return;
    detach();
    m_sink = sink;
    attach();
    emit videoSinkChanged();
}

void BackgroundVideoFeed::detach() {
    if (m_player && m_sink)
        m_player->detachSink(m_sink);
    // The view keeps no stale picture of a player it no longer shows.
    if (m_sink)
        m_sink->setVideoFrame({});
}

void BackgroundVideoFeed::attach() {
    if (m_player && m_sink)
        m_player->attachSink(m_sink);
}

} // namespace zelvora
