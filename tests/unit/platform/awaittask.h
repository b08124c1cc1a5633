#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

// Runs a task to its end on a nested event loop and returns its result or rethrows its
// exception (QCoro::waitFor of QCoro 0.8 loses exceptions). Gives up after a timeout.
template <typename T> T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    QEventLoop loop;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// The exception a task ends with, or nullopt when it succeeds.
template <typename E, typename T> std::optional<E> taskFailure(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}
