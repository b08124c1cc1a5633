#pragma once
// The entry point of the FFmpeg conversion module (zelvora-libav), which the client loads by name
// at its first conversion.

#include <QString>

namespace zelvora::platform {

/// Writes `destination` (M4A) from the first audio stream of `source`, at most
/// `maxDurationMicroseconds` long (0: all of it). True when written; otherwise false with the
/// failure's code ("no_audio_track", or "conversion_failed" for anything else) and a message.
/// Synchronous, callable from any thread.
using LibavConvertToM4a = bool (*)(const QString &source, const QString &destination,
                                   qint64 maxDurationMicroseconds, QString *code, QString *message) noexcept;

inline constexpr char kLibavModuleName[] = "zelvora-libav";
inline constexpr char kLibavConvertToM4aSymbol[] = "zelvoraConvertToM4a";

} // namespace zelvora::platform
