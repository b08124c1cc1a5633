// The sound manager in the real window against a real zelvora-server: the profile menu's "Manage
// Sounds" opens the sheet; a 30-second MP3 a person picks is cut in the app, uploaded to the
// server's storage and saved as a sound, set as intro and outro, renamed and deleted (its stored
// object goes too); a 40-second M4A and a video's sound go through the media-conversion channel;
// a video without sound ends in its one alert. Only the file dialog is replaced: the test hands in
// the path a person would choose. Cut results are judged by ffprobe and ffmpeg.

#include "audiofixtures.h"
#include "cloudstorage.h"
#include "core/theme.h"
#include "media/filepicker.h"
#include "preferencesstore.h"
#include "profile/usersoundmanager.h"
#include "securekeystore.h"
#include "serverharness.h"
#include "uiharness.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// Chooses the file the test names next, as a person in the file dialog would.
class HandedFilePicker : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QString, QStringList extensions) override {
        offered = extensions;
        if (next.isEmpty())
            co_return std::nullopt;
        const QFileInfo info(next);
        next.clear();
        co_return PickedFile{info.absoluteFilePath(), info.fileName(), info.size()};
    }
    QString next;
    QStringList offered;
};

QString alertMessage(UiApp &app) {
    return textOf(app.item(QStringLiteral("alertMessage")));
}

} // namespace

class TestUiSounds : public QObject {
    Q_OBJECT

    ServerProcess m_server;
    AudioFixtures::FixtureFolders m_folders;
    QNetworkAccessManager m_network;

    QString fixture(const QString &name) const { return m_folders.fixture(name); }
    QStringList m_baseline; // what the app itself keeps in the temporary directory (its clips)

    /// Temporary files that appeared since the sound manager opened.
    QStringList leftovers() const {
        QStringList files = m_folders.temporaryFiles();
        files.removeIf([this](const QString &file) { return m_baseline.contains(file); });
        return files;
    }

    std::pair<int, QByteArray> fetch(const QString &address) {
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(QUrl(address))));
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    /// Starts the app with the handed-in picker and opens the sound manager from the menu.
    std::unique_ptr<UiApp> openSoundManager(HandedFilePicker **picker) {
        auto app = std::make_unique<UiApp>(m_server.origin());
        auto handed = std::make_unique<HandedFilePicker>();
        *picker = handed.get();
        app->services()->setFilePicker(std::move(handed));
        if (!app->waitForGroupsScreen() || !app->click(QStringLiteral("profileMenuButton")) ||
            !app->waitForItem(QStringLiteral("profileMenuItem_manageSounds")) ||
            !app->click(QStringLiteral("profileMenuItem_manageSounds")) ||
            !app->waitForItem(QStringLiteral("soundManagerSheet")))
            return nullptr;
        m_baseline = m_folders.temporaryFiles();
        return app;
    }

    /// The stored object is gone: the address no longer serves it, and the storage service
    /// reports it missing when asked to delete it again.
    bool storedObjectGone(UiApp &app, const QString &address) {
        if (fetch(address).first < 400)
            return false;
        try {
            sync(app.services()->cloudStorage()->deleteByDownloadUrl(QUrl(address)));
        } catch (const platform::CloudStorageException &error) {
            return error.code() == QLatin1String("object-not-found");
        }
        return false;
    }

    static UserSoundManagerSheetState *sheetState(UiApp &app) {
        QQuickItem *sheet = app.item(QStringLiteral("soundManagerSheet"));
        return sheet ? sheet->property("sheetState").value<UserSoundManagerSheetState *>() : nullptr;
    }

    /// Picks the file, waits for the name editor and saves the clip under the proposed name.
    /// Returns the saved sound's stored address.
    QString uploadAndSave(UiApp &app, HandedFilePicker &picker, const QString &file,
                          const QString &proposedName) {
        picker.next = file;
        if (!app.click(QStringLiteral("soundManagerUpload")))
            return {};
        QQuickItem *name = app.waitForItem(QStringLiteral("pendingSoundName"), 60000);
        if (!name || textOf(name) != proposedName) {
            qWarning() << "proposed name" << textOf(name);
            return {};
        }
        if (!app.click(QStringLiteral("pendingSoundNameSave")) ||
            !app.waitForDialog(QStringLiteral("Success")) ||
            alertMessage(app) != proposedName + QStringLiteral(" saved.") ||
            !acknowledge(app, QStringLiteral("Success")))
            return {};
        auto *state = sheetState(app);
        return state && !state->sounds().isEmpty() ? state->sounds().constLast().audioUrl : QString();
    }

    /// The stored object at `address`, judged as a voice cue: at most 20 s, decodes cleanly.
    void checkStoredClip(const QString &address, const QString &extension, double minimumSeconds) {
        const auto [status, bytes] = fetch(address);
        QCOMPARE(status, 200);
        const QString copy = m_folders.root(QStringLiteral("stored.") + extension);
        QVERIFY(AudioFixtures::writeFile(copy, bytes));
        const auto duration = AudioFixtures::probeDuration(copy);
        QVERIFY(duration);
        QVERIFY2(*duration <= 20.0 && *duration >= minimumSeconds, qPrintable(QString::number(*duration)));
        QCOMPARE(AudioFixtures::decodeErrors(copy), QByteArray());
        QFile::remove(copy);
    }

    void deleteFirstSound(UiApp &app, const QString &expectedName) {
        QVERIFY(app.click(QStringLiteral("soundDelete0")));
        QVERIFY(app.waitForDialog(QStringLiteral("Delete Sound")));
        QCOMPARE(alertMessage(app), QStringLiteral("Are you sure you want to delete ") + expectedName + u'?');
        QCOMPARE(textOf(app.item(QStringLiteral("alertButton1"))), QStringLiteral("Delete"));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Success")));
        QCOMPARE(alertMessage(app), expectedName + QStringLiteral(" deleted."));
        QVERIFY(acknowledge(app, QStringLiteral("Success")));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_folders.setUp());
        Theme::loadFonts();
        QVERIFY(m_server.start());
        // Every temporary file of the app lands where the test can see it.
        m_folders.useTmpAsTmpdir();

        const QStringList picture{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=8"};
        QCOMPARE(AudioFixtures::makeWithFfmpeg(fixture("evening_bell-chime.mp3"),
                                               {"-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:a",
                                                "libmp3lame", "-b:a", "128k"}),
                 QString());
        QCOMPARE(AudioFixtures::makeWithFfmpeg(
                     fixture("long talk.m4a"),
                     {"-f", "lavfi", "-i", "sine=frequency=330:duration=40", "-c:a", "aac"}),
                 QString());
        QCOMPARE(AudioFixtures::makeWithFfmpeg(fixture("party.mp4"),
                                               picture + QStringList{"-f", "lavfi", "-i",
                                                                     "sine=frequency=550:duration=8", "-c:v",
                                                                     "mpeg4", "-c:a", "aac", "-shortest"}),
                 QString());
        QCOMPARE(AudioFixtures::makeWithFfmpeg(fixture("quiet.mp4"),
                                               picture + QStringList{"-c:v", "mpeg4", "-an"}),
                 QString());
    }

    // A 30-second MP3 through the whole life of a sound: cut in the app, uploaded, saved, intro
    // and outro, renamed, deleted with its stored object and both roles cleared.
    void mp3FromPickToDelete() {
        HandedFilePicker *picker = nullptr;
        auto app = openSoundManager(&picker);
        QVERIFY(app);
        QVERIFY(app->showsText(QStringLiteral("0/20 custom sounds")));
        QVERIFY(app->item(QStringLiteral("noSoundsMessage")));
        snapshot(*app, QStringLiteral("sounds-empty"));

        const QString address = uploadAndSave(*app, *picker, fixture("evening_bell-chime.mp3"),
                                              QStringLiteral("evening bell chime"));
        QVERIFY(!address.isEmpty());
        QCOMPARE(picker->offered.mid(0, 4), (QStringList{"m4a", "mp3", "ogg", "wav"}));
        QVERIFY(picker->offered.contains(QStringLiteral("mp4")));
        QVERIFY(address.contains(QStringLiteral("voice-cues")));
        checkStoredClip(address, QStringLiteral("mp3"), 19.0);
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(u',')));
        QCOMPARE(textOf(app->item(QStringLiteral("soundName0"))), QStringLiteral("evening bell chime"));
        QCOMPARE(textOf(app->item(QStringLiteral("soundDuration0"))), QStringLiteral("19s"));
        QVERIFY(app->showsText(QStringLiteral("1/20 custom sounds")));

        QVERIFY(app->click(QStringLiteral("soundIntro0")));
        QVERIFY(app->waitForDialog(QStringLiteral("Success")));
        QCOMPARE(alertMessage(*app), QStringLiteral("evening bell chime set as your intro."));
        QVERIFY(acknowledge(*app, QStringLiteral("Success")));
        QVERIFY(app->click(QStringLiteral("soundOutro0")));
        QVERIFY(app->waitForDialog(QStringLiteral("Success")));
        QCOMPARE(alertMessage(*app), QStringLiteral("evening bell chime set as your outro."));
        QVERIFY(acknowledge(*app, QStringLiteral("Success")));
        QCOMPARE(app->tree()->userProvider()->user()->introSoundUrl, std::optional<QString>(address));
        QCOMPARE(app->tree()->userProvider()->user()->outroSoundUrl, std::optional<QString>(address));
        QVERIFY(app->showsText(QStringLiteral("Your Intro")));
        QVERIFY(app->showsText(QStringLiteral("Your Outro")));
        snapshot(*app, QStringLiteral("sounds-intro-outro"));

        QVERIFY(app->click(QStringLiteral("soundEdit0")));
        QQuickItem *field = app->waitForItem(QStringLiteral("renameSoundName"));
        QVERIFY(field);
        QCOMPARE(textOf(field), QStringLiteral("evening bell chime"));
        QVERIFY(app->showsText(QStringLiteral("Rename evening bell chime")));
        QTRY_VERIFY(field->hasActiveFocus());
        app->press(Qt::Key_A, Qt::ControlModifier);
        app->type(QStringLiteral("  Bell  "));
        snapshot(*app, QStringLiteral("sounds-rename"));
        QVERIFY(app->click(QStringLiteral("renameSoundNameSave")));
        QVERIFY(app->waitForDialog(QStringLiteral("Success")));
        QCOMPARE(alertMessage(*app), QStringLiteral("Bell saved."));
        QVERIFY(acknowledge(*app, QStringLiteral("Success")));
        QCOMPARE(textOf(app->waitForItem(QStringLiteral("soundName0"))), QStringLiteral("Bell"));

        deleteFirstSound(*app, QStringLiteral("Bell"));
        QVERIFY(app->waitForItem(QStringLiteral("noSoundsMessage")));
        QCOMPARE(app->tree()->userProvider()->user()->introSoundUrl, std::optional<QString>());
        QCOMPARE(app->tree()->userProvider()->user()->outroSoundUrl, std::optional<QString>());
        QVERIFY(storedObjectGone(*app, address));

        QVERIFY(app->click(QStringLiteral("soundManagerDone")));
        QVERIFY(app->waitUntilGone(QStringLiteral("soundManagerSheet")));
        QVERIFY(app->waitForItem(QStringLiteral("profileMenuButton")));
    }

    // What the app cannot cut itself goes through the media-conversion channel: a 40-second M4A
    // is cut to 20 s and a video's sound becomes an M4A clip named after the video.
    void channelSources_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("proposedName");
        QTest::addColumn<double>("minimumSeconds");
        QTest::newRow("40-second M4A") << "long talk.m4a"
                                       << "long talk" << 19.5;
        QTest::newRow("video with sound") << "party.mp4"
                                          << "party" << 7.5;
    }

    void channelSources() {
        QFETCH(QString, file);
        QFETCH(QString, proposedName);
        QFETCH(double, minimumSeconds);
        HandedFilePicker *picker = nullptr;
        auto app = openSoundManager(&picker);
        QVERIFY(app);
        const QString address = uploadAndSave(*app, *picker, fixture(file), proposedName);
        QVERIFY(!address.isEmpty());
        QCOMPARE(sheetState(*app)->sounds().constLast().name, proposedName);
        checkStoredClip(address, QStringLiteral("m4a"), minimumSeconds);
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(u',')));
        deleteFirstSound(*app, proposedName);
        QVERIFY(storedObjectGone(*app, address));
    }

    // A video without sound: the one alert, no pending clip, nothing uploaded or left behind.
    void videoWithoutSound() {
        HandedFilePicker *picker = nullptr;
        auto app = openSoundManager(&picker);
        QVERIFY(app);
        picker->next = fixture(QStringLiteral("quiet.mp4"));
        QVERIFY(app->click(QStringLiteral("soundManagerUpload")));
        QVERIFY(app->waitForDialog(QStringLiteral("Video Has No Audio"), 60000));
        QCOMPARE(alertMessage(*app), QStringLiteral("The selected video does not contain an audio track."));
        snapshot(*app, QStringLiteral("sounds-no-audio"));
        QVERIFY(acknowledge(*app, QStringLiteral("Video Has No Audio")));
        QTest::qWait(300);
        QVERIFY(!app->item(QStringLiteral("alertTitle")));
        QVERIFY(!app->item(QStringLiteral("pendingSoundName")));
        QVERIFY(sheetState(*app)->sounds().isEmpty());
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(u',')));
        // The shield is down again: the sheet still takes taps.
        QVERIFY(app->click(QStringLiteral("soundManagerDone")));
        QVERIFY(app->waitUntilGone(QStringLiteral("soundManagerSheet")));
    }
};

QTEST_MAIN(TestUiSounds)
#include "tst_ui_sounds.moc"
