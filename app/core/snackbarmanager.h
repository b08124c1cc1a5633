#pragma once
// The one way providers and screens report a result or an error to the user: an alert with a
// single OK button.

#include "core/uiservices.h"

#include <functional>

namespace zelvora {

/// Shows one-button alerts for results and errors (no snack bar: the name is the app's own).
class SnackBarManager {
public:
    /// Shows `message` titled `title` and completes after OK; then calls `onOkay(context)`.
    static QCoro::Task<> showMessage(Dialogs *dialogs, Context context, bool asAlert, QString message,
                                     QString title, std::function<void(Context)> onOkay = {});
};

/// Inserts the input-blocking overlay for one operation and takes it away again.
class LoadingIndicator {
public:
    explicit LoadingIndicator(LoadingOverlay *overlay)
        : m_overlay(overlay) {}
    ~LoadingIndicator() { remove(); }
    LoadingIndicator(const LoadingIndicator &) = delete;
    LoadingIndicator &operator=(const LoadingIndicator &) = delete;

    /// Shows the overlay; a failure is printed and the operation goes on without it.
    void deploy(Context context);
    /// Takes the overlay away; does nothing when it was not shown.
    void remove();

private:
    LoadingOverlay *m_overlay;
    std::optional<int> m_handle;
};

} // namespace zelvora
