// Cutting MP3, WAV and Ogg files to 20 seconds. Real files are made with ffmpeg in a temporary
// directory; ffprobe and ffmpeg judge the cut files, and the container structure of each cut is
// checked against its source.

#include "audiofixtures.h"
#include "media/audioselector.h"
#include "media/audiotrimming.h"

#include <QBuffer>
#include <QCoroTask>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace AudioFixtures;

namespace {

// Tests the cutters that shorten MP3, WAV and Ogg audio to at most 20 seconds, both the byte-level
// AudioTrimming functions and the AudioSelector operations that write the cut to a file.
// initTestCase builds the fixtures first and points TMPDIR inside the test directory, so later
// tests read fixtures from there and also find the cut files there. cutFile picks the
// AudioSelector operation by suffix, and capture turns an AudioTrimException into an error string,
// so each test checks either the written file or the message. Hand-built byte helpers cover inputs
// the encoders never produce.
constexpr double limitSeconds = 20.0;
// ffprobe prints durations in microseconds.
constexpr double printedPrecision = 1e-6;

// Ogg page built by hand, for inputs ffmpeg would never write.
QByteArray oggPage(qint64 granule, const QByteArray &packet, quint8 headerType = 0) {
    // Lacing values split the packet into 255-byte segments ending with one shorter value. A
    // 3000-byte packet gives eleven 255s and a final 195, and a packet of exactly 255 bytes gets a
    // trailing 0 so that it counts as ended.
    QByteArray lacing;
    qsizetype left = packet.size();
    do {
        const auto length = static_cast<quint8>(std::min<qsizetype>(left, 255));
        lacing.append(static_cast<char>(length));
        left -= length;
        if (length < 255)
            break;
    } while (true);
    QByteArray granuleBytes(8, '\0');
    qToLittleEndian(granule, granuleBytes.data());
    // The page header is the capture pattern, version 0, the header type flags and the
    // little-endian granule position. Then come serial number 7, page sequence and checksum fields
    // of zero, and the segment count and table.
    return "OggS" + QByteArray(1, '\0') + QByteArray(1, char(headerType)) + granuleBytes + u32le(7) +
           u32le(0) + u32le(0) + QByteArray(1, char(lacing.size())) + lacing + packet;
}

QByteArray vorbisIdentification(quint32 sampleRate) {
    // The sample rate sits at byte 12 of the packet, after the type byte, the codec name, a 4-byte
    // version and a one-byte channel count; oggTiming reads it from there.
    return "\x01vorbis" + u32le(0) + QByteArray(1, 1) + u32le(sampleRate) + QByteArray(12, '\0') + "\xb8\x01";
}

QByteArray wavFormat(quint32 byteRate, quint16 blockAlign) {
    // A 16-byte PCM fmt body: format 1, two channels, 44.1 kHz and 16 bits, with only the byte
    // rate and block align chosen per case.
    return u16le(1) + u16le(2) + u32le(44100) + u32le(byteRate) + u16le(blockAlign) + u16le(16);
}

// Gives the length of a leading ID3v2 tag from its 10-byte header and four 7-bit size bytes; a
// footer is not counted. For size bytes 00 00 01 7F, the size is 1 × 128 + 127 = 255 and the
// length is 265.
qsizetype id3Length(const QByteArray &bytes) {
    if (!bytes.startsWith("ID3"))
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (quint8(bytes.at(i)) & 0x7F);
    return 10 + size;
}

// Sample rate and pre-skip from the identification packet on the first page.
std::pair<qint64, qint64> oggTiming(const QByteArray &bytes) {
    // Byte 26 of a page is its segment count, so the first packet starts after the 27-byte header
    // and that many lacing bytes. An Opus head always gives 48 kHz, with its pre-skip at bytes
    // 10–11; anything else is read as a Vorbis identification packet with no pre-skip.
    const QByteArray packet = bytes.mid(27 + quint8(bytes.at(26)));
    if (packet.startsWith("OpusHead"))
        return {48000, qFromLittleEndian<quint16>(packet.constData() + 10)};
    return {readU32le(packet, 12), 0};
}

} // namespace

class TestAudioTrimming : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void mpegFrameHeaders_data();
    void mpegFrameHeaders();
    void id3v2TagLength_data();
    void id3v2TagLength();
    void cutsMp3Files_data();
    void cutsMp3Files();
    void cutsWavKeepingOnlyChunksBeforeData();
    void keepsPadByteAfterOddData();
    void cutsWavFromTheFileReadingOnlyWhatItKeeps();
    void cutsOggFiles_data();
    void cutsOggFiles();
    void rejectsUnusableInput_data();
    void rejectsUnusableInput();
    void sanitizedFileStem_data();
    void sanitizedFileStem();
    void writesCutFileToTemporaryDirectory();
    void reportsFailures_data();
    void reportsFailures();

private:
    // Holds either the cut file or the message of a failed cut.
    struct Outcome {
        AudioSelector::TrimmedAudioFile trimmed;
        QString error;
    };

    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    // Runs the AudioSelector operation for the file's extension to completion.
    static Outcome cutFile(const QString &path);
    static QCoro::Task<Outcome> capture(QCoro::Task<AudioSelector::TrimmedAudioFile> task);
    void makeVbriFixture();
    void makeChunkedWavFixture();

    // Holds the fixtures and, through TMPDIR, the cut files; it is removed together with the test
    // object.
    QTemporaryDir m_dir;
};

QCoro::Task<TestAudioTrimming::Outcome>
TestAudioTrimming::capture(QCoro::Task<AudioSelector::TrimmedAudioFile> task) {
    Outcome outcome;
    // Only AudioTrimException is turned into an error; any other exception propagates out of the
    // task.
    try {
        outcome.trimmed = co_await task;
    } catch (const AudioTrimException &error) {
        outcome.error = error.message();
    }
    co_return outcome;
}

TestAudioTrimming::Outcome TestAudioTrimming::cutFile(const QString &path) {
    const QString extension = QFileInfo(path).suffix();
    // Any suffix other than mp3 or wav goes to the Ogg cutter, which lets reportsFailures hand it
    // a WAV file named .ogg.
    if (extension == u"mp3")
        return QCoro::waitFor(capture(AudioSelector::_trimMp3ToMaxDuration(path)));
    if (extension == u"wav")
        return QCoro::waitFor(capture(AudioSelector::_trimWavToMaxDuration(path)));
    return QCoro::waitFor(capture(AudioSelector::_trimOggToMaxDuration(path)));
}

void TestAudioTrimming::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Cut files land in the system temporary directory; keep them inside this test's directory.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("tmp")));
    // On Unix, QDir::tempPath follows TMPDIR, and the next line checks that it does here.
    qputenv("TMPDIR", fixture(QStringLiteral("tmp")).toLocal8Bit());
    QCOMPARE(QDir::tempPath(), fixture(QStringLiteral("tmp")));

    const QStringList sine30{"-f", "lavfi", "-i", "sine=frequency=440:duration=30"};
    const QStringList noise30{"-f", "lavfi", "-i", "anoisesrc=duration=30:amplitude=0.3:seed=1"};
    // Each entry is a file name and the ffmpeg arguments. Most sources are 30 s long; the short
    // ones are 10 s, odd.wav is 2 s trimmed to 8001 one-byte samples (an odd byte count), and
    // vorbis-spanning is 25 s.
    const QList<std::pair<QString, QStringList>> fixtures{
        {"cbr.mp3", sine30 + QStringList{"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
        {"vbr.mp3", noise30 + QStringList{"-c:a", "libmp3lame", "-q:a", "4"}},
        {"mpeg2.mp3", sine30 + QStringList{"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k"}},
        {"mpeg25.mp3", sine30 + QStringList{"-ar", "8000", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "16k"}},
        {"layer2.mp3", sine30 + QStringList{"-ac", "2", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}},
        {"short.mp3",
         {"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "libmp3lame", "-b:a", "64k"}},
        {"plain.wav", sine30 + QStringList{"-ac", "2", "-c:a", "pcm_s16le"}},
        {"odd.wav",
         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-af",
          "atrim=end_sample=8001", "-c:a", "pcm_u8"}},
        {"vorbis.ogg", sine30 + QStringList{"-c:a", "libvorbis"}},
        {"opus.ogg", sine30 + QStringList{"-c:a", "libopus", "-b:a", "32k"}},
        // One 2.5 ms packet per page: pages end between 20 s and 20 s + pre-skip.
        {"opus-small-pages.ogg", sine30 + QStringList{"-c:a", "libopus", "-frame_duration", "2.5",
                                                      "-page_duration", "2500", "-b:a", "64k"}},
        // Large packets in full pages: packets continue from one page to the next.
        {"vorbis-spanning.ogg",
         {"-f", "lavfi", "-i", "anoisesrc=duration=25:sample_rate=44100:seed=1", "-ac", "2", "-c:a",
          "libvorbis", "-q:a", "10", "-page_duration", "60000000"}},
        // 255 packets of 120 ms on the first audio page: it ends after 26 s.
        {"opus-long-page.ogg", sine30 + QStringList{"-c:a", "libopus", "-frame_duration", "120",
                                                    "-page_duration", "30000000", "-b:a", "16k"}},
        {"short.ogg", {"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "libvorbis"}},
    };
    for (const auto &[name, arguments] : fixtures) {
        const QString error = makeWithFfmpeg(fixture(name), arguments);
        // Any ffmpeg failure stops the test case here, before the derived fixtures are built from
        // its output.
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // Both helpers read files made by the loop above, so they must run after it.
    makeVbriFixture();
    makeChunkedWavFixture();
}

// cbr.mp3 with its Xing/Info frame replaced by a VBRI frame (the other kind of header frame).
void TestAudioTrimming::makeVbriFixture() {
    QByteArray bytes = readFile(fixture("cbr.mp3"));
    const qsizetype start = id3Length(bytes);
    // The Info tag is 36 bytes into the first frame, after its 4-byte header and 32 bytes of side
    // information; its frame count is read from offset 44.
    QCOMPARE(bytes.mid(start + 36, 4), QByteArray("Info"));
    const quint32 frames = qFromBigEndian<quint32>(bytes.constData() + start + 44);
    // This is the MPEG-1 Layer III frame length: 144 × bitrate / sample rate, plus the padding bit
    // from the third header byte. Here 144 × 128000 / 44100 rounds down to 417, or 418 with
    // padding.
    const qsizetype frameLength = 144 * 128000 / 44100 + ((quint8(bytes.at(start + 2)) >> 1) & 1);
    QByteArray vbri(frameLength - 4, '\0');
    QByteArray fields(18, '\0');
    qToBigEndian<quint16>(1, fields.data());
    qToBigEndian<quint16>(75, fields.data() + 4);
    qToBigEndian<quint32>(quint32(bytes.size() - start), fields.data() + 6);
    qToBigEndian<quint32>(frames, fields.data() + 10);
    // The VBRI tag and its 18 bytes of fields go 36 bytes into the frame and replace the old frame
    // body; the 4-byte header stays. The fields hold version 1, the value 75, the byte count from
    // this frame to the end of the file, and the frame count copied from the Info tag.
    vbri.replace(32, 22, "VBRI" + fields);
    bytes.replace(start + 4, frameLength - 4, vbri);
    QVERIFY(writeFile(fixture("vbri.mp3"), bytes));
    // ffprobe takes the length from the VBRI frame.
    QVERIFY(qAbs(probeDuration(fixture("vbri.mp3")).value_or(0) - 30.0) < 0.1);
}

// plain.wav rebuilt as: fmt, an odd-sized chunk, LIST, data, LIST.
void TestAudioTrimming::makeChunkedWavFixture() {
    const QByteArray plain = readFile(fixture("plain.wav"));
    QByteArray format;
    QByteArray data;
    // Copies out the fmt and data bodies; the source's other chunks are dropped.
    for (const RiffChunk &chunk : riffChunks(plain)) {
        if (chunk.id == "fmt ")
            format = plain.mid(chunk.bodyOffset, chunk.size);
        if (chunk.id == "data")
            data = plain.mid(chunk.bodyOffset, chunk.size);
    }
    // 30 s of 44.1 kHz 16-bit stereo at 176,400 bytes a second.
    QCOMPARE(data.size(), 30 * 176400);
    // The note chunk has an odd three-byte body. One LIST chunk precedes the data and one follows
    // it, and the cut must drop the one that follows.
    const QByteArray wav =
        riffWave({riffChunk("fmt ", format), riffChunk("note", "odd"),
                  riffChunk("LIST", "INFO" + riffChunk("INAM", "before the data")), riffChunk("data", data),
                  riffChunk("LIST", "INFO" + riffChunk("ICMT", "after the data"))});
    QVERIFY(writeFile(fixture("chunks.wav"), wav));
}

void TestAudioTrimming::mpegFrameHeaders_data() {
    QTest::addColumn<quint32>("header");
    QTest::addColumn<qsizetype>("frameLength"); // 0: rejected
    QTest::addColumn<qint64>("durationMicroseconds");

    // Each header is written big-endian, and the expected length and duration follow from the
    // row's version, layer, bit rate and sample rate. For example, 1152 samples at 44.1 kHz last
    // 26,122 µs and 576 at 8 kHz last 72,000 µs. Rows with a length of 0 expect the header to be
    // refused.
    QTest::newRow("MPEG-1 L3 128k 44.1k") << 0xFFFB9064u << qsizetype(417) << qint64(26122);
    QTest::newRow("MPEG-1 L3 128k 44.1k padded") << 0xFFFB9264u << qsizetype(418) << qint64(26122);
    QTest::newRow("MPEG-1 L3 320k 48k") << 0xFFFBE444u << qsizetype(960) << qint64(24000);
    QTest::newRow("MPEG-1 L3 32k 32k") << 0xFFFB1844u << qsizetype(144) << qint64(36000);
    QTest::newRow("MPEG-1 L2 192k 44.1k") << 0xFFFDA004u << qsizetype(626) << qint64(26122);
    QTest::newRow("MPEG-1 L1 448k 48k padded") << 0xFFFFE600u << qsizetype(452) << qint64(8000);
    QTest::newRow("MPEG-2 L3 64k 22.05k") << 0xFFF38064u << qsizetype(208) << qint64(26122);
    QTest::newRow("MPEG-2 L3 160k 24k") << 0xFFF3E464u << qsizetype(480) << qint64(24000);
    QTest::newRow("MPEG-2 L2 8k 16k padded") << 0xFFF51A00u << qsizetype(73) << qint64(72000);
    QTest::newRow("MPEG-2 L1 256k 22.05k") << 0xFFF7E000u << qsizetype(556) << qint64(17415);
    QTest::newRow("MPEG-2.5 L3 16k 8k") << 0xFFE32800u << qsizetype(144) << qint64(72000);
    QTest::newRow("MPEG-2.5 L3 8k 11.025k") << 0xFFE31000u << qsizetype(52) << qint64(52245);
    QTest::newRow("reserved version") << 0xFFEB9064u << qsizetype(0) << qint64(0);
    QTest::newRow("reserved layer") << 0xFFF99064u << qsizetype(0) << qint64(0);
    QTest::newRow("free format") << 0xFFFB0064u << qsizetype(0) << qint64(0);
    QTest::newRow("bad bitrate") << 0xFFFBF064u << qsizetype(0) << qint64(0);
    QTest::newRow("reserved sample rate") << 0xFFFB9C64u << qsizetype(0) << qint64(0);
    QTest::newRow("no sync") << 0xFFDB9064u << qsizetype(0) << qint64(0);
}

void TestAudioTrimming::mpegFrameHeaders() {
    QFETCH(quint32, header);
    QFETCH(qsizetype, frameLength);
    QFETCH(qint64, durationMicroseconds);

    // The header goes at offset 2 of a 6-byte array, so parsing must honour the offset rather than
    // read from the start.
    QByteArray bytes(2, '\0');
    bytes.append(4, '\0');
    qToBigEndian(header, bytes.data() + 2);
    const auto info = AudioTrimming::parseMpegFrameHeader(bytes, 2);
    QCOMPARE(info.has_value(), frameLength > 0);
    if (info) {
        QCOMPARE(info->frameLength, frameLength);
        QCOMPARE(info->durationMicroseconds, durationMicroseconds);
    }
    // The header must lie entirely within the bytes.
    QVERIFY(!AudioTrimming::parseMpegFrameHeader(bytes.left(5), 2));
}

void TestAudioTrimming::id3v2TagLength_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("length");

    // The header bytes are the tag name, major version 4 and revision 0; each row appends flags
    // and four size bytes. Flag 0x10 marks a footer, which adds 10 bytes: 10 + 255 + 10 = 275.
    const QByteArray header = QByteArray("ID3\x04\x00", 5);
    // Synchsafe 0x01 0x7F = 255.
    const QByteArray body(255, 'x');
    QTest::newRow("none") << QByteArray(200, '\xFF') << qsizetype(0);
    QTest::newRow("tag") << header + QByteArray("\x00\x00\x00\x01\x7F", 5) + body << qsizetype(265);
    QTest::newRow("tag with footer") << QByteArray("ID3\x04\x00\x10\x00\x00\x01\x7F", 10) + body + "3DI" +
                                            body
                                     << qsizetype(275);
    // Only the low seven bits of each size byte count, so 80 80 80 81 FF still gives 255.
    QTest::newRow("high bits ignored")
        << header + QByteArray("\x80\x80\x80\x81\xFF", 5) + body << qsizetype(265);
    // A size of 256 claims more than the 255 bytes present, and a footer flag without footer bytes
    // also runs past the end; both give 0.
    QTest::newRow("size past the end")
        << header + QByteArray("\x00\x00\x00\x02\x00", 5) + body << qsizetype(0);
    QTest::newRow("footer past the end")
        << QByteArray("ID3\x04\x00\x10\x00\x00\x01\x7F", 10) + body << qsizetype(0);
    QTest::newRow("shorter than a header") << QByteArray("ID3\x04\x00\x00\x00\x00", 8) << qsizetype(0);
}

void TestAudioTrimming::id3v2TagLength() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, length);
    QCOMPARE(AudioTrimming::id3v2TagLength(bytes), length);
}

void TestAudioTrimming::cutsMp3Files_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("frameSeconds");

    QTest::newRow("CBR, MPEG-1 stereo") << QStringLiteral("cbr.mp3") << 1152 / 44100.0;
    QTest::newRow("VBR, MPEG-1 mono") << QStringLiteral("vbr.mp3") << 1152 / 44100.0;
    QTest::newRow("MPEG-2 Layer III mono") << QStringLiteral("mpeg2.mp3") << 576 / 22050.0;
    QTest::newRow("MPEG-2.5 Layer III stereo") << QStringLiteral("mpeg25.mp3") << 576 / 8000.0;
    QTest::newRow("MPEG-1 Layer II") << QStringLiteral("layer2.mp3") << 1152 / 44100.0;
    QTest::newRow("VBRI header frame") << QStringLiteral("vbri.mp3") << 1152 / 44100.0;
    QTest::newRow("under 20 s") << QStringLiteral("short.mp3") << 1152 / 44100.0;
}

void TestAudioTrimming::cutsMp3Files() {
    QFETCH(QString, name);
    QFETCH(double, frameSeconds);

    const QString source = fixture(name);
    // The source's ffprobe duration decides below which bound applies.
    const double sourceSeconds = probeDuration(source).value_or(0);
    QVERIFY(sourceSeconds > 0);

    const Outcome outcome = cutFile(source);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.trimmed.extension, QStringLiteral("mp3"));
    const QByteArray sourceBytes = readFile(source);
    const QByteArray cut = readFile(outcome.trimmed.file);
    // Any ID3 tag at the start of the source is copied unchanged into the cut.
    const qsizetype tag = id3Length(sourceBytes);
    QCOMPARE(cut.left(tag), sourceBytes.left(tag));

    const std::optional<double> seconds = probeDuration(outcome.trimmed.file);
    QVERIFY(seconds);
    // A source of 20 s or less must come out with the same printed duration.
    if (sourceSeconds <= limitSeconds) {
        QVERIFY2(qAbs(*seconds - sourceSeconds) < printedPrecision, qPrintable(QString::number(*seconds)));
    } else {
        // The budget of 20 s also pays for the header frame, and the decoder drops the encoder's
        // delay (under one frame) at the start: the audio ends within three frames of 20 s.
        QVERIFY2(*seconds <= limitSeconds + printedPrecision, qPrintable(QString::number(*seconds)));
        // At 1152 / 44100 ≈ 26.1 ms per frame, the lower bound is about 19.92 s.
        QVERIFY2(*seconds >= limitSeconds - 3 * frameSeconds, qPrintable(QString::number(*seconds)));
    }
    // ffmpeg's decode of the whole cut must print no errors.
    QCOMPARE(decodeErrors(outcome.trimmed.file), QByteArray());
}

void TestAudioTrimming::cutsWavKeepingOnlyChunksBeforeData() {
    const QString source = fixture("chunks.wav");
    const QByteArray sourceBytes = readFile(source);
    const Outcome outcome = cutFile(source);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.trimmed.extension, QStringLiteral("wav"));

    // 44.1 kHz, 16-bit stereo: 176,400 bytes a second, 4-byte blocks.
    const QByteArray cut = readFile(outcome.trimmed.file);
    // The RIFF size field counts everything after the first 8 bytes.
    QCOMPARE(readU32le(cut, 4), quint32(cut.size() - 8));
    QList<QByteArray> ids;
    const QList<RiffChunk> chunks = riffChunks(cut);
    for (const RiffChunk &chunk : chunks)
        ids.append(chunk.id);
    // The chunks before data stay in order, including the odd-sized one, and the LIST after the
    // data is gone.
    QCOMPARE(ids, (QList<QByteArray>{"fmt ", "note", "LIST", "data"}));
    const RiffChunk data = chunks.last();
    // 20 s × 176,400 = 3,528,000 bytes, a whole number of 4-byte blocks, and the data chunk ends
    // the file.
    QCOMPARE(data.size, 3'528'000u);
    QCOMPARE(cut.size(), data.bodyOffset + 3'528'000);
    // The cut is the source's prefix byte for byte, except the RIFF size and data size fields,
    // which are rewritten to the new lengths.
    QCOMPARE(cut, sourceBytes.left(cut.size())
                      .replace(4, 4, u32le(quint32(cut.size() - 8)))
                      .replace(data.bodyOffset - 4, 4, u32le(3'528'000)));

    QCOMPARE(probeDuration(outcome.trimmed.file), std::optional<double>(20.0));
    QCOMPARE(decodeErrors(outcome.trimmed.file), QByteArray());
}

void TestAudioTrimming::keepsPadByteAfterOddData() {
    const QString source = fixture("odd.wav");
    const QList<RiffChunk> sourceChunks = riffChunks(readFile(source));
    QVERIFY(!sourceChunks.isEmpty() && sourceChunks.last().id == "data");
    // 8001 samples at 8 kHz last just over 1 s, under the limit, so nothing is cut and only the
    // pad handling is tested.
    QCOMPARE(sourceChunks.last().size, 8001u);

    const Outcome outcome = cutFile(source);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    const QByteArray cut = readFile(outcome.trimmed.file);
    const RiffChunk data = riffChunks(cut).last();
    QCOMPARE(data.size, 8001u);
    // An odd data size is followed by a pad byte that must be kept, so the file extends 8002 bytes
    // past the start of the data body.
    QCOMPARE(cut.size(), data.bodyOffset + 8002);
    QCOMPARE(readU32le(cut, 4), quint32(cut.size() - 8));
    QCOMPARE(probeDuration(outcome.trimmed.file), probeDuration(source));
    QCOMPARE(decodeErrors(outcome.trimmed.file), QByteArray());
}

void TestAudioTrimming::cutsOggFiles_data() {
    QTest::addColumn<QString>("name");
    // lastPageEndsMidPacket says whether the source page at the position of the cut's last page
    // ends inside a packet that continues on the next page.
    QTest::addColumn<bool>("lastPageEndsMidPacket");

    QTest::newRow("Vorbis") << QStringLiteral("vorbis.ogg") << false;
    QTest::newRow("Opus") << QStringLiteral("opus.ogg") << false;
    QTest::newRow("Opus, pages within the pre-skip") << QStringLiteral("opus-small-pages.ogg") << false;
    QTest::newRow("Vorbis, packets across pages") << QStringLiteral("vorbis-spanning.ogg") << true;
    QTest::newRow("under 20 s") << QStringLiteral("short.ogg") << false;
}

void TestAudioTrimming::cutsOggFiles() {
    QFETCH(QString, name);
    QFETCH(bool, lastPageEndsMidPacket);

    const QString source = fixture(name);
    const QByteArray sourceBytes = readFile(source);
    const QList<OggPage> sourcePages = oggPages(sourceBytes);
    const auto [sampleRate, preSkip] = oggTiming(sourceBytes);
    // The limit is in granule units: 20 s of samples plus the pre-skip. That is 44100 × 20 =
    // 882,000 for Vorbis at 44.1 kHz, and 960,000 plus the pre-skip for Opus.
    const qint64 granuleLimit = sampleRate * 20 + preSkip;

    const Outcome outcome = cutFile(source);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.trimmed.extension, QStringLiteral("ogg"));
    const QByteArray cut = readFile(outcome.trimmed.file);
    // A source whose last page already fits is returned unchanged.
    if (sourcePages.last().granule <= granuleLimit) {
        QCOMPARE(cut, sourceBytes);
        return;
    }

    // Whole pages of the source up to the last that ends within 20 s (after the pre-skip), the
    // last one marked as the end of the stream and ending on a whole packet.
    const QList<OggPage> pages = oggPages(cut);
    QVERIFY(!pages.isEmpty());
    const OggPage last = pages.last();
    QCOMPARE(last.offset + last.length, cut.size());
    QCOMPARE(cut.left(last.offset), sourceBytes.left(last.offset));
    for (const OggPage &page : pages)
        QCOMPARE(bool(page.headerType & 0x04), page.offset == last.offset);
    // A last lacing value under 255 means the page's final packet ends on it; where the source
    // page did not end that way, the cutter must change it.
    QVERIFY(last.lastLacing < 255);
    QCOMPARE(sourcePages.at(pages.size() - 1).lastLacing == 255, lastPageEndsMidPacket);
    QVERIFY(last.granule <= granuleLimit);
    // Pages with a granule of -1 finish no packet. The first later page that does must lie past
    // the limit; otherwise a longer cut would have fit.
    const auto next = std::find_if(sourcePages.begin() + pages.size(), sourcePages.end(),
                                   [](const OggPage &page) { return page.granule >= 0; });
    QVERIFY(next != sourcePages.end());
    QVERIFY2(next->granule > granuleLimit, "a further page would still have fit");

    // ffprobe's container duration counts the Opus pre-skip, which the decoder drops: the length
    // that plays is measured by decoding.
    QVERIFY(probeDuration(outcome.trimmed.file));
    const std::optional<double> seconds = decodedDuration(outcome.trimmed.file);
    QVERIFY(seconds);
    QVERIFY2(*seconds <= limitSeconds, qPrintable(QString::number(*seconds)));
    // Includes page checksum mismatches.
    QCOMPARE(decodeErrors(outcome.trimmed.file), QByteArray());
}

void TestAudioTrimming::rejectsUnusableInput_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // 176,400 bytes a second in 4-byte blocks match the 44.1 kHz 16-bit stereo body from
    // wavFormat; the data chunk holds 400 bytes.
    const QByteArray format = riffChunk("fmt ", wavFormat(176400, 4));
    const QByteArray data = riffChunk("data", QByteArray(400, '\x10'));
    const QByteArray wav = riffWave({format, data});
    QTest::newRow("WAV shorter than a header")
        << QStringLiteral("wav") << wav.left(43) << QStringLiteral("Invalid WAV file.");
    QTest::newRow("WAV not RIFF") << QStringLiteral("wav") << QByteArray(wav).replace(0, 4, "RIFX")
                                  << QStringLiteral("Invalid WAV file.");
    QTest::newRow("WAV not WAVE") << QStringLiteral("wav") << QByteArray(wav).replace(8, 4, "AVI ")
                                  << QStringLiteral("Invalid WAV file.");
    QTest::newRow("WAV chunk past the end")
        << QStringLiteral("wav") << wav.left(wav.size() - 1) << QStringLiteral("Invalid WAV chunk size.");
    QTest::newRow("WAV short fmt") << QStringLiteral("wav")
                                   << riffWave({riffChunk("fmt ", wavFormat(176400, 4).left(14)), data})
                                   << QStringLiteral("Invalid WAV fmt chunk.");
    QTest::newRow("WAV without data")
        << QStringLiteral("wav") << riffWave({format, riffChunk("LIST", QByteArray(40, 'x'))})
        << QStringLiteral("WAV duration metadata is invalid.");
    // A data chunk seen before any fmt chunk leaves the duration unknown.
    QTest::newRow("WAV fmt after data") << QStringLiteral("wav") << riffWave({data, format})
                                        << QStringLiteral("WAV duration metadata is invalid.");
    QTest::newRow("WAV zero byte rate")
        << QStringLiteral("wav") << riffWave({riffChunk("fmt ", wavFormat(0, 4)), data})
        << QStringLiteral("WAV duration metadata is invalid.");
    QTest::newRow("WAV zero block align")
        << QStringLiteral("wav") << riffWave({riffChunk("fmt ", wavFormat(176400, 0)), data})
        << QStringLiteral("WAV duration metadata is invalid.");
    QTest::newRow("WAV data under one block")
        << QStringLiteral("wav")
        << riffWave({format, riffChunk("LIST", QByteArray(40, 'x')), riffChunk("data", "abc")})
        << QStringLiteral("WAV trim would produce an empty clip.");

    // One complete MPEG-1 Layer III frame of 417 bytes; the last row below drops its final byte.
    QByteArray frame(417, '\0');
    qToBigEndian(0xFFFB9064u, frame.data());
    QTest::newRow("MP3 empty") << QStringLiteral("mp3") << QByteArray()
                               << QStringLiteral("No MP3 audio frames were found.");
    QTest::newRow("MP3 text") << QStringLiteral("mp3") << QByteArray(3000, 'a')
                              << QStringLiteral("No MP3 audio frames were found.");
    QTest::newRow("MP3 tag only") << QStringLiteral("mp3")
                                  << QByteArray("ID3\x04\x00\x00\x00\x00\x00\x14", 10) + QByteArray(20, 0)
                                  << QStringLiteral("No MP3 audio frames were found.");
    QTest::newRow("MP3 frame cut short")
        << QStringLiteral("mp3") << frame.left(416) << QStringLiteral("No MP3 audio frames were found.");

    // Header type 0x02 marks the first page of a stream.
    const QByteArray vorbisPage = oggPage(0, vorbisIdentification(44100), 0x02);
    QTest::newRow("Ogg not a page") << QStringLiteral("ogg") << wav << QStringLiteral("Invalid Ogg page.");
    QTest::newRow("Ogg junk after a page")
        << QStringLiteral("ogg") << vorbisPage + QByteArray(40, 'x') << QStringLiteral("Invalid Ogg page.");
    QTest::newRow("Ogg segment table cut")
        << QStringLiteral("ogg") << oggPage(0, QByteArray(3000, 'x')).left(30)
        << QStringLiteral("Invalid Ogg segment table.");
    QTest::newRow("Ogg body cut") << QStringLiteral("ogg") << vorbisPage.left(vorbisPage.size() - 1)
                                  << QStringLiteral("Invalid Ogg page length.");
    QTest::newRow("Ogg unknown codec") << QStringLiteral("ogg")
                                       << oggPage(0,
                                                  "\x7f"
                                                  "FLAC" +
                                                      QByteArray(40, 0),
                                                  0x02)
                                       << QStringLiteral("No complete Ogg audio page fit within 20 seconds.");
    QTest::newRow("Ogg every page past 20 s")
        << QStringLiteral("ogg") << oggPage(44100 * 21, vorbisIdentification(44100), 0x02)
        << QStringLiteral("No complete Ogg audio page fit within 20 seconds.");
    QTest::newRow("Ogg no packet ends")
        << QStringLiteral("ogg")
        << oggPage(-1, vorbisIdentification(44100), 0x02) + oggPage(-1, QByteArray(100, 'x'))
        << QStringLiteral("No complete Ogg audio page fit within 20 seconds.");
}

void TestAudioTrimming::rejectsUnusableInput() {
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    // Calls the byte-array cutters directly, without any file handling.
    const AudioTrimming::TrimResult result = format == u"mp3"   ? AudioTrimming::trimMp3(bytes)
                                             : format == u"wav" ? AudioTrimming::trimWav(bytes)
                                                                : AudioTrimming::trimOgg(bytes);
    QCOMPARE(result.error, error);
    QVERIFY(result.bytes.isEmpty());
    if (format == u"wav") {
        // Cutting from the file itself fails the same way.
        QBuffer file(&bytes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const AudioTrimming::TrimResult fromFile = AudioTrimming::trimWav(file);
        QCOMPARE(fromFile.error, error);
        QVERIFY(fromFile.bytes.isEmpty());
    }
}

namespace {
/// A file in memory that counts the bytes read from it.
class CountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    // The sum of the bytes actually handed out; a failed read that returns -1 adds nothing.
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 n = QBuffer::readData(data, maxSize);
        bytesRead += std::max<qint64>(n, 0);
        return n;
    }
};
} // namespace

void TestAudioTrimming::cutsWavFromTheFileReadingOnlyWhatItKeeps() {
    // chunks.wav is 30 s long with a LIST chunk after the data; the cut keeps 20 s of data.
    QByteArray bytes = readFile(fixture("chunks.wav"));
    const AudioTrimming::TrimResult whole = AudioTrimming::trimWav(bytes);
    QVERIFY(whole.ok());
    CountingBuffer file(&bytes);
    // Unbuffered makes every read go straight to readData, so the count shows what the cutter
    // asked for rather than QIODevice's read-ahead.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const AudioTrimming::TrimResult fromFile = AudioTrimming::trimWav(file);
    QVERIFY2(fromFile.ok(), qPrintable(fromFile.error));
    QCOMPARE(fromFile.bytes, whole.bytes);
    // The kept prefix once, plus the chunk headers and fmt fields walked before it.
    QVERIFY2(file.bytesRead <= whole.bytes.size() + 100, qPrintable(QString::number(file.bytesRead)));
    // The kept 20 s are two thirds of the 30 s of data, so reading under three quarters of the
    // file shows that the trailing data and the LIST chunk were skipped.
    QVERIFY(file.bytesRead < bytes.size() * 3 / 4);
}

void TestAudioTrimming::sanitizedFileStem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stem");

    // In these rows, the part after the last dot is dropped, along with any directory part. Runs
    // of characters other than ASCII letters, digits, underscores and dashes become one dash, and
    // dashes and underscores at the ends are trimmed. When nothing is left, the stem is voice-cue.
    QTest::newRow("spaces and brackets")
        << QStringLiteral("my song (final).MP3") << QStringLiteral("my-song-final");
    QTest::newRow("Windows path") << QStringLiteral("C:\\Users\\me\\Music\\intro_v2.wav")
                                  << QStringLiteral("intro_v2");
    QTest::newRow("POSIX path") << QStringLiteral("/home/me/clips/outro-1.ogg") << QStringLiteral("outro-1");
    QTest::newRow("only the last dot") << QStringLiteral("a.b.c") << QStringLiteral("a-b");
    QTest::newRow("leading dot is kept as text") << QStringLiteral(".hidden") << QStringLiteral("hidden");
    QTest::newRow("surrounding blanks") << QStringLiteral("  clip  .mp3  ") << QStringLiteral("clip");
    QTest::newRow("non-ASCII letters") << QStringLiteral("Žluťoučký kůň.ogg") << QStringLiteral("lu-ou-k-k");
    QTest::newRow("edge dashes and underscores")
        << QStringLiteral("__-clip-__.wav") << QStringLiteral("clip");
    QTest::newRow("nothing usable") << QStringLiteral("()!.mp3") << QStringLiteral("voice-cue");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("voice-cue");
    QTest::newRow("trailing separator") << QStringLiteral("music/") << QStringLiteral("voice-cue");
}

void TestAudioTrimming::sanitizedFileStem() {
    QFETCH(QString, name);
    QFETCH(QString, stem);
    QCOMPARE(AudioSelector::_sanitizedFileStem(name), stem);
}

void TestAudioTrimming::writesCutFileToTemporaryDirectory() {
    const QString source = fixture("my song (final).wav");
    QVERIFY(QFile::copy(fixture("chunks.wav"), source));

    // The bounds are in microseconds, built from millisecond clock reads; the extra millisecond in
    // after covers the time the truncated read leaves out.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    const Outcome first = cutFile(source);
    const Outcome second = cutFile(source);
    const qint64 after = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
    QVERIFY2(first.error.isEmpty() && second.error.isEmpty(), qPrintable(first.error + second.error));

    static const QRegularExpression pattern(QStringLiteral("^my-song-final-(\\d+)\\.wav$"));
    for (const Outcome &outcome : {first, second}) {
        const QFileInfo info(outcome.trimmed.file);
        QCOMPARE(info.absolutePath(), QDir::tempPath());
        const QRegularExpressionMatch match = pattern.match(info.fileName());
        QVERIFY2(match.hasMatch(), qPrintable(info.fileName()));
        const qint64 stamp = match.captured(1).toLongLong();
        QVERIFY(stamp >= before && stamp <= after);
        // Each written file holds exactly what trimWav makes of the source's bytes.
        QCOMPARE(readFile(outcome.trimmed.file), AudioTrimming::trimWav(readFile(source)).bytes);
    }
    // Two cuts of the same source in quick succession must get different names.
    QVERIFY(first.trimmed.file != second.trimmed.file);
}

void TestAudioTrimming::reportsFailures_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");

    QTest::newRow("WAV given to the Ogg cutter")
        << QStringLiteral("chunks.ogg") << QStringLiteral("Invalid Ogg page.");
    QTest::newRow("missing file") << QStringLiteral("missing.mp3") << QStringLiteral("Could not read");
    // Only the header pages would remain: a clip without sound.
    QTest::newRow("Ogg whose first audio page ends after 20 s")
        << QStringLiteral("opus-long-page.ogg")
        << QStringLiteral("No complete Ogg audio page fit within 20 seconds.");
}

void TestAudioTrimming::reportsFailures() {
    QFETCH(QString, source);
    QFETCH(QString, error);

    // QFile::copy does not overwrite, so this does nothing once chunks.ogg exists from an earlier
    // row.
    QFile::copy(fixture("chunks.wav"), fixture("chunks.ogg"));
    const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Files);
    const Outcome outcome = cutFile(fixture(source));
    // Messages are matched by prefix, so a message that goes on past the expected text still
    // passes.
    QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
    QVERIFY(outcome.trimmed.file.isEmpty());
    // A failed cut leaves no file behind in the temporary directory.
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), before);
}

QTEST_GUILESS_MAIN(TestAudioTrimming)
#include "tst_audiotrimming.moc"
