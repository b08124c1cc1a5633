#pragma once
// A fixed pool of threads that run remote calls, each on a CallStack of its own (its own database
// connection, built and destroyed on that thread). The event-loop thread hands a call over and
// awaits its outcome; the outcome comes back through the event loop, so the code after the await
// runs on the event-loop thread again, where the sockets and the realtime streams live.

#include "core/callstack.h"

#include <QObject>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zelvora::server {

class CallWorkers {
public:
    using Job = std::function<void(CallStack &stack)>;
    using Factory = std::function<std::unique_ptr<CallStack>(QString *error)>;

    /// Outcomes are delivered through the event queue of `context`, an object of the event-loop thread.
    explicit CallWorkers(QObject *context)
        : m_context(context) {}
    /// Runs the jobs still queued, then ends the threads.
    ~CallWorkers();
    CallWorkers(const CallWorkers &) = delete;
    CallWorkers &operator=(const CallWorkers &) = delete;

    /// Starts `threads` workers and waits until each has built its stack; false with `error` set
    /// (and no thread left running) when one could not.
    bool start(int threads, const Factory &factory, QString *error);
    int size() const { return int(m_threads.size()); }

    template <class T> class Run;
    /// `co_await workers.run(work)` runs `work` on a worker and resumes with its result (or its
    /// exception) on the event-loop thread.
    template <class T> Run<T> run(std::function<T(CallStack &)> work) {
        return Run<T>(*this, std::move(work));
    }

private:
    void post(Job job);
    void serve(const Factory &factory);

    QObject *m_context;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    // Start-up: workers that have built their stack (or failed to), and the first failure.
    int m_ready = 0;
    QString m_startError;
    std::condition_variable m_started;
};

template <class T> class CallWorkers::Run {
public:
    Run(CallWorkers &workers, std::function<T(CallStack &)> work)
        : m_workers(workers)
        , m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        m_workers.post([this, waiting](CallStack &stack) {
            try {
                m_result.emplace(m_work(stack));
            } catch (...) {
                m_error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                m_workers.m_context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    T await_resume() {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_result);
    }

private:
    CallWorkers &m_workers;
    std::function<T(CallStack &)> m_work;
    std::optional<T> m_result;
    std::exception_ptr m_error;
};

} // namespace zelvora::server
