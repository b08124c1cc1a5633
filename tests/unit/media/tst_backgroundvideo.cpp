// The shared background players on real media (copies of the app's fallback clip played by the
// FFmpeg backend): sharing, switching quickly, failing and retrying, and disposal while a
// player is still being created.

#include "core/applog.h"
#include "groups/groupcell.h"
#include "media/backgroundvideocontrollermanager.h"
#include "providers/backgroundvideoprovider.h"
#include "staticfileserver.h"

#include <QCoroSignal>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

using namespace zelvora;
using Source = BackgroundVideoControllerManager::Source;

namespace {

constexpr int kLoadTimeout = 20000;

/// The result of a request, filled in when its task ends.
struct Answer {
    bool done = false;
    QPointer<BackgroundVideoPlayer> player;
};

QCoro::Task<> collect(QCoro::Task<BackgroundVideoPlayer *> request, std::shared_ptr<Answer> answer) {
    answer->player = co_await std::move(request);
    answer->done = true;
}

std::shared_ptr<Answer> request(BackgroundVideoProvider &provider, const QString &url) {
    auto answer = std::make_shared<Answer>();
    collect(provider.getMediaControllerForUrl(url), answer);
    return answer;
}

/// Holds back a manager's answers until the test opens the gate of their address, so the
/// order in which answers arrive is the test's choice.
class AnswerGate : public QObject {
    Q_OBJECT
public:
    void open(const QString &url) {
        m_open.insert(url);
        emit opened();
    }
    bool isOpen(const QString &url) const { return m_open.contains(url); }
    int delivered = 0;
signals:
    void opened();

private:
    QSet<QString> m_open;
};

QCoro::Task<BackgroundVideoPlayer *> gatedRequest(QPointer<BackgroundVideoProvider> provider,
                                                  QPointer<AnswerGate> gate, std::optional<QString> url) {
    BackgroundVideoPlayer *player = co_await provider->getMediaControllerForUrl(url);
    while (gate && !gate->isOpen(url.value_or(QString())))
        co_await qCoro(gate.data(), &AnswerGate::opened);
    if (gate)
        ++gate->delivered;
    co_return player;
}

} // namespace

class TstBackgroundVideo : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cellsWithOneVideoShareOnePlayer();
    void fallbackClipShowsForGroupsWithoutPicture();
    void quickSwitchBackEndsOnTheLatestMedia();
    void failedVideoIsLoggedAndRetried();
    void disposalWhileCreating();

private:
    QString clipUrl(const QString &name, const QByteArray &content = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::StaticFileServer> m_files;
    QStringList m_log;
};

void TstBackgroundVideo::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_files = std::make_unique<test::StaticFileServer>(m_dir->path());
    QVERIFY(m_files->isListening());
    m_log.clear();
    setAppLogSink([this](const QString &line) { m_log << line; });
}

void TstBackgroundVideo::cleanup() {
    setAppLogSink({});
    m_files.reset();
    m_dir.reset();
}

/// A copy of the fallback clip (or the given bytes) under its own name, served over http.
QString TstBackgroundVideo::clipUrl(const QString &name, const QByteArray &content) {
    const QString path = m_dir->filePath(name);
    QFile::remove(path);
    if (content.isNull()) {
        if (!QFile::copy(QStringLiteral(ZELVORA_FORT_CLIP), path))
            qFatal("cannot copy the clip");
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    return m_files->url(name);
}

void TstBackgroundVideo::cellsWithOneVideoShareOnePlayer() {
    BackgroundVideoProvider provider;
    const QString url = clipUrl(QStringLiteral("a.mp4"));
    auto first = std::make_unique<GroupCellState>();
    GroupCellState second;
    for (GroupCellState *cell : {first.get(), &second}) {
        cell->setVideoProvider(&provider);
        cell->setMedia(QStringLiteral("  ") + url);
    }
    first->setGroupId(1);
    second.setGroupId(2);

    // A video that is still loading leaves the base colour.
    QCOMPARE(second.backgroundSource(), Source::None);
    QTRY_COMPARE_WITH_TIMEOUT(first->backgroundSource(), Source::MediaVideo, kLoadTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(second.backgroundSource(), Source::MediaVideo, kLoadTimeout);
    BackgroundVideoPlayer *player = second.backgroundPlayer();
    QVERIFY(player);
    QCOMPARE(first->backgroundPlayer(), player);
    QCOMPARE(provider.readyControllers(), QList<BackgroundVideoPlayer *>{player});
    QVERIFY(player->isLooping());
    QVERIFY(!player->isAudible());
    // Nothing decodes while no view shows the video.
    QVERIFY(!player->isPlaying());

    // Disposing one cell leaves the other showing the same video, which plays once a view shows it.
    first.reset();
    QVideoSink view;
    QSignalSpy frames(&view, &QVideoSink::videoFrameChanged);
    player->attachSink(&view);
    QVERIFY(player->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3, kLoadTimeout);
    QCOMPARE(second.backgroundPlayer(), player);
    QCOMPARE(player->size(), QSize(360, 360));

    // The clip has 72 frames: more than that means it started over instead of stopping.
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 100, kLoadTimeout);
    QVERIFY(player->isLooping());

    // The last view gone (one detached, one destroyed without detaching), the player pauses; a
    // view coming back resumes it.
    {
        QVideoSink second;
        player->attachSink(&second);
        player->detachSink(&view);
        QVERIFY(player->isPlaying());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), kLoadTimeout);
    frames.clear();
    QTest::qWait(200);
    QVERIFY(frames.isEmpty());
    player->attachSink(&view);
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3, kLoadTimeout);
}

void TstBackgroundVideo::fallbackClipShowsForGroupsWithoutPicture() {
    // The app's own clip, from the resources.
    BackgroundVideoProvider provider;
    // Nothing loads the clip before a place borrows it.
    QVERIFY(!provider.fallbackController()->isLoading());
    QVERIFY(!provider.fallbackController()->isInitialized());
    GroupCellState cell;
    QSignalSpy redraws(&cell, &BackgroundMediaState::backgroundChanged);
    cell.setVideoProvider(&provider);
    cell.setMedia(QStringLiteral("ASSETS/fort.mp4 "));
    QVERIFY(!provider.fallbackController()->isInitialized());
    QCOMPARE(cell.backgroundSource(), Source::None);

    redraws.clear();
    QTRY_COMPARE_WITH_TIMEOUT(cell.backgroundSource(), Source::FallbackVideo, kLoadTimeout);
    QVERIFY(!redraws.isEmpty());
    QCOMPARE(cell.backgroundPlayer(), provider.fallbackController());
    QVideoSink view;
    provider.fallbackController()->attachSink(&view);
    QTRY_VERIFY_WITH_TIMEOUT(provider.fallbackController()->isPlaying(), kLoadTimeout);
    QVERIFY(provider.readyControllers().isEmpty());
    QVERIFY(m_log.isEmpty());
}

void TstBackgroundVideo::quickSwitchBackEndsOnTheLatestMedia() {
    BackgroundVideoProvider provider;
    AnswerGate gate;
    const QString a = clipUrl(QStringLiteral("a.mp4"));
    const QString b = clipUrl(QStringLiteral("b.mp4"));
    int redraws = 0;
    const QPointer<BackgroundVideoProvider> source(&provider);
    const QPointer<AnswerGate> gatePointer(&gate);
    BackgroundVideoControllerManager manager([&redraws] { ++redraws; },
                                             [source, gatePointer](std::optional<QString> url) {
                                                 return gatedRequest(source, gatePointer, std::move(url));
                                             });
    manager.syncMediaUrl(a);
    manager.syncMediaUrl(b);
    manager.syncMediaUrl(a);

    // Both A answers arrive first; only the latest is taken.
    gate.open(a);
    QTRY_COMPARE_WITH_TIMEOUT(gate.delivered, 2, kLoadTimeout);
    QVERIFY(manager.mediaController());
    QCOMPARE(manager.mediaController()->source(), QUrl(a));
    QVERIFY(manager.canRenderMediaVideo());
    const int redrawsOnA = redraws;

    // B's answer arrives last and is thrown away.
    gate.open(b);
    QTRY_COMPARE_WITH_TIMEOUT(gate.delivered, 3, kLoadTimeout);
    QCOMPARE(manager.mediaController()->source(), QUrl(a));
    QCOMPARE(redraws, redrawsOnA);
    QCOMPARE(provider.readyControllers().size(), 2);
}

void TstBackgroundVideo::failedVideoIsLoggedAndRetried() {
    BackgroundVideoProvider provider;
    const QString url = clipUrl(QStringLiteral("upload.mp4"), QByteArray(4096, 'x'));
    const auto failed = request(provider, url);
    QTRY_VERIFY_WITH_TIMEOUT(failed->done, kLoadTimeout);
    QVERIFY(!failed->player);
    QCOMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().startsWith(QStringLiteral("Failed to initialize cached group video: ")),
             qPrintable(m_log.first()));
    QVERIFY(m_log.first().size() > QStringLiteral("Failed to initialize cached group video: ").size());
    QVERIFY(!provider.isPending(url));
    QVERIFY(provider.readyControllers().isEmpty());

    // The upload is complete now: the next request creates the player afresh.
    clipUrl(QStringLiteral("upload.mp4"));
    const auto retried = request(provider, url);
    QTRY_VERIFY_WITH_TIMEOUT(retried->done, kLoadTimeout);
    QVERIFY(retried->player);
    QVERIFY(retried->player->isInitialized());
}

void TstBackgroundVideo::disposalWhileCreating() {
    const QString a = clipUrl(QStringLiteral("a.mp4"));
    const QString b = clipUrl(QStringLiteral("b.mp4"));

    // A cell gone before its answer: the answer is dropped, the provider keeps the player.
    auto provider = std::make_unique<BackgroundVideoProvider>();
    {
        int redraws = 0;
        auto manager = std::make_unique<BackgroundVideoControllerManager>(
            [&redraws] { ++redraws; },
            [p = QPointer<BackgroundVideoProvider>(provider.get())](std::optional<QString> url) {
                return p->getMediaControllerForUrl(url);
            });
        manager->syncMediaUrl(a);
        QVERIFY(provider->isPending(a));
        manager->dispose();
        const auto shared = request(*provider, a); // a second request shares the creation
        QTRY_VERIFY_WITH_TIMEOUT(shared->done, kLoadTimeout);
        QVERIFY(shared->player);
        QCOMPARE(redraws, 0);
        QVERIFY(!manager->mediaController());
    }

    // The provider disposed while a player is being created: every waiting request ends with
    // none, the unfinished player goes with the provider, and late media events find nothing.
    const auto pending = request(*provider, b);
    QVERIFY(provider->isPending(b));
    GroupCellState cell;
    cell.setVideoProvider(provider.get());
    cell.setMedia(b);
    QPointer<BackgroundVideoPlayer> ready = provider->readyControllers().value(0);
    QVERIFY(ready);
    provider.reset();
    QVERIFY(pending->done);
    QVERIFY(!pending->player);
    QVERIFY(!ready);
    QTest::qWait(1500);
    QCOMPARE(cell.backgroundSource(), Source::None);
    QVERIFY(!cell.backgroundPlayer());
    QVERIFY(m_log.isEmpty());

    // After disposal every request gives none at once.
    BackgroundVideoProvider disposed;
    disposed.dispose();
    const auto late = request(disposed, a);
    QVERIFY(late->done);
    QVERIFY(!late->player);
    QVERIFY(!disposed.fallbackController());
}

QTEST_MAIN(TstBackgroundVideo)
#include "tst_backgroundvideo.moc"
