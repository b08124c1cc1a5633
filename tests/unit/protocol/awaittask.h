/*
 * Runs a QCoro task to its end inside a local QEventLoop. A small driver coroutine awaits the
 * task, stores its value or catches its exception, sets done and quits the loop; awaitTask then
 * returns the value or rethrows. A single-shot timer bounds the wait, and a task still unfinished
 * at the limit ends the process through qFatal instead of returning.
 */
#pragma once
// Runs a coroutine to completion on a nested event loop, returning its result or rethrowing
// its failure (QCoro::waitFor of this QCoro version neither rethrows nor ends on a failure).

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

namespace testsupport {

namespace detail {

template <class T>
QCoro::Task<> drive(QCoro::Task<T> &task, std::optional<T> &result, std::exception_ptr &error, bool &done,
                    QEventLoop &loop) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> drive(QCoro::Task<void> &task, std::exception_ptr &error, bool &done, QEventLoop &loop) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline void runLoop(QEventLoop &loop, const bool &done, int limitMs) {
    // The early return matters for a task that finished while the driver was being created: its
    // quit came before exec, and exec would then sit until the timer fired.
    if (done)
        return;
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!done)
        qFatal("awaitTask: the task did not finish within %d ms", limitMs);
}

} // namespace detail

template <class T> T awaitTask(QCoro::Task<T> task, int limitMs = 15'000) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(task, result, error, done, loop);
    detail::runLoop(loop, done, limitMs);
    if (error)
        std::rethrow_exception(error);
    // result is always set when error is empty, because drive either emplaces a value or stores
    // the caught exception before setting done.
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<void> task, int limitMs = 15'000) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(task, error, done, loop);
    detail::runLoop(loop, done, limitMs);
    if (error)
        std::rethrow_exception(error);
}

} // namespace testsupport
