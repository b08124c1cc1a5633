#pragma once
// One way for a provider to make a server call for the user: await it, show its failure with the
// provider's alerts while the provider still exists, and tell the caller how it ended.

#include "providers/provideralerts.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace zelvora {

/// The alerts a provider shows for a failed call (ProviderAlerts::showForFailure).
struct FailureAlerts {
    Dialogs *dialogs = nullptr;
    QPointer<PhoenixProvider> phoenix;
    QString reasonPrefix;

    void show(Context context, std::exception_ptr failure) const {
        ProviderAlerts::showForFailure(dialogs, std::move(context), phoenix, failure, reasonPrefix);
    }
};

/// How a call ended. True only when it succeeded and the provider that made it still exists;
/// `value` holds the answer whenever the call succeeded.
template <class T> struct CallResult {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr failure;
    bool ownerGone = false;

    explicit operator bool() const { return value.has_value() && !ownerGone; }
};

/// Awaits `operation`, made by `owner`. A failure is shown with `alerts` (none: a silent call)
/// if `owner` still exists afterwards, which the result also tells: a caller touches its own
/// members only when `ownerGone` is false.
template <class T>
QCoro::Task<CallResult<T>> callShowingFailure(QPointer<QObject> owner, Context context,
                                              const FailureAlerts *alerts, QCoro::Task<T> operation) {
    CallResult<T> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            result.value.emplace();
        } else {
            result.value.emplace(co_await std::move(operation));
        }
    } catch (...) {
        result.failure = std::current_exception();
    }
    result.ownerGone = owner.isNull();
    if (result.failure && !result.ownerGone && alerts)
        alerts->show(std::move(context), result.failure);
    co_return result;
}

} // namespace zelvora
