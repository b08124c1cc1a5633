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

// Fixed-width reads and writes; the caller guarantees that the bytes are there.
quint32 _u32be(const QByteArray &bytes, qsizetype offset);
quint32 _u32le(const QByteArray &bytes, qsizetype offset);
quint16 _u16le(const QByteArray &bytes, qsizetype offset);
qint64 _i64le(const QByteArray &bytes, qsizetype offset);
void _setU32le(QByteArray &bytes, qsizetype offset, quint32 value);
QString _ascii(const QByteArray &bytes, qsizetype offset, qsizetype length);

// One MPEG audio frame as announced by its 4-byte header.
struct _MpegFrameInfo {
    qsizetype frameLength = 0;
    qint64 durationMicroseconds = 0;
};

// Length of a leading ID3v2 tag (header, body and footer), 0 when there is none or it claims
// more bytes than the file has.
qsizetype _id3v2TagLength(const QByteArray &bytes);
std::optional<_MpegFrameInfo> _parseMpegFrameHeader(const QByteArray &bytes, qsizetype offset);
// First offset at or after `from` holding a valid frame header, or -1.
qsizetype _nextMpegFrameOffset(const QByteArray &bytes, qsizetype from);

// What an Ogg stream's identification header tells about its timing.
struct _OggIdentification {
    qint64 sampleRate = 0;
    qint64 preSkip = 0;
};

std::optional<_OggIdentification> _readOggIdentification(const QByteArray &packet);
// Recomputes the checksum of the page that starts at `pageStart` and ends at `end`.
void _rewriteOggPageChecksum(QByteArray &bytes, qsizetype end, qsizetype pageStart);

} // namespace AudioTrimming
