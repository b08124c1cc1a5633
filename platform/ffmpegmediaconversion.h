#pragma once
// The media-conversion channel over FFmpeg's libraries (libavformat, libavcodec, libswresample),
// which it loads as a module at the first conversion: the first audio stream of a file becomes an
// M4A file. AAC is copied packet by packet without
// re-encoding; any other codec is decoded and encoded to AAC. An optional limit keeps only the
// audio that ends within it. The work runs on a worker thread.

#include "mediaconversionchannel.h"

namespace zelvora::platform {

class FfmpegMediaConversionChannel : public MediaConversionChannel {
public:
    QCoro::Task<QVariantMap> invokeMethod(QString method, QVariantMap arguments) override;

    /// Writes `destination` (M4A) from the first audio stream of `source`, at most
    /// `maxDurationMicroseconds` long (0: all of it). Synchronous, callable from any thread.
    /// Throws MediaConversionError: "no_audio_track" when there is no audio stream,
    /// "conversion_failed" for anything else (a missing conversion module too).
    static void convertToM4a(const QString &source, const QString &destination,
                             qint64 maxDurationMicroseconds);
    /// A new, empty file in the system temporary directory named after `suggestedFileName`.
    static QString createTemporaryOutputFile(const QString &suggestedFileName);
};

} // namespace zelvora::platform
