// The tree's one file dialog as the pickers see it: what a request asks the view for (title,
// filters, one or several files, the folder it opens in), the answers (files, unreadable files,
// cancel) and one dialog at a time.

#include "awaittask.h"
#include "media/filedialogrequests.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;

class TestFileDialogRequests : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    /// Answers the next request with `files` once the view would have opened the dialog.
    static void answerWhenOpen(FileDialogRequests &requests, QList<QUrl> files) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(
            &requests, &FileDialogRequests::requestChanged, &requests, [&requests, files, connection] {
                if (!requests.isOpen())
                    return;
                disconnect(*connection);
                QMetaObject::invokeMethod(
                    &requests, [&requests, files] { requests.answer(files); }, Qt::QueuedConnection);
            });
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HOME", m_home.path().toUtf8());
    }

    void picturesOpenInThePicturesFolder() {
        FileDialogRequests requests;
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(QDir().mkpath(pictures));
        const QString photo = pictures + QStringLiteral("/beach.png");
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("png") == 3);
        file.close();

        answerWhenOpen(requests, {QUrl::fromLocalFile(photo)});
        const auto picked = awaitTask(requests.pickFiles(MediaPickKind::imageOrVideo, true));
        QCOMPARE(picked, std::optional<QStringList>(QStringList{photo}));
        QCOMPARE(requests.title(), QStringLiteral("Choose pictures or videos"));
        QVERIFY(requests.multiple());
        QCOMPARE(requests.folder(), QUrl::fromLocalFile(pictures));
        QVERIFY(requests.currentNameFilters().first().startsWith(QStringLiteral("Pictures and videos (")));
        QVERIFY(!requests.isOpen());
    }

    // A folder that does not exist is not offered: the dialog opens at home.
    void soundsOpenInTheMusicFolderOrAtHome() {
        FileDialogRequests requests;
        QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).removeRecursively();
        const QString clip = m_home.filePath(QStringLiteral("cue.mp3"));
        QFile file(clip);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mp3!") == 4);
        file.close();

        answerWhenOpen(requests, {QUrl::fromLocalFile(clip)});
        const auto picked = awaitTask(requests.pickFile(QStringLiteral("Choose a sound"),
                                                        {QStringLiteral("mp3"), QStringLiteral("m4a")}));
        QVERIFY(picked);
        QCOMPARE(picked->path, clip);
        QCOMPARE(picked->name, QStringLiteral("cue.mp3"));
        QCOMPARE(picked->size, 4);
        QCOMPARE(requests.currentNameFilters(), QStringList{QStringLiteral("Audio and video (*.mp3 *.m4a)")});
        QCOMPARE(requests.folder(),
                 QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)));
        QVERIFY(!requests.multiple());
    }

    void cancelAndUnreadableFiles() {
        FileDialogRequests requests;
        answerWhenOpen(requests, {});
        QCOMPARE(awaitTask(requests.pickFiles(MediaPickKind::image, false)), std::nullopt);
        answerWhenOpen(requests, {});
        QVERIFY(!awaitTask(requests.pickFile(QStringLiteral("Choose a sound"), {QStringLiteral("mp3")})));

        answerWhenOpen(requests, {QUrl::fromLocalFile(m_home.filePath(QStringLiteral("gone.png")))});
        QVERIFY_THROWS_EXCEPTION(MediaPickerException,
                                 awaitTask(requests.pickFiles(MediaPickKind::image, false)));
        QVERIFY(!requests.isOpen());
    }

    // While one dialog is open, another request is refused at once and the open one goes on.
    void oneDialogAtATime() {
        FileDialogRequests requests;
        auto first = requests.pickFiles(MediaPickKind::video, false);
        QVERIFY(requests.isOpen());
        QCOMPARE(requests.title(), QStringLiteral("Choose a video"));
        QVERIFY(!awaitTask(requests.pickFile(QStringLiteral("Choose a sound"), {QStringLiteral("mp3")})));
        QCOMPARE(requests.title(), QStringLiteral("Choose a video"));
        requests.answer({});
        QCOMPARE(awaitTask(std::move(first)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestFileDialogRequests)
#include "tst_filedialogrequests.moc"
