/*
 * Failure alerts and a loading-overlay wrapper for providers. showDetached starts an alert
 * coroutine without awaiting it. showForFailure rethrows the stored exception to choose between a
 * refusal alert and a connection error, whose OK button asks PhoenixProvider to rebuild the tree.
 * OperationOverlay keeps at most one overlay handle and hides it on remove or on destruction.
 */
#include "providers/provideralerts.h"

#include "core/applog.h"
#include "core/snackbarmanager.h"

namespace zelvora {

namespace {

// Any exception from showing or answering the alert is caught and logged, so the unawaited task
// never carries an error out.
QCoro::Task<> runAlert(Dialogs *dialogs, Context context, QString title, QString message,
                       std::function<void(Context)> onOkay) {
    try {
        co_await SnackBarManager::showMessage(dialogs, context, true, std::move(message), std::move(title),
                                              std::move(onOkay));
    } catch (...) {
        appLog(QStringLiteral("Error showing alert: ") + currentErrorText());
    }
}

} // namespace

void ProviderAlerts::showDetached(Dialogs *dialogs, Context context, QString title, QString message,
                                  std::function<void(Context)> onOkay) {
    if (!dialogs) {
        appLog(QStringLiteral("Error showing alert: no dialogs available for \"") + title +
               QStringLiteral("\""));
        return;
    }
    // Not awaited: the task runs on and frees itself once the alert is answered.
    (void)runAlert(dialogs, std::move(context), std::move(title), std::move(message), std::move(onOkay));
}

void ProviderAlerts::showOperationNotAllowed(Dialogs *dialogs, Context context,
                                             const OperationNotAllowedException &e) {
    showDetached(dialogs, std::move(context), QStringLiteral("Operation not allowed"), e.message);
}

void ProviderAlerts::showConnectionError(Dialogs *dialogs, Context context, QPointer<PhoenixProvider> phoenix,
                                         const QString &errorText, const QString &reasonPrefix) {
    const QString reason = reasonPrefix + errorText;
    showDetached(dialogs, std::move(context), QStringLiteral("Connection error"), errorText,
                 [phoenix, reason](Context okContext) {
                     if (phoenix)
                         phoenix->rebirth(okContext, reason);
                 });
}

void ProviderAlerts::showForFailure(Dialogs *dialogs, Context context, QPointer<PhoenixProvider> phoenix,
                                    std::exception_ptr failure, const QString &reasonPrefix) {
    // Rethrowing is how the type held by an exception_ptr is inspected.
    try {
        std::rethrow_exception(failure);
    } catch (const OperationNotAllowedException &e) {
        showOperationNotAllowed(dialogs, std::move(context), e);
    } catch (...) {
        showConnectionError(dialogs, std::move(context), std::move(phoenix), currentErrorText(),
                            reasonPrefix);
    }
}

QString ProviderAlerts::failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return currentErrorText();
    }
}

void OperationOverlay::deploy() {
    // With no overlay, or with one already shown, this does nothing; if show throws, the handle
    // stays empty.
    if (!m_overlay || m_handle)
        return;
    try {
        m_handle = m_overlay->show();
    } catch (...) {
        appLog(QStringLiteral("Error deploying loading indicator: ") + currentErrorText());
    }
}

void OperationOverlay::remove() {
    if (m_handle && m_overlay)
        m_overlay->hide(*m_handle);
    // The handle is cleared even when the overlay pointer is null, so a later deploy can show the
    // overlay again.
    m_handle.reset();
}

} // namespace zelvora
