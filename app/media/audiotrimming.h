#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

// Cuts MP3, WAV and Ogg (Vorbis, Opus) files to at most 20 seconds without decoding: whole MPEG
// frames, a prefix of the WAV data chunk, or whole Ogg pages are copied, and the header fields
// that must agree with the shorter file are rewritten. Pure functions over bytes, safe on any
// input, callable from any thread.
namespace AudioTrimming {

// The longest clip the cutters produce.
inline constexpr qint64 maxDurationMicroseconds = 20'000'000;

// The bytes of the cut file, or the reason the input could not be cut.
struct TrimResult {
    QByteArray bytes;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

TrimResult trimMp3(const QByteArray &bytes);
TrimResult trimWav(const QByteArray &bytes);
// The same WAV cut from an open, seekable file: reads only the chunk headers and the prefix that
// is kept (the chunks before the data chunk and the kept data), not the whole file.
TrimResult trimWav(QIODevice &file);
TrimResult trimOgg(const QByteArray &bytes);

// One MPEG audio frame as announced by its 4-byte header.
struct MpegFrameInfo {
    qsizetype frameLength = 0;
    qint64 durationMicroseconds = 0;
};

// Length of a leading ID3v2 tag (header, body and footer), 0 when there is none or it claims
// more bytes than the file has.
qsizetype id3v2TagLength(const QByteArray &bytes);
std::optional<MpegFrameInfo> parseMpegFrameHeader(const QByteArray &bytes, qsizetype offset);

} // namespace AudioTrimming
