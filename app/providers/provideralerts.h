#pragma once
// The two error alerts that providers show after a failed server call, without waiting for
// the user: a server refusal ("Operation not allowed") and every other failure ("Connection
// error", which restarts the UI tree once acknowledged).

#include "core/uiservices.h"
#include "providers/phoenixprovider.h"
#include "records.h"

#include <QPointer>

#include <exception>
#include <functional>

namespace zelvora {

class ProviderAlerts {
public:
    /// Shows an alert with one OK button and returns at once; `onOkay(context)` runs after OK.
    /// A failure to show the alert is printed, never thrown.
    static void showDetached(Dialogs *dialogs, Context context, QString title, QString message,
                             std::function<void(Context)> onOkay = {});

    /// "Operation not allowed" with the refusal's message; nothing happens after OK.
    static void showOperationNotAllowed(Dialogs *dialogs, Context context,
                                        const OperationNotAllowedException &e);

    /// "Connection error" with `errorText`; after OK the tree restarts with the reason
    /// `reasonPrefix` + `errorText`.
    static void showConnectionError(Dialogs *dialogs, Context context, QPointer<PhoenixProvider> phoenix,
                                    const QString &errorText, const QString &reasonPrefix);

    /// The text form of a caught failure.
    static QString failureText(std::exception_ptr failure);

    /// The refusal alert for an OperationNotAllowedException, the connection error for anything else.
    static void showForFailure(Dialogs *dialogs, Context context, QPointer<PhoenixProvider> phoenix,
                               std::exception_ptr failure, const QString &reasonPrefix);
};

/// The loading overlay of one running operation. Unlike a plain LoadingIndicator it can be
/// abandoned: once the tree that owns the overlay is gone, the handle is forgotten instead of
/// removed from an overlay that no longer exists.
class OperationOverlay {
public:
    explicit OperationOverlay(LoadingOverlay *overlay)
        : m_overlay(overlay) {}
    ~OperationOverlay() { remove(); }
    OperationOverlay(const OperationOverlay &) = delete;
    OperationOverlay &operator=(const OperationOverlay &) = delete;

    /// Shows the overlay; a failure is printed and the operation goes on without it.
    void deploy();
    void remove();
    void abandon() { m_handle.reset(); }

private:
    LoadingOverlay *m_overlay;
    std::optional<int> m_handle;
};

} // namespace zelvora
