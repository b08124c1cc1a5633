// AudioSelector's selection flow on real files made by ffmpeg, with storage in memory: what is
// uploaded uncut and what is cut, the one alert of every refusal, and that no temporary file
// survives any path.

#include "audiofixtures.h"
#include "awaittask.h"
#include "media/audioselector.h"
#include "mediaconversionchannel.h"
#include "memorycloudstorage.h"
#include "soundtestsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::platform;
using namespace zelvora::test;

class TestAudioSelector : public QObject {
    Q_OBJECT

    AudioFixtures::FixtureFolders m_folders;

    QString fixture(const QString &name) const { return m_folders.fixture(name); }
    QStringList leftovers() const { return m_folders.temporaryFiles(); }

    // makeWithFfmpeg returns an error text, empty on success. A failing QCOMPARE here returns only
    // from make, so initTestCase goes on to the next fixture.
    void make(const QString &name, const QStringList &arguments) {
        QCOMPARE(AudioFixtures::makeWithFfmpeg(fixture(name), arguments), QString());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_folders.setUp());
        m_folders.useTmpAsTmpdir();
        // Exactly 20 s, the maximum, so it is uploaded uncut; the next fixture runs 20.5 s and has
        // spaces and parentheses in its name.
        make("exactly20.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=20:sample_rate=8000"});
        make("my song (final).wav",
             {"-f", "lavfi", "-i", "sine=frequency=440:duration=20.5:sample_rate=8000"});
        // 30 s of 96 kHz stereo 32-bit: still over 10 MiB once cut to 20 s.
        make("huge.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=30:sample_rate=96000", "-ac", "2",
                          "-c:a", "pcm_s32le"});
        // 25 s of AAC in M4A, which only the conversion channel can cut.
        make("long.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=25", "-c:a", "aac"});
        make("short.flac", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
        // 20,000 bytes of 0x11 with an .mp3 name, which does not decode as audio.
        QVERIFY(AudioFixtures::writeFile(fixture("noise.mp3"), QByteArray(20000, '\x11')));
    }

    // Each row is a picked file, whether a real conversion channel exists, and either the one
    // expected alert title or the expected upload's name, length and content type.
    void selects_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("withChannel");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("20.0 s uploaded uncut") << "exactly20.wav" << true << ""
                                               << "exactly20.wav" << 20.0 << "audio/wav";
        QTest::newRow("20.5 s cut in the app") << "my song (final).wav" << true << ""
                                               << "my song (final).wav" << 20.0 << "audio/wav";
        QTest::newRow("M4A cut by the channel") << "long.m4a" << true << ""
                                                << "long.m4a" << 20.0 << "audio/mp4";
        QTest::newRow("M4A without the channel") << "long.m4a" << false << "Audio Trim Unavailable"
                                                 << "" << 0.0 << "";
        QTest::newRow("too large after cutting") << "huge.wav" << true << "Audio Too Large"
                                                 << "" << 0.0 << "";
        QTest::newRow("not an accepted format") << "short.flac" << true << "Unsupported Audio Format"
                                                << "" << 0.0 << "";
        QTest::newRow("unreadable clip") << "noise.mp3" << true << "Audio Validation Failed"
                                         << "" << 0.0 << "";
        // missing.mp3 is never made, so the picker reports it with size -1.
        QTest::newRow("file gone after the pick") << "missing.mp3" << true << "Audio Selection Failed"
                                                  << "" << 0.0 << "";
    }

    void selects() {
        QFETCH(QString, file);
        QFETCH(bool, withChannel);
        QFETCH(QString, alert);
        QFETCH(QString, fileName);
        QFETCH(double, seconds);
        QFETCH(QString, contentType);
        RecordingDialogs dialogs;
        HandedFilePicker picker;
        MemoryCloudStorage storage;
        // Without the channel, formats the app cannot cut itself (the M4A row) are refused.
        auto channel = withChannel ? createMediaConversionChannel()
                                   : std::make_unique<UnavailableMediaConversionChannel>();
        picker.next = fixture(file);
        if (file == QLatin1String("missing.mp3"))
            picker.reportedName = file;
        int started = 0;
        AudioSelectorServices services{&dialogs, &picker, &storage, channel.get(), {}};
        // The 60 s timeout covers ffmpeg runs; started counts each call of the progress callback.
        const auto result =
            awaitTask(AudioSelector::selectAudioFromDevice(services, [&started] { ++started; }), 60000);

        // Checked before branching, so refusals must clean up their temporary files too.
        QCOMPARE(leftovers(), QStringList());
        if (!alert.isEmpty()) {
            QVERIFY(!result);
            // Each refusal raises exactly one alert and stores nothing.
            QCOMPARE(dialogs.titles(), QStringList{alert});
            QVERIFY(storage.objects().isEmpty());
            return;
        }
        QVERIFY(result);
        QVERIFY(dialogs.alerts.isEmpty());
        QCOMPARE(result->fileName, fileName);
        // Duration is in microseconds and must be within 0.06 s of the row's value, so the 20.5 s
        // file must come out cut to 20 s.
        QVERIFY(std::abs(result->duration.count() / 1e6 - seconds) < 0.06);
        QVERIFY(result->duration.count() <= AudioSelector::kMaxDurationMicroseconds);
        // pathFor maps the returned URL back to the stored object, which must sit under
        // voice-cues/ with the row's content type and the reported size.
        const auto path = MemoryCloudStorage::pathFor(QUrl(result->audioUrl));
        QVERIFY(path);
        QVERIFY(path->startsWith(QStringLiteral("voice-cues/")));
        QCOMPARE(storage.objects().value(*path).contentType, contentType);
        QCOMPARE(qint64(storage.objects().value(*path).content.size()), result->fileSizeBytes);
        QVERIFY(started >= 1); // the upload at least
    }

    // A failed upload: its one alert, nothing stored, the cut file gone.
    void uploadFails() {
        RecordingDialogs dialogs;
        HandedFilePicker picker;
        MemoryCloudStorage storage;
        // failNext makes the next storage call throw, here the upload of the cut file.
        storage.failNext(CloudStorageException(QStringLiteral("network-error"), QStringLiteral("down")));
        auto channel = createMediaConversionChannel();
        picker.next = fixture("my song (final).wav");
        AudioSelectorServices services{&dialogs, &picker, &storage, channel.get(), {}};
        QVERIFY(!awaitTask(AudioSelector::selectAudioFromDevice(services, {}), 60000));
        QCOMPARE(dialogs.titles(), QStringList{"Audio Upload Failed"});
        QCOMPARE(dialogs.alerts.first().message, QStringLiteral("The audio clip could not be uploaded."));
        QCOMPARE(leftovers(), QStringList());
    }

    // Cancelling the picker shows nothing.
    void cancelled() {
        RecordingDialogs dialogs;
        HandedFilePicker picker;
        MemoryCloudStorage storage;
        // No channel is needed: the picker has no next file, so the pick returns nothing before
        // any conversion.
        AudioSelectorServices services{&dialogs, &picker, &storage, nullptr, {}};
        QVERIFY(!awaitTask(AudioSelector::selectAudioFromDevice(services, {})));
        QVERIFY(dialogs.alerts.isEmpty());
    }

    // Rows call one of three naming helpers by operation, with a and b as its arguments.
    void naming_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension lower-cased") << "ext"
                                               << "C:\\Music\\my song (final).MP3"
                                               << ""
                                               << "mp3";
        // A trailing dot gives an empty extension.
        QTest::newRow("no extension") << "ext"
                                      << "/tmp/clip."
                                      << ""
                                      << "";
        QTest::newRow("cut name") << "withExt"
                                  << "my song (final).MP3"
                                  << "mp3"
                                  << "my song (final).mp3";
        // A blank name becomes voice-cue, and the extension's leading dot is not doubled.
        QTest::newRow("blank name") << "withExt"
                                    << "  "
                                    << ".m4a"
                                    << "voice-cue.m4a";
        QTest::newRow("dot file") << "withExt"
                                  << ".hidden"
                                  << "wav"
                                  << ".hidden.wav";
        // The name is trimmed and its extension replaced by m4a; with no name, the converted
        // path's file name is used.
        QTest::newRow("converted") << "converted"
                                   << "/tmp/x-1.aac"
                                   << " Party.mp4 "
                                   << "Party.m4a";
        QTest::newRow("converted, no name") << "converted"
                                            << "/tmp/clip-17.m4a"
                                            << ""
                                            << "clip-17.m4a";
    }

    void naming() {
        QFETCH(QString, operation);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, expected);
        // Any operation other than ext or withExt goes to _convertedAudioFileName.
        if (operation == "ext")
            QCOMPARE(AudioSelector::_fileExtension(a), expected);
        else if (operation == "withExt")
            QCOMPARE(AudioSelector::_fileNameWithExtension(a, b), expected);
        else
            QCOMPARE(AudioSelector::_convertedAudioFileName(a, b), expected);
    }
};

QTEST_MAIN(TestAudioSelector)
#include "tst_audioselector.moc"
