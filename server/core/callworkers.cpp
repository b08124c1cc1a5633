/*
 * Runs the worker pool. Each thread builds its own CallStack through the factory and counts itself
 * ready under the shared mutex. It then takes jobs from the shared queue until stopping is set and
 * the queue is empty.
 */
#include "core/callworkers.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWorkers, "zelvora.workers")

namespace zelvora::server {

CallWorkers::~CallWorkers() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool CallWorkers::start(int threads, const Factory &factory, QString *error) {
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this, &factory] { serve(factory); });
    std::unique_lock lock(m_mutex);
    // The threads hold `factory` by reference. Each calls it before counting itself ready, so
    // after this wait no thread still uses it. `m_startError` is also final by then.
    m_started.wait(lock, [&] { return m_ready == threads; });
    if (m_startError.isEmpty())
        return true;
    *error = m_startError;
    // The threads that did build a stack see stopping with an empty queue and leave at once. The
    // ones that failed have already returned.
    m_stopping = true;
    lock.unlock();
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    return false;
}

void CallWorkers::post(Job job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CallWorkers::serve(const Factory &factory) {
    QString error;
    std::unique_ptr<CallStack> stack = factory(&error);
    {
        std::lock_guard lock(m_mutex);
        if (!stack && m_startError.isEmpty())
            m_startError = error.isEmpty() ? QStringLiteral("a call worker could not start") : error;
        ++m_ready;
    }
    m_started.notify_all();
    if (!stack)
        return;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The loop ends only when stopping is set and the queue is empty, so the destructor
            // lets queued jobs finish.
            if (m_jobs.empty())
                break; // stopping, and nothing left to run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Catching here keeps one failing job from ending the thread.
        try {
            job(*stack);
        } catch (const std::exception &e) {
            qCWarning(lcWorkers).noquote() << "A call worker's job failed:" << e.what();
        }
    }
    // The stack (and its database connection) goes on the thread that made it.
    stack.reset();
}

} // namespace zelvora::server
