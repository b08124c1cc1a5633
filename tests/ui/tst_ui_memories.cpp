// Pictures and memories through the windows, against one zelvora-server. The file dialog is the
// one thing replaced: a scripted picker hands in the files a person would choose; the crop view,
// the uploads with their progress, the alerts, the viewer and the saving run for real.
//
// A creates a group and sets its background by picking and cropping a PNG. B joins and uploads
// two memories (a picture and a short MP4 made here with ffmpeg); A sees both arrive through the
// realtime stream, opens the picture and zooms, plays the video and saves it twice into a
// temporary Pictures folder (the second copy gets a new name). B, the uploader, deletes the video;
// a third member may not delete the picture.

#include "applinks.h"
#include "core/theme.h"
#include "inspector/groupinspectorscreen.h"
#include "media/mediafilepicker.h"
#include "memories/groupinspectormemoriessection.h"
#include "preferencesstore.h"
#include "securekeystore.h"
#include "serverharness.h"
#include "uiharness.h"

#include <QImage>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

using namespace zelvora;
using namespace zelvora::test;

namespace {

constexpr int kMemoriesRefreshMs = 8000;

/// Hands in the next scripted choice, as a person picking files in the dialog would.
class ScriptedPicker : public MediaFilePicker {
public:
    QList<std::optional<QStringList>> choices;
    QList<MediaPickKind> asked;

    QCoro::Task<std::optional<QStringList>> pickFiles(MediaPickKind kind, bool) override {
        asked.append(kind);
        if (choices.isEmpty())
            co_return std::nullopt;
        co_return choices.takeFirst();
    }
};

/// The memories section's state in the window, once the section shows.
GroupInspectorMemoriesSectionState *sectionOf(UiApp &app) {
    QQuickItem *section = app.waitForItem(QStringLiteral("memoriesSection"));
    return section ? section->property("memoriesState").value<GroupInspectorMemoriesSectionState *>()
                   : nullptr;
}

/// The bytes behind a download address of the server's storage.
QByteArray fetch(const QString &address) {
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address, QUrl::StrictMode)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(15000))
        return {};
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

} // namespace

class TestUiMemories : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Theme::loadFonts();
        QVERIFY(m_server.start());
        QVERIFY(m_files.isValid());
        // A 400 × 300 picture: left half orange, right half teal.
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(0xFF, 0x8C, 0x1A));
        QPainter(&picture).fillRect(200, 0, 200, 300, QColor(0x1A, 0x9E, 0x9E));
        m_png = m_files.filePath(QStringLiteral("beach.png"));
        QVERIFY(picture.save(m_png));
        m_mp4 = m_files.filePath(QStringLiteral("waves.mp4"));
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is needed to make the test video");
        QProcess make;
        // With a sound track, as phones record them (a machine without a sound device must still
        // play it), and the index at the end, so the player has to seek for it.
        make.start(ffmpeg, QStringLiteral("-v error -y -f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i "
                                          "sine=frequency=440 -t 2 -pix_fmt yuv420p -c:v libx264 -c:a aac")
                                   .split(u' ')
                               << m_mp4);
        QVERIFY(make.waitForFinished(60000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    }

    void pictureBackgroundAndMemoriesBetweenWindows() {
        UiApp a(m_server.origin());
        auto *pickerA = new ScriptedPicker;
        a.services()->setMediaFilePicker(std::unique_ptr<MediaFilePicker>(pickerA));
        QTemporaryDir pictures;
        a.services()->setPicturesFolder(pictures.path());
        QVERIFY(a.waitForGroupsScreen());
        UiApp b(m_server.origin());
        auto *pickerB = new ScriptedPicker;
        b.services()->setMediaFilePicker(std::unique_ptr<MediaFilePicker>(pickerB));
        QVERIFY(b.waitForGroupsScreen());

        // A creates the group and opens it.
        QVERIFY(a.click(QStringLiteral("createGroupCell")));
        QVERIFY(a.waitForDialog(QStringLiteral("Create Group")));
        a.type(QStringLiteral("Beach Crew"));
        QVERIFY(a.click(QStringLiteral("alertButton1")));
        QVERIFY(acknowledge(a, QStringLiteral("Success")));
        QVERIFY(a.click(QStringLiteral("groupCell0")));
        GroupInspectorScreenState *pageA = inspectorOf(a);
        QVERIFY(pageA);

        // A video that cannot be read: one clear alert, and nothing changes.
        pickerA->choices = {QStringList{m_files.filePath(QStringLiteral("gone.mp4"))}};
        QVERIFY(a.click(QStringLiteral("settingsButton")));
        QVERIFY(a.click(QStringLiteral("menu_ChangeBackground")));
        QVERIFY(a.waitForDialog(QStringLiteral("Group Media")));
        QVERIFY(a.click(QStringLiteral("alertButton1")));
        QVERIFY(a.waitForDialog(QStringLiteral("Error")));
        QCOMPARE(a.item(QStringLiteral("alertMessage"))->property("text").toString(),
                 QStringLiteral("Video upload failed"));
        QVERIFY(acknowledge(a, QStringLiteral("Error")));
        QVERIFY(pageA->groupPicture().isEmpty());
        QTRY_VERIFY(!pageA->changingBackground());

        // The background: "Image", the PNG, the square preset in the crop view, "Done".
        pickerA->choices = {QStringList{m_png}};
        QVERIFY(a.click(QStringLiteral("settingsButton")));
        QVERIFY(a.click(QStringLiteral("menu_ChangeBackground")));
        QVERIFY(a.waitForDialog(QStringLiteral("Group Media")));
        QVERIFY(a.click(QStringLiteral("alertButton0")));
        QVERIFY(a.waitForItem(QStringLiteral("cropTitle")));
        QVERIFY(pickerA->asked == (QList<MediaPickKind>{MediaPickKind::video, MediaPickKind::image}));
        QVERIFY(a.click(QStringLiteral("cropPreset1")));
        snapshot(a, QStringLiteral("memories-crop"));
        QVERIFY(a.click(QStringLiteral("cropDone")));
        QVERIFY(acknowledge(a, QStringLiteral("Success")));
        QTRY_VERIFY(!pageA->groupPicture().isEmpty());
        QVERIFY(!pageA->changingBackground());
        QVERIFY(pageA->groupPicture().contains(QStringLiteral("uploads%2F")));
        // What was stored is the square cut from the middle: a 300 × 300 JPEG, half orange, half teal.
        const QImage stored = QImage::fromData(fetch(pageA->groupPicture()), "JPEG");
        QCOMPARE(stored.size(), QSize(300, 300));
        QVERIFY(stored.pixelColor(40, 150).red() > 200 && stored.pixelColor(260, 150).red() < 80);

        // B joins through the invite link.
        QVERIFY(a.click(QStringLiteral("addMembers")));
        QVERIFY(a.waitForDialog(QStringLiteral("Invite Link Copied")));
        const QString invitation = a.item(QStringLiteral("alertMessage"))->property("text").toString();
        QVERIFY(acknowledge(a, QStringLiteral("Invite Link Copied")));
        b.links()->deliver(QUrl(invitation.section(QLatin1Char(' '), -1)));
        QVERIFY(inspectorOf(b));

        // B adds both memories with one pick; A sees them arrive.
        GroupInspectorMemoriesSectionState *sectionA = sectionOf(a);
        GroupInspectorMemoriesSectionState *sectionB = sectionOf(b);
        QVERIFY(sectionA && sectionB);
        QCOMPARE(sectionA->memoryCount(), 0);
        pickerB->choices = {QStringList{m_png, m_mp4}};
        b.scrollIntoView(b.item(QStringLiteral("memoriesSection")));
        QVERIFY(b.click(QStringLiteral("memoryUploadSlot")));
        QTRY_COMPARE_WITH_TIMEOUT(sectionB->memoryCount(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!sectionB->uploading(), 10000);
        QVERIFY(pickerB->asked == QList<MediaPickKind>{MediaPickKind::imageOrVideo});
        QTRY_COMPARE_WITH_TIMEOUT(sectionA->memoryCount(), 2, kMemoriesRefreshMs);
        // Newest first: the video, then the picture.
        QCOMPARE(sectionA->frames().at(0).toMap().value("isVideo").toBool(), true);
        QCOMPARE(sectionA->frames().at(1).toMap().value("isVideo").toBool(), false);
        a.scrollIntoView(a.item(QStringLiteral("memoriesSection")));
        QVERIFY(a.waitForItem(QStringLiteral("memory1")));
        snapshot(a, QStringLiteral("memories-section"));

        // A opens the picture and zooms in.
        QVERIFY(a.click(QStringLiteral("memory1")));
        QVERIFY(a.waitForItem(QStringLiteral("memoryViewer")));
        QVERIFY(a.item(QStringLiteral("memoryDelete"))); // A created the group
        QVERIFY(a.click(QStringLiteral("memoryZoomIn")));
        QVERIFY(a.click(QStringLiteral("memoryZoomIn")));
        QTRY_VERIFY(sectionA->viewer() && sectionA->viewer()->zoom() > 1.5);
        QTRY_VERIFY(a.item(QStringLiteral("memoryPicture")) &&
                    a.item(QStringLiteral("memoryPicture"))->width() > a.window()->width() * 1.5);
        snapshot(a, QStringLiteral("memories-viewer-picture"));
        QVERIFY(a.click(QStringLiteral("memoryClose")));
        QVERIFY(a.waitUntilGone(QStringLiteral("memoryViewer")));

        // A plays the video and saves it, twice: nothing is overwritten.
        QVERIFY(a.click(QStringLiteral("memory0")));
        QQuickItem *playPause = a.waitForItem(QStringLiteral("memoryPlayPause"), 20000);
        QVERIFY(playPause);
        QTRY_COMPARE_WITH_TIMEOUT(playPause->property("label").toString(), QStringLiteral("Pause"), 10000);
        snapshot(a, QStringLiteral("memories-viewer-video"));
        QVERIFY(a.click(QStringLiteral("memoryPlayPause")));
        QTRY_COMPARE(playPause->property("label").toString(), QStringLiteral("Play"));
        const qint64 videoId = sectionA->viewer()->memoryId();
        for (int copy = 0; copy < 2; ++copy) {
            QVERIFY(a.click(QStringLiteral("memorySave")));
            QVERIFY(acknowledge(a, QStringLiteral("Saved")));
        }
        const QString stem = QStringLiteral("zelvora-memory-%1").arg(videoId);
        QDir folder(pictures.path());
        QCOMPARE(folder.entryList(QDir::Files, QDir::Name),
                 QStringList({stem + QStringLiteral(" (2).mp4"), stem + QStringLiteral(".mp4")}));
        QCOMPARE(QFileInfo(folder.filePath(stem + QStringLiteral(".mp4"))).size(), QFileInfo(m_mp4).size());
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/") + stem + QStringLiteral(".mp4")));
        QVERIFY(a.click(QStringLiteral("memoryClose")));

        // A third member may not delete B's picture.
        Member carl = signUp(m_server);
        const Group group = sync(carl.client->group.joinGroup(
            sync(a.services()->client()->group.getGroup(pageA->groupId())).code));
        const qint64 pictureId = sectionA->frames().at(1).toMap().value("memoryId").toLongLong();
        QVERIFY_THROWS_EXCEPTION(OperationNotAllowedException,
                                 sync(carl.client->group.deleteGroupMemory(pictureId)));
        QCOMPARE(group.groupMemories->size(), 2);

        // B, the uploader, deletes the video from the viewer; both windows keep the picture.
        b.scrollIntoView(b.item(QStringLiteral("memoriesSection")));
        QTRY_COMPARE(sectionB->memoryCount(), 2);
        QVERIFY(b.click(QStringLiteral("memory0")));
        QVERIFY(b.click(QStringLiteral("memoryDelete")));
        QVERIFY(b.waitForDialog(QStringLiteral("Delete Memory")));
        QVERIFY(b.click(QStringLiteral("alertButton1")));
        QVERIFY(b.waitUntilGone(QStringLiteral("memoryViewer")));
        QCOMPARE(sectionB->memoryCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sectionA->memoryCount(), 1, kMemoriesRefreshMs);
        QCOMPARE(sectionA->frames().at(0).toMap().value("memoryId").toLongLong(), pictureId);

        // A drops the picture from the desktop onto the section: uploaded and added like a pick.
        a.scrollIntoView(a.item(QStringLiteral("memoriesSection")));
        QQuickItem *line = a.waitForItem(QStringLiteral("memoriesScroll"));
        QVERIFY(line);
        const QPoint at = line->mapToScene(QPointF(line->width() / 2, line->height() / 2)).toPoint();
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(m_png)});
        QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(a.window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(a.window(), &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(a.window(), &drop);
        QTRY_COMPARE_WITH_TIMEOUT(sectionA->memoryCount(), 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(sectionB->memoryCount(), 2, kMemoriesRefreshMs);
    }

    // The profile menu's picture entry: the crop view cancelled, so the picture goes up as picked.
    void profilePictureUncroppedWhenTheCropIsCancelled() {
        UiApp app(m_server.origin());
        auto *picker = new ScriptedPicker;
        app.services()->setMediaFilePicker(std::unique_ptr<MediaFilePicker>(picker));
        QVERIFY(app.waitForGroupsScreen());
        picker->choices = {QStringList{m_png}};
        QVERIFY(app.click(QStringLiteral("profileMenuButton")));
        QVERIFY(app.waitForItem(QStringLiteral("profileMenuItem_logOut")));
        QVERIFY(app.click(QStringLiteral("profileMenuItem_changePicture")));
        QVERIFY(app.waitForItem(QStringLiteral("cropTitle")));
        QVERIFY(app.click(QStringLiteral("cropCancel")));
        QVERIFY(app.waitForDialog(QStringLiteral("Success")));
        QCOMPARE(app.item(QStringLiteral("alertMessage"))->property("text").toString(),
                 QStringLiteral("Profile picture changed successfully"));
        QVERIFY(acknowledge(app, QStringLiteral("Success")));
        const User me = sync(app.services()->client()->user.getCurrentUser());
        const QString picture = me.picture.value_or(QString());
        QVERIFY2(picture.contains(QStringLiteral(".png?")), qPrintable(picture));
        QCOMPARE(QImage::fromData(fetch(picture), "PNG").size(), QSize(400, 300));
    }

private:
    ServerProcess m_server;
    QTemporaryDir m_files;
    QString m_png, m_mp4;
};

QTEST_MAIN(TestUiMemories)
#include "tst_ui_memories.moc"
