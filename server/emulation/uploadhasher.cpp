/*
 * Hashes uploads on one worker thread. hash() wraps a job in an awaitable, and suspending on it
 * posts the job to a bounded deque. serve() takes jobs in order, runs read() on each, and resumes
 * the waiting coroutine through m_context, an object of the thread that built the hasher. m_mutex
 * guards m_jobs and m_stopping, and m_wake wakes the worker for new work or for shutdown.
 */
#include "emulation/uploadhasher.h"

#include "emulation/crypto.h"

#include <QCryptographicHash>
#include <QFile>

namespace zelvora::server::emulation {

UploadHasher::UploadHasher(int maxQueued)
    : m_context(std::make_unique<QObject>())
    , m_maxQueued(maxQueued)
    , m_thread([this] { serve(); }) {}

// m_stopping is set under the lock so that serve() sees it. Queued jobs still run, because serve()
// returns only once the deque is empty.
UploadHasher::~UploadHasher() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

UploadHasher::Run UploadHasher::hash(QList<FileSegment> segments, QString destination) {
    auto job = std::make_shared<Job>();
    job->segments = std::move(segments);
    job->destination = std::move(destination);
    return Run(*this, std::move(job));
}

bool UploadHasher::post(std::shared_ptr<Job> job) {
    {
        std::lock_guard lock(m_mutex);
        // With m_maxQueued at 32, the job in hand plus 31 waiting fill the queue, so a 33rd job is
        // refused. Nothing is accepted once stopping.
        if (m_stopping || int(m_jobs.size()) >= m_maxQueued)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void UploadHasher::serve() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            // The predicate guards against spurious wakeups.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Reached empty only when stopping, so the thread ends after the last job.
            if (m_jobs.empty())
                return;
            // Stays in the queue while it runs, so that the bound counts the job in hand too.
            job = m_jobs.front();
        }
        // The read runs without the lock, so posts from the event loop are not held up while a
        // large body is read.
        job->result = read(job->segments, job->destination);
        {
            std::lock_guard lock(m_mutex);
            m_jobs.pop_front();
        }
        // A queued call on m_context, so the coroutine resumes on the event-loop thread rather
        // than on the worker.
        QMetaObject::invokeMethod(
            m_context.get(), [job] { job->waiting.resume(); }, Qt::QueuedConnection);
    }
}

// Streams every segment in chunks of at most 256 KiB into MD5, CRC32C and, when a destination is
// named, the output file. Any open, seek, read or write error ends the read at once with Failed
// and a message.
HashedUpload UploadHasher::read(const QList<FileSegment> &segments, const QString &destination) {
    HashedUpload result;
    const auto fail = [&](const QString &error) {
        result.outcome = HashedUpload::Outcome::Failed;
        result.error = error;
        return result;
    };
    QFile out(destination);
    if (!destination.isEmpty() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(destination, out.errorString()));
    QCryptographicHash md5(QCryptographicHash::Md5);
    quint32 crc = 0;
    qint64 size = 0;
    for (const FileSegment &segment : segments) {
        QFile in(segment.path);
        if (!in.open(QIODevice::ReadOnly) || (segment.offset > 0 && !in.seek(segment.offset)))
            return fail(QStringLiteral("cannot read %1: %2").arg(segment.path, in.errorString()));
        // A negative length means the rest of the file: a 1000-byte file read from offset 200
        // gives 800.
        qint64 left = segment.length < 0 ? in.size() - segment.offset : segment.length;
        while (left > 0) {
            const QByteArray chunk = in.read(std::min<qint64>(left, 256 * 1024));
            // An empty read before `left` reaches zero means the file is shorter than the segment
            // claims.
            if (chunk.isEmpty())
                return fail(QStringLiteral("%1 ended early").arg(segment.path));
            md5.addData(chunk);
            // crc starts at 0, and each chunk's call is given the value computed so far.
            crc = crypto::crc32c(chunk, crc);
            if (!destination.isEmpty() && out.write(chunk) != chunk.size())
                return fail(QStringLiteral("cannot write %1: %2").arg(destination, out.errorString()));
            left -= chunk.size();
            size += chunk.size();
        }
    }
    if (!destination.isEmpty() && !out.flush())
        return fail(QStringLiteral("cannot write %1: %2").arg(destination, out.errorString()));
    result.outcome = HashedUpload::Outcome::Done;
    result.size = size;
    result.md5 = md5.result();
    result.crc32c = crc;
    return result;
}

} // namespace zelvora::server::emulation
