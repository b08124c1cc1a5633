/*
 * Builds the media-conversion channel and its errors: the build flag ZELVORA_HAVE_LIBAV picks the
 * FFmpeg channel, otherwise the unavailable one, whose every call fails with
 * MediaConversionNotImplemented.
 */
#include "mediaconversionchannel.h"

#ifdef ZELVORA_HAVE_LIBAV
#include "ffmpegmediaconversion.h"
#endif

namespace zelvora::platform {

// what() joins code and message with one space, so code "no_audio_track" and message "No sound"
// give "no_audio_track No sound".
MediaConversionError::MediaConversionError(QString code, QString message)
    : std::runtime_error((code + u' ' + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message)) {}

MediaConversionNotImplemented::MediaConversionNotImplemented(const QString &method)
    : std::runtime_error(QStringLiteral("No implementation found for method %1 on channel %2")
                             .arg(method, QLatin1String(MediaConversionChannel::kChannelName))
                             .toStdString()) {}

QCoro::Task<QVariantMap> UnavailableMediaConversionChannel::invokeMethod(QString method, QVariantMap) {
    // The co_return makes this body a coroutine, so the exception reaches the caller through the
    // task when it is awaited, not at the call itself.
    throw MediaConversionNotImplemented(method);
    co_return {};
}

std::unique_ptr<MediaConversionChannel> createMediaConversionChannel() {
#ifdef ZELVORA_HAVE_LIBAV
    return std::make_unique<FfmpegMediaConversionChannel>();
#else
    return std::make_unique<UnavailableMediaConversionChannel>();
#endif
}

} // namespace zelvora::platform
