#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <ctime>
#include <optional>
#include <type_traits>

namespace zelvora::server::http {

// Work too costly for the event loop (drawing, searching): a few threads of its own and a bounded
// number of jobs waiting or running, so that a crowd of requests is refused rather than queued
// without end. A handler co_awaits the future (QCoroFuture); it goes on on the event loop.
class WorkerPool {
public:
    WorkerPool(int threads, int maxJobs)
        : m_maxJobs(maxJobs) {
        m_pool.setMaxThreadCount(threads);
    }
    ~WorkerPool() { m_pool.waitForDone(); }

    // The result of `work` run on a worker, with the thread time it took; nothing when the pool
    // already holds its most jobs.
    template <class F> std::optional<QFuture<std::pair<std::invoke_result_t<F>, qint64>>> tryRun(F work) {
        if (m_jobs.fetch_add(1) >= m_maxJobs) {
            --m_jobs;
            return std::nullopt;
        }
        return QtConcurrent::run(&m_pool, [this, work = std::move(work)] {
            const qint64 start = threadCpuMs();
            auto result = work();
            const qint64 cost = threadCpuMs() - start;
            --m_jobs;
            return std::pair{std::move(result), cost};
        });
    }

private:
    static qint64 threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }

    QThreadPool m_pool;
    const int m_maxJobs;
    std::atomic<int> m_jobs{0};
};

} // namespace zelvora::server::http
