#pragma once
// The media-conversion channel: the app hands it media files it cannot cut or convert itself and
// gets back the path of a new file. Methods and their map arguments and replies:
//   "trimAudio"             {sourcePath, suggestedFileName, maxDurationMilliseconds} -> {path}
//   "extractAudioFromVideo" {sourcePath, suggestedFileName}                          -> {path}
// A failure is a MediaConversionError with a code ("no_audio_track" when a video has no sound);
// a platform without the channel throws MediaConversionNotImplemented for every method.

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

namespace zelvora::platform {

/// A failure the channel reports: a short code and a message.
class MediaConversionError : public std::runtime_error {
public:
    MediaConversionError(QString code, QString message);
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

/// The channel (or the method) has no implementation on this platform.
class MediaConversionNotImplemented : public std::runtime_error {
public:
    explicit MediaConversionNotImplemented(const QString &method);
};

class MediaConversionChannel {
public:
    static constexpr auto kChannelName = "zelvora/media_conversion";

    virtual ~MediaConversionChannel() = default;
    /// Runs one method; the reply map holds "path" on success.
    virtual QCoro::Task<QVariantMap> invokeMethod(QString method, QVariantMap arguments) = 0;
};

/// The channel of a build without the media libraries: every method is missing.
class UnavailableMediaConversionChannel : public MediaConversionChannel {
public:
    QCoro::Task<QVariantMap> invokeMethod(QString method, QVariantMap arguments) override;
};

/// The best channel this build has: the FFmpeg-library one when it was built with it.
std::unique_ptr<MediaConversionChannel> createMediaConversionChannel();

} // namespace zelvora::platform
