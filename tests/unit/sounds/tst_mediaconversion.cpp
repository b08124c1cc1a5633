// The media-conversion channel on real files: an M4A is cut to 20 seconds by copying its AAC
// packets; a video's AAC track is copied out and any other codec is encoded to AAC; a video
// without sound and a damaged file fail with their codes; nothing is left in the temporary
// directory on any path.

#include "audiofixtures.h"
#include "awaittask.h"
#include "mediaconversionchannel.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora::platform;
using AudioFixtures::makeWithFfmpeg;
using AudioFixtures::runTool;

namespace {

// Runs ffprobe with only error output and CSV printing without section prefixes, so each line
// holds just the requested values. Empty lines are dropped, so a file with nothing to report gives
// an empty list.
QStringList probeLines(const QString &path, const QStringList &entries) {
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    arguments << entries << QStringLiteral("-of") << QStringLiteral("csv=p=0") << path;
    const auto run = runTool(QStringLiteral("ffprobe"), arguments);
    return QString::fromUtf8(run.standardOutput).split(u'\n', Qt::SkipEmptyParts);
}

// Codec name of the first audio stream. When ffprobe lists no audio stream, value(0) on the empty
// list gives an empty QString, which fails the "aac" comparison.
QString audioCodec(const QString &path) {
    const QStringList lines =
        probeLines(path, {QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                          QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name")});
    return lines.value(0).trimmed();
}

// One entry per packet of the first audio stream, in stream order. Only the first CSV field of
// each line is kept. The list works as a fingerprint: the same sizes in the same order show that
// packets were copied and not re-encoded.
QStringList packetSizes(const QString &path) {
    QStringList sizes;
    const QStringList lines =
        probeLines(path, {QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                          QStringLiteral("-show_entries"), QStringLiteral("packet=size")});
    for (const QString &line : lines)
        sizes << line.section(u',', 0, 0).trimmed();
    return sizes;
}

// The suggested name is the source's own file name. A limit of zero or less leaves
// maxDurationMilliseconds out of the map entirely, and the extraction rows rely on that.
QVariantMap arguments(const QString &source, qint64 maxMilliseconds = 0) {
    QVariantMap map;
    map.insert(QStringLiteral("sourcePath"), source);
    map.insert(QStringLiteral("suggestedFileName"), QFileInfo(source).fileName());
    if (maxMilliseconds > 0)
        map.insert(QStringLiteral("maxDurationMilliseconds"), maxMilliseconds);
    return map;
}

} // namespace

class TestMediaConversion : public QObject {
    Q_OBJECT

    AudioFixtures::FixtureFolders m_folders;
    // Created once in initTestCase, after the temporary directory is redirected, and shared by
    // every row of every test.
    std::unique_ptr<MediaConversionChannel> m_channel;

    QString fixture(const QString &name) const { return m_folders.fixture(name); }
    // Files still present in the redirected temporary folder. Every test ends by expecting none,
    // so success and failure paths alike must clean up.
    QStringList leftovers() const { return m_folders.temporaryFiles(); }

private Q_SLOTS:
    // Builds every fixture once. A successful makeWithFfmpeg returns an empty string; anything
    // else shows up as the QCOMPARE failure text.
    void initTestCase() {
        QVERIFY(m_folders.setUp());
        // Everything the channel writes lands where the test can see it.
        m_folders.useTmpAsTmpdir();
        m_channel = createMediaConversionChannel();

        // The 40-second tone is twice the 20-second cut, so the trim must drop packets while
        // keeping AAC for the copy path.
        const QStringList sine40{"-f", "lavfi", "-i", "sine=frequency=440:duration=40"};
        QCOMPARE(makeWithFfmpeg(fixture("long.m4a"), sine40 + QStringList{"-c:a", "aac", "-b:a", "96k"}),
                 QString());
        // At 12 seconds the tone is under the limit, so every source packet must survive the trim.
        QCOMPARE(
            makeWithFfmpeg(fixture("short.m4a"),
                           QStringList{"-f", "lavfi", "-i", "sine=frequency=330:duration=12", "-c:a", "aac"}),
            QString());
        // A WAV source, so the trim row expects encoding and not copying; 30 seconds exceeds the
        // limit.
        QCOMPARE(makeWithFfmpeg(
                     fixture("long.wav"),
                     QStringList{"-f", "lavfi", "-i", "sine=frequency=550:duration=30:sample_rate=22050"}),
                 QString());
        // Picture and tone both last 6 seconds, and -shortest keeps the clip to that length, which
        // the extraction rows expect within the tolerance.
        const QStringList picture{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=6"};
        const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=660:duration=6"};
        QCOMPARE(makeWithFfmpeg(fixture("clip.mp4"),
                                picture + tone + QStringList{"-c:v", "mpeg4", "-c:a", "aac", "-shortest"}),
                 QString());
        // The same clip in Matroska with an MP3 track, which forces extraction to encode to AAC.
        QCOMPARE(
            makeWithFfmpeg(fixture("clip.mkv"),
                           picture + tone + QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest"}),
            QString());
        // -an drops the audio, giving a video without any audio stream for the no_audio_track row.
        QCOMPARE(makeWithFfmpeg(fixture("silent.mp4"), picture + QStringList{"-c:v", "mpeg4", "-an"}),
                 QString());
        // 4096 bytes of 'x' form no valid container. This one file serves both the damaged-trim
        // row and the damaged-video row.
        QVERIFY(AudioFixtures::writeFile(fixture("broken.m4a"), QByteArray(4096, 'x')));
    }

    // copied selects the packet-prefix check. Rows with copied false check only codec, duration
    // and decoding.
    void converts_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("expectedSeconds");
        QTest::addColumn<bool>("copied");
        QTest::newRow("M4A over 20 s is cut by copying packets") << "trimAudio"
                                                                 << "long.m4a" << 20.0 << true;
        QTest::newRow("M4A under the limit keeps every packet") << "trimAudio"
                                                                << "short.m4a" << 12.0 << true;
        QTest::newRow("WAV is encoded to AAC and cut") << "trimAudio"
                                                       << "long.wav" << 20.0 << false;
        QTest::newRow("video with AAC: its track copied out") << "extractAudioFromVideo"
                                                              << "clip.mp4" << 6.0 << true;
        QTest::newRow("video with MP3: encoded to AAC") << "extractAudioFromVideo"
                                                        << "clip.mkv" << 6.0 << false;
    }

    void converts() {
        QFETCH(QString, method);
        QFETCH(QString, source);
        QFETCH(double, expectedSeconds);
        QFETCH(bool, copied);
        const QString input = fixture(source);
        // Only trimAudio rows pass the 20000 ms limit; extraction rows send no limit at all.
        const QVariantMap reply = awaitTask(
            m_channel->invokeMethod(method, arguments(input, method == "trimAudio" ? 20000 : 0)), 120000);
        const QString output = reply.value(QStringLiteral("path")).toString();
        QVERIFY(QFileInfo(output).isFile());
        QCOMPARE(QFileInfo(output).suffix(), QStringLiteral("m4a"));
        // The output must sit directly in the redirected temporary folder, which is the folder
        // leftovers() inspects.
        QCOMPARE(QFileInfo(output).absolutePath(), QFileInfo(m_folders.temp()).absoluteFilePath());

        QCOMPARE(audioCodec(output), QStringLiteral("aac"));
        const auto duration = AudioFixtures::probeDuration(output);
        QVERIFY(duration);
        // The 20-second cap is checked for every row. The row's length is then checked with a
        // window from 0.15 s below to 0.1 s above. For long.m4a that window is 19.85 to 20.1, and
        // the cap narrows it to 19.85 to 20.0.
        QVERIFY2(*duration <= 20.0, qPrintable(QString::number(*duration)));
        QVERIFY2(*duration >= expectedSeconds - 0.15 && *duration <= expectedSeconds + 0.1,
                 qPrintable(QString::number(*duration)));
        QCOMPARE(AudioFixtures::decodeErrors(output), QByteArray());
        if (copied) {
            // The packets are the source's own, in order: nothing was re-encoded.
            const QStringList in = packetSizes(input);
            const QStringList out = packetSizes(output);
            QVERIFY(!out.isEmpty());
            // A prefix match: the output's N sizes must equal the source's first N, where N is the
            // output's packet count. A cut keeps the leading packets, and short.m4a must match its
            // source in full.
            QCOMPARE(out, in.mid(0, out.size()));
        }
        // The output is removed before the leftover check, so that check can only catch
        // intermediate files the channel left behind.
        QVERIFY(QFile::remove(output));
        QCOMPARE(leftovers(), QStringList());
    }

    // code is the string each MediaConversionError must report.
    void failures_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("code");
        QTest::newRow("video without sound") << "extractAudioFromVideo"
                                             << "silent.mp4"
                                             << "no_audio_track";
        QTest::newRow("damaged file to cut") << "trimAudio"
                                             << "broken.m4a"
                                             << "trim_failed";
        // The same unreadable file reports conversion_failed through extraction and not
        // no_audio_track, so a file that cannot be read is kept apart from one read without audio.
        QTest::newRow("damaged video") << "extractAudioFromVideo"
                                       << "broken.m4a"
                                       << "conversion_failed";
        // A path that was never created fails the trim with the same code as the damaged file.
        QTest::newRow("missing file") << "trimAudio"
                                      << "nowhere.m4a"
                                      << "trim_failed";
    }

    void failures() {
        QFETCH(QString, method);
        QFETCH(QString, source);
        QFETCH(QString, code);
        // The failure must be a MediaConversionError with the row's code and a non-empty message.
        const auto failure = taskFailure<MediaConversionError>(
            m_channel->invokeMethod(method, arguments(fixture(source), method == "trimAudio" ? 20000 : 0)));
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QVERIFY(!failure->message().isEmpty());
        // Failure paths must also remove anything they wrote.
        QCOMPARE(leftovers(), QStringList());
    }

    // An unknown method, and every method of a build without the libraries, are missing.
    void missingMethods() {
        // resizeVideo is not a method of the channel, so it fails as MediaConversionNotImplemented
        // and not as a MediaConversionError.
        QVERIFY(taskFailure<MediaConversionNotImplemented>(
            m_channel->invokeMethod(QStringLiteral("resizeVideo"), arguments(fixture("clip.mp4")))));
        // Built directly and not through createMediaConversionChannel. Here even trimAudio and
        // extractAudioFromVideo, which the real channel serves, must report not implemented.
        UnavailableMediaConversionChannel unavailable;
        QVERIFY(taskFailure<MediaConversionNotImplemented>(
            unavailable.invokeMethod(QStringLiteral("trimAudio"), arguments(fixture("long.m4a"), 20000))));
        QVERIFY(taskFailure<MediaConversionNotImplemented>(unavailable.invokeMethod(
            QStringLiteral("extractAudioFromVideo"), arguments(fixture("clip.mp4")))));
    }
};

QTEST_GUILESS_MAIN(TestMediaConversion)
#include "tst_mediaconversion.moc"
