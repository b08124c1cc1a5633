#pragma once
// Runs a coroutine to completion on a nested event loop, returning its result or rethrowing its
// failure (QCoro::waitFor of this QCoro version neither rethrows nor ends on a failure).

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

namespace testsupport::detail {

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

// A task still running after the limit refers to this frame's locals, so it cannot be abandoned:
// the test process stops with the reason instead.
inline void runLoop(QEventLoop &loop, const bool &done, int limitMs) {
    if (done)
        return;
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!done)
        qFatal("awaitTask: the task did not finish within %d ms", limitMs);
}

} // namespace testsupport::detail

template <class T> T awaitTask(QCoro::Task<T> task, int limitMs = 30'000) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = testsupport::detail::drive(task, result, error, done, loop);
    testsupport::detail::runLoop(loop, done, limitMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<void> task, int limitMs = 30'000) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = testsupport::detail::drive(task, error, done, loop);
    testsupport::detail::runLoop(loop, done, limitMs);
    if (error)
        std::rethrow_exception(error);
}

// The exception a task ends with, or nothing when it succeeds.
template <typename E, typename T> std::optional<E> taskFailure(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}
