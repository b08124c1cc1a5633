// The storage service reads uploads on a worker thread: what it computes, that the event loop is
// free meanwhile and gets the answer back, and that its queue is bounded.

#include "emulation/crypto.h"
#include "emulation/uploadhasher.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using namespace zelvora::server::emulation;

class TestUploadHasher : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes) {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    // Awaits one job; its result, and the thread the coroutine goes on on, are written to the caller's.
    static QCoro::Task<> hash(UploadHasher &hasher, QList<FileSegment> segments,
                              std::optional<HashedUpload> &result, QThread **resumedOn) {
        result = co_await hasher.hash(std::move(segments));
        if (resumedOn)
            *resumedOn = QThread::currentThread();
    }

private slots:
    void copiesAndHashesSegments() {
        const QByteArray first = QByteArray("head:") + QByteArray(300'000, 'a') + ":tail";
        const QByteArray second = QByteArray(1000, 'b');
        const QList<FileSegment> segments{{write("one", first), 5, 300'000}, {write("two", second), 0, -1}};
        const QByteArray expected = first.mid(5, 300'000) + second;

        const QString copy = m_dir.filePath("copy");
        const HashedUpload read = UploadHasher::read(segments, copy);
        QCOMPARE(read.outcome, HashedUpload::Outcome::Done);
        QCOMPARE(read.size, qint64(expected.size()));
        QCOMPARE(read.md5, QCryptographicHash::hash(expected, QCryptographicHash::Md5));
        QCOMPARE(read.crc32c, crypto::crc32c(expected));
        QFile written(copy);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected);

        // A segment past the end of its file fails instead of storing less.
        const HashedUpload shortRead = UploadHasher::read({{segments[1].path, 0, 5000}}, {});
        QCOMPARE(shortRead.outcome, HashedUpload::Outcome::Failed);
    }

    // The worker is held on a pipe nobody writes yet: the event loop goes on, a second job finds
    // the queue full, and once bytes arrive the first job's answer comes back on this thread.
    void readsOffTheEventLoopWithABoundedQueue() {
        const QString fifo = m_dir.filePath("pipe");
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        UploadHasher hasher(1);

        const QList<FileSegment> segments{{fifo, 0, 5}};
        std::optional<HashedUpload> first;
        QThread *resumedOn = nullptr;
        auto waiting = hash(hasher, segments, first, &resumedOn);
        QVERIFY(!first);

        std::optional<HashedUpload> second;
        auto refused = hash(hasher, segments, second, nullptr);
        QVERIFY(second); // answered at once, without waiting for the worker
        QCOMPARE(second->outcome, HashedUpload::Outcome::Busy);
        QCoreApplication::processEvents();
        QVERIFY(!first);

        QFile pipe(fifo);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write("hello");
        pipe.close();
        QTRY_VERIFY(first);
        QCOMPARE(first->outcome, HashedUpload::Outcome::Done);
        QCOMPARE(first->md5, QCryptographicHash::hash("hello", QCryptographicHash::Md5));
        QCOMPARE(resumedOn, QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestUploadHasher)
#include "tst_server_uploadhasher.moc"
