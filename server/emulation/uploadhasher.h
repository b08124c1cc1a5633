#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvora::server::emulation {

// `length` bytes of a file from `offset`; the rest of the file when `length` is negative.
struct FileSegment {
    QString path;
    qint64 offset = 0;
    qint64 length = -1;
};

// What reading an upload gave.
struct HashedUpload {
    enum class Outcome { Done, Busy, Failed };
    Outcome outcome = Outcome::Failed;
    QString error; // when Failed
    qint64 size = 0;
    QByteArray md5; // raw digest
    quint32 crc32c = 0;
};

// Reads uploaded bytes on a worker thread, so that the event loop keeps serving while a 200 MiB
// body is read: the MD5 and CRC32C of a list of file segments, copied on the way into a new file
// when one is named. Jobs wait in a bounded queue; when it is full a job is not taken (Busy) and
// the caller refuses the upload for now instead of piling up work.
class UploadHasher {
public:
    explicit UploadHasher(int maxQueued = 32);
    // Finishes the jobs already queued, then ends the thread.
    ~UploadHasher();
    UploadHasher(const UploadHasher &) = delete;
    UploadHasher &operator=(const UploadHasher &) = delete;

    class Run;
    // `co_await hasher.hash(segments, destination)` reads on the worker and resumes on the thread
    // that made the hasher (its event loop). An empty destination only reads.
    Run hash(QList<FileSegment> segments, QString destination = {});

    // The work of one job, on the calling thread.
    static HashedUpload read(const QList<FileSegment> &segments, const QString &destination);

private:
    struct Job {
        QList<FileSegment> segments;
        QString destination;
        HashedUpload result;
        std::coroutine_handle<> waiting;
    };
    bool post(std::shared_ptr<Job> job);
    void serve();

    std::unique_ptr<QObject> m_context; // lives on the event-loop thread; results come back through it
    const int m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

class UploadHasher::Run {
public:
    Run(UploadHasher &hasher, std::shared_ptr<Job> job)
        : m_hasher(hasher)
        , m_job(std::move(job)) {}
    bool await_ready() const noexcept { return false; }
    // Not suspended when the queue is full: the result says Busy at once.
    bool await_suspend(std::coroutine_handle<> waiting) {
        m_job->waiting = waiting;
        if (m_hasher.post(m_job))
            return true;
        m_job->result.outcome = HashedUpload::Outcome::Busy;
        return false;
    }
    HashedUpload await_resume() { return std::move(m_job->result); }

private:
    UploadHasher &m_hasher;
    std::shared_ptr<Job> m_job;
};

} // namespace zelvora::server::emulation
