#pragma once
// A modal progress dialog that the user cannot dismiss (back and escape are refused); only the
// operation that opened it closes it.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zelvora {

/// What the dialog shows: a title, a line under it, a bar and a label under the bar.
struct ProgressDialogState {
    QString title;
    QString message;
    /// Fill of the bar from 0 to 1; none runs the bar as an indeterminate animation.
    std::optional<double> fraction;
    QString label;
    bool operator==(const ProgressDialogState &) const = default;
};

/// One progress dialog at a time per window.
class ProgressDialog {
public:
    virtual ~ProgressDialog() = default;
    virtual void openProgress(ProgressDialogState state) = 0;
    /// Redraws the open dialog with the new state.
    virtual void updateProgress(ProgressDialogState state) = 0;
    /// Closes the dialog; completes once it is gone.
    virtual QCoro::Task<> closeProgress() = 0;
};

} // namespace zelvora
