#include "media/audiotrimming.h"

#include <QIODevice>
#include <QList>

#include <algorithm>
#include <array>
#include <cmath>

namespace AudioTrimming {

namespace {

// Fixed-width reads and writes; the caller guarantees that the bytes are there.
quint32 u32be(const QByteArray &bytes, qsizetype offset);
quint32 u32le(const QByteArray &bytes, qsizetype offset);
quint16 u16le(const QByteArray &bytes, qsizetype offset);
qint64 i64le(const QByteArray &bytes, qsizetype offset);
void setU32le(QByteArray &bytes, qsizetype offset, quint32 value);
QString ascii(const QByteArray &bytes, qsizetype offset, qsizetype length);

// First offset at or after `from` holding a valid frame header, or -1.
qsizetype nextMpegFrameOffset(const QByteArray &bytes, qsizetype from);

// What an Ogg stream's identification header tells about its timing.
struct OggIdentification {
    qint64 sampleRate = 0;
    qint64 preSkip = 0;
};

std::optional<OggIdentification> readOggIdentification(const QByteArray &packet);
// Recomputes the checksum of the page that starts at `pageStart` and ends at `end`.
void rewriteOggPageChecksum(QByteArray &bytes, qsizetype end, qsizetype pageStart);

quint8 byteAt(const QByteArray &bytes, qsizetype offset) {
    return static_cast<quint8>(bytes.at(offset));
}

TrimResult failure(const char *message) {
    return {{}, QString::fromLatin1(message)};
}

void setU32be(QByteArray &bytes, qsizetype offset, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// ---- MPEG audio ----

enum MpegVersion { Mpeg25 = 0, Mpeg2 = 2, Mpeg1 = 3 };

// Bit rates in kbit/s by index. ISO/IEC 11172-3 (MPEG-1) per layer, ISO/IEC 13818-3 (MPEG-2 and
// 2.5) for Layer I and for Layers II and III together.
constexpr std::array<std::array<int, 15>, 3> mpeg1Bitrates{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
}};
constexpr std::array<std::array<int, 15>, 2> mpeg2Bitrates{{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};

int mpegSampleRate(quint32 version, quint32 index) {
    constexpr std::array<int, 3> rates{44100, 48000, 32000};
    const int rate = rates[index];
    return version == Mpeg1 ? rate : version == Mpeg2 ? rate / 2 : rate / 4;
}

// An MPEG-1/2 Layer III frame may start with a Xing/Info or VBRI header instead of audio: a frame
// count, a byte count, a seek table and (LAME) the encoder padding, all describing the whole
// original stream. Players take the duration from it, so after a cut it must describe the cut
// stream, or the clip still reports its old length.
class InfoFrameRewriter {
public:
    // `frameStarts` are the offsets in `out` of every copied frame, the first one being the
    // candidate header frame; `out` ends with the last copied frame. `cut` tells that frames
    // were left out at the 20-second limit.
    static void rewrite(QByteArray &out, const QList<qsizetype> &frameStarts, bool cut) {
        const qsizetype start = frameStarts.first();
        const qsizetype frameEnd = frameStarts.size() > 1 ? frameStarts.at(1) : out.size();
        const quint32 header = u32be(out, start);
        const quint32 version = (header >> 19) & 3;
        const bool layer3 = ((header >> 17) & 3) == 1;
        if (!layer3)
            return;
        const bool mono = ((header >> 6) & 3) == 3;
        const qsizetype sideInfo = version == Mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const auto audioFrames = static_cast<quint32>(frameStarts.size() - 1);
        const auto streamBytes = static_cast<quint32>(out.size() - start);

        const qsizetype xing = start + 4 + sideInfo;
        if (xing + 8 <= frameEnd && (ascii(out, xing, 4) == u"Xing" || ascii(out, xing, 4) == u"Info")) {
            rewriteXing(out, xing, frameEnd, start, frameStarts, audioFrames, streamBytes, cut);
            return;
        }
        const qsizetype vbri = start + 36;
        if (vbri + 18 <= frameEnd && ascii(out, vbri, 4) == u"VBRI") {
            setU32be(out, vbri + 10, streamBytes);
            setU32be(out, vbri + 14, audioFrames);
        }
    }

private:
    static void rewriteXing(QByteArray &out, qsizetype xing, qsizetype frameEnd, qsizetype start,
                            const QList<qsizetype> &frameStarts, quint32 audioFrames, quint32 streamBytes,
                            bool cut) {
        const quint32 flags = u32be(out, xing + 4);
        qsizetype field = xing + 8;
        if (flags & 1) {
            if (field + 4 > frameEnd)
                return;
            setU32be(out, field, audioFrames);
            field += 4;
        }
        if (flags & 2) {
            if (field + 4 > frameEnd)
                return;
            setU32be(out, field, streamBytes);
            field += 4;
        }
        if (flags & 4) {
            if (field + 100 > frameEnd)
                return;
            writeSeekTable(out, field, start, frameStarts, streamBytes);
            field += 100;
        }
        if (flags & 8)
            field += 4;
        rewriteLameExtension(out, field, frameEnd, start, streamBytes, cut);
    }

    // Entry i: the position of the frame at i percent of the playing time, in 256ths of the
    // stream's length.
    static void writeSeekTable(QByteArray &out, qsizetype table, qsizetype start,
                               const QList<qsizetype> &frameStarts, quint32 streamBytes) {
        const qsizetype audioFrames = frameStarts.size() - 1;
        for (int i = 0; i < 100; ++i) {
            qint64 entry = 0;
            if (audioFrames > 0) {
                const qsizetype frame = 1 + std::min<qsizetype>(audioFrames - 1, i * audioFrames / 100);
                entry = std::min<qint64>(255, qint64(frameStarts.at(frame) - start) * 256 / streamBytes);
            }
            out[table + i] = static_cast<char>(entry);
        }
    }

    // The LAME extension carries the encoder's trailing padding, the stream length and a CRC-16
    // over the frame up to its own field. The padding belongs to the original last frame: after a
    // cut every remaining frame is whole audio.
    static void rewriteLameExtension(QByteArray &out, qsizetype lame, qsizetype frameEnd, qsizetype start,
                                     quint32 streamBytes, bool cut) {
        if (lame + 36 > frameEnd)
            return;
        const QString encoder = ascii(out, lame, 4);
        if (encoder != u"LAME" && encoder != u"Lavf" && encoder != u"Lavc")
            return;
        if (cut) {
            out[lame + 22] = static_cast<char>(byteAt(out, lame + 22) & 0xF0);
            out[lame + 23] = 0;
        }
        setU32be(out, lame + 28, streamBytes);
        const quint16 crc = crc16(out, start, lame + 34);
        out[lame + 34] = static_cast<char>(crc >> 8);
        out[lame + 35] = static_cast<char>(crc);
    }

    // CRC-16 with polynomial 0x8005, bits reflected, initial value 0.
    static quint16 crc16(const QByteArray &bytes, qsizetype from, qsizetype to) {
        quint16 crc = 0;
        for (qsizetype i = from; i < to; ++i) {
            crc ^= byteAt(bytes, i);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        }
        return crc;
    }
};

// ---- Ogg ----

constexpr std::array<quint32, 256> _oggCrcTable = [] {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 value = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
        table[i] = value;
    }
    return table;
}();

// When the kept page ends in the first part of a packet that continues on the next (dropped)
// page, that unfinished packet is removed from the page so that the stream ends on a whole packet.
void dropUnfinishedPacket(QByteArray &out, qsizetype pageStart) {
    const int segments = byteAt(out, pageStart + 26);
    const qsizetype table = pageStart + 27;
    int kept = segments;
    while (kept > 0 && byteAt(out, table + kept - 1) == 255)
        --kept;
    if (kept == segments || kept == 0)
        return;
    qsizetype keptBody = 0;
    for (int i = 0; i < kept; ++i)
        keptBody += byteAt(out, table + i);
    QByteArray page = out.mid(pageStart, 27 + kept);
    page[26] = static_cast<char>(kept);
    page += QByteArrayView(out).sliced(table + segments, keptBody);
    out.truncate(pageStart);
    out += page;
}

} // namespace

// ---- Byte helpers ----

namespace {
quint32 u32be(const QByteArray &bytes, qsizetype offset) {
    Q_ASSERT(offset >= 0 && offset + 4 <= bytes.size());
    return quint32(byteAt(bytes, offset)) << 24 | quint32(byteAt(bytes, offset + 1)) << 16 |
           quint32(byteAt(bytes, offset + 2)) << 8 | byteAt(bytes, offset + 3);
}

quint32 u32le(const QByteArray &bytes, qsizetype offset) {
    Q_ASSERT(offset >= 0 && offset + 4 <= bytes.size());
    return quint32(byteAt(bytes, offset + 3)) << 24 | quint32(byteAt(bytes, offset + 2)) << 16 |
           quint32(byteAt(bytes, offset + 1)) << 8 | byteAt(bytes, offset);
}

quint16 u16le(const QByteArray &bytes, qsizetype offset) {
    Q_ASSERT(offset >= 0 && offset + 2 <= bytes.size());
    return quint16(byteAt(bytes, offset + 1) << 8 | byteAt(bytes, offset));
}

qint64 i64le(const QByteArray &bytes, qsizetype offset) {
    Q_ASSERT(offset >= 0 && offset + 8 <= bytes.size());
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | byteAt(bytes, offset + i);
    return static_cast<qint64>(value);
}

void setU32le(QByteArray &bytes, qsizetype offset, quint32 value) {
    Q_ASSERT(offset >= 0 && offset + 4 <= bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

QString ascii(const QByteArray &bytes, qsizetype offset, qsizetype length) {
    Q_ASSERT(offset >= 0 && offset + length <= bytes.size());
    return QString::fromLatin1(QByteArrayView(bytes).sliced(offset, length));
}
} // namespace

// ---- MP3 ----

qsizetype id3v2TagLength(const QByteArray &bytes) {
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (byteAt(bytes, i) & 0x7F);
    const bool footer = byteAt(bytes, 5) & 0x10;
    const qsizetype length = 10 + size + (footer ? 10 : 0);
    return length > bytes.size() ? 0 : length;
}

std::optional<MpegFrameInfo> parseMpegFrameHeader(const QByteArray &bytes, qsizetype offset) {
    if (offset < 0 || bytes.size() - offset < 4)
        return std::nullopt;
    const quint32 header = u32be(bytes, offset);
    const quint32 version = (header >> 19) & 3;
    const quint32 layerBits = (header >> 17) & 3;
    const quint32 bitrateIndex = (header >> 12) & 15;
    const quint32 rateIndex = (header >> 10) & 3;
    if ((header >> 21) != 0x7FF || version == 1 || layerBits == 0 || bitrateIndex == 0 ||
        bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;

    const int layer = 4 - int(layerBits);
    const int kbps = version == Mpeg1 ? mpeg1Bitrates[layer - 1][bitrateIndex]
                                      : mpeg2Bitrates[layer == 1 ? 0 : 1][bitrateIndex];
    const qint64 bitrate = qint64(kbps) * 1000;
    const qint64 rate = mpegSampleRate(version, rateIndex);
    const qint64 padding = (header >> 9) & 1;

    qsizetype length = 0;
    int samples = 0;
    if (layer == 1) {
        length = (12 * bitrate / rate + padding) * 4;
        samples = 384;
    } else if (layer == 2 || version == Mpeg1) {
        length = 144 * bitrate / rate + padding;
        samples = 1152;
    } else {
        length = 72 * bitrate / rate + padding;
        samples = 576;
    }
    if (length <= 4)
        return std::nullopt;
    return MpegFrameInfo{length, std::llround(samples * 1'000'000.0 / double(rate))};
}

namespace {
qsizetype nextMpegFrameOffset(const QByteArray &bytes, qsizetype from) {
    for (qsizetype offset = std::max<qsizetype>(from, 0); bytes.size() - offset >= 4; ++offset) {
        // Cheap pre-check on the sync byte before the full header parse.
        if (byteAt(bytes, offset) == 0xFF && parseMpegFrameHeader(bytes, offset))
            return offset;
    }
    return -1;
}
} // namespace

TrimResult trimMp3(const QByteArray &bytes) {
    const qsizetype tagLength = id3v2TagLength(bytes);
    QByteArray out;
    out.reserve(std::min<qsizetype>(bytes.size(), 4 * 1024 * 1024));
    out.append(QByteArrayView(bytes).first(tagLength));

    QList<qsizetype> frameStarts;
    qint64 totalMicroseconds = 0;
    qsizetype offset = tagLength;
    bool cut = false;
    while (true) {
        const qsizetype frame = nextMpegFrameOffset(bytes, offset);
        if (frame < 0)
            break;
        const MpegFrameInfo info = *parseMpegFrameHeader(bytes, frame);
        if (info.frameLength > bytes.size() - frame)
            break;
        totalMicroseconds += info.durationMicroseconds;
        if (!frameStarts.isEmpty() && totalMicroseconds > maxDurationMicroseconds) {
            cut = true;
            break;
        }
        frameStarts.append(out.size());
        out.append(QByteArrayView(bytes).sliced(frame, info.frameLength));
        offset = frame + info.frameLength;
    }
    if (frameStarts.isEmpty())
        return failure("No MP3 audio frames were found.");
    InfoFrameRewriter::rewrite(out, frameStarts, cut);
    return {out, {}};
}

// ---- WAV ----

namespace {

// Where the WAV cutter reads from: `read(offset, length)` gives exactly those bytes of a file of
// `size` bytes, or fewer when the file cannot be read.
struct WavBytes {
    const QByteArray &bytes;
    qint64 size() const { return bytes.size(); }
    QByteArray read(qint64 offset, qint64 length) const { return bytes.mid(offset, length); }
};

struct WavFile {
    QIODevice &file;
    qint64 fileSize;
    qint64 size() const { return fileSize; }
    QByteArray read(qint64 offset, qint64 length) const {
        if (!file.seek(offset))
            return {};
        return file.read(length);
    }
};

// The cut reads the chunk headers, the fmt fields, and once the prefix that is kept: every chunk
// before the data chunk and the kept part of the data.
template <class Source> TrimResult trimWavFrom(const Source &source) {
    const qint64 fileSize = source.size();
    if (fileSize < 44)
        return failure("Invalid WAV file.");
    const QByteArray riff = source.read(0, 12);
    if (riff.size() < 12)
        return failure("Could not read the WAV file.");
    if (ascii(riff, 0, 4) != u"RIFF" || ascii(riff, 8, 4) != u"WAVE")
        return failure("Invalid WAV file.");

    qint64 byteRate = 0;
    qint64 blockAlign = 0;
    qint64 dataStart = -1;
    qint64 dataSizeField = -1;
    qint64 dataSize = 0;
    qint64 offset = 12;
    while (fileSize - offset >= 8) {
        const QByteArray header = source.read(offset, 8);
        if (header.size() < 8)
            return failure("Could not read the WAV file.");
        const qint64 size = u32le(header, 4);
        const qint64 body = offset + 8;
        if (size > fileSize - body)
            return failure("Invalid WAV chunk size.");
        const QString id = ascii(header, 0, 4);
        if (id == u"fmt ") {
            if (size < 16)
                return failure("Invalid WAV fmt chunk.");
            const QByteArray fields = source.read(body + 8, 6);
            if (fields.size() < 6)
                return failure("Could not read the WAV file.");
            byteRate = u32le(fields, 0);
            blockAlign = u16le(fields, 4);
        } else if (id == u"data") {
            dataStart = body;
            dataSizeField = offset + 4;
            dataSize = size;
            break;
        }
        offset = body + size + (size & 1);
    }
    if (dataStart < 0 || byteRate <= 0 || blockAlign <= 0)
        return failure("WAV duration metadata is invalid.");

    qint64 kept = std::min(dataSize, byteRate * maxDurationMicroseconds / 1'000'000);
    kept -= kept % blockAlign;
    if (kept <= 0)
        return failure("WAV trim would produce an empty clip.");

    // A chunk of odd length is followed by a pad byte, which the RIFF size counts.
    const qint64 length = dataStart + kept;
    QByteArray out = source.read(0, length);
    if (out.size() < length)
        return failure("Could not read the WAV file.");
    if (kept & 1)
        out.append('\0');
    setU32le(out, 4, static_cast<quint32>(out.size() - 8));
    setU32le(out, dataSizeField, static_cast<quint32>(kept));
    return {out, {}};
}

} // namespace

TrimResult trimWav(const QByteArray &bytes) {
    return trimWavFrom(WavBytes{bytes});
}

TrimResult trimWav(QIODevice &file) {
    return trimWavFrom(WavFile{file, file.size()});
}

// ---- Ogg ----

namespace {
std::optional<OggIdentification> readOggIdentification(const QByteArray &packet) {
    if (packet.size() > 15 && byteAt(packet, 0) == 1 && ascii(packet, 1, 6) == u"vorbis")
        return OggIdentification{u32le(packet, 12), 0};
    if (packet.size() > 18 && packet.startsWith("OpusHead"))
        return OggIdentification{48000, u16le(packet, 10)};
    return std::nullopt;
}

void rewriteOggPageChecksum(QByteArray &bytes, qsizetype end, qsizetype pageStart) {
    Q_ASSERT(pageStart >= 0 && pageStart + 27 <= end && end <= bytes.size());
    setU32le(bytes, pageStart + 22, 0);
    quint32 crc = 0;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    for (qsizetype i = pageStart; i < end; ++i)
        crc = (crc << 8) ^ _oggCrcTable[(crc >> 24) ^ data[i]];
    setU32le(bytes, pageStart + 22, crc);
}
} // namespace

TrimResult trimOgg(const QByteArray &bytes) {
    std::optional<OggIdentification> identification;
    QByteArray packet;
    qint64 granuleLimit = 0;
    qsizetype keptStart = -1;
    qsizetype keptEnd = -1;
    qint64 keptGranule = 0;

    qsizetype offset = 0;
    while (bytes.size() - offset >= 27) {
        if (ascii(bytes, offset, 4) != u"OggS")
            return failure("Invalid Ogg page.");
        const int segments = byteAt(bytes, offset + 26);
        const qsizetype table = offset + 27;
        if (segments > bytes.size() - table)
            return failure("Invalid Ogg segment table.");
        qsizetype bodyLength = 0;
        for (int i = 0; i < segments; ++i)
            bodyLength += byteAt(bytes, table + i);
        const qsizetype body = table + segments;
        if (bodyLength > bytes.size() - body)
            return failure("Invalid Ogg page length.");
        const qsizetype pageEnd = body + bodyLength;

        if (!identification) {
            qsizetype segment = body;
            for (int i = 0; i < segments && !identification; ++i) {
                const int length = byteAt(bytes, table + i);
                packet.append(QByteArrayView(bytes).sliced(segment, length));
                segment += length;
                if (length < 255) {
                    identification = readOggIdentification(packet);
                    packet.clear();
                }
            }
            if (identification) {
                granuleLimit = identification->sampleRate * maxDurationMicroseconds / 1'000'000 +
                               identification->preSkip;
                packet.squeeze();
            }
        }
        if (identification) {
            const qint64 granule = i64le(bytes, offset + 6);
            if (granule > granuleLimit)
                break;
            if (granule >= 0) {
                keptStart = offset;
                keptEnd = pageEnd;
                keptGranule = granule;
            }
        }
        offset = pageEnd;
    }
    // Header pages alone (their granule position is 0) or audio that ends within the pre-skip
    // would make a clip that plays nothing.
    if (keptStart < 0 || keptGranule <= identification->preSkip)
        return failure("No complete Ogg audio page fit within 20 seconds.");

    QByteArray out = bytes.first(keptEnd);
    dropUnfinishedPacket(out, keptStart);
    out[keptStart + 5] = static_cast<char>(byteAt(out, keptStart + 5) | 0x04);
    rewriteOggPageChecksum(out, out.size(), keptStart);
    return {out, {}};
}

} // namespace AudioTrimming
