/*
 * Implements the one-button alert helper, which waits for OK before running the callback. Also
 * implements the overlay guard, which holds the overlay handle from deploy until remove or
 * destruction.
 */
#include "core/snackbarmanager.h"

#include "core/applog.h"

namespace zelvora {

QCoro::Task<> SnackBarManager::showMessage(Dialogs *dialogs, Context context, bool asAlert, QString message,
                                           QString title, std::function<void(Context)> onOkay) {
    Q_UNUSED(asAlert); // every caller asks for the alert form
    co_await dialogs->showMessage(std::move(title), std::move(message));
    if (onOkay)
        onOkay(context);
}

void LoadingIndicator::deploy(Context context) {
    Q_UNUSED(context);
    if (!m_overlay)
        return;
    // When show() throws, m_handle stays empty, so a later remove() does nothing.
    try {
        m_handle = m_overlay->show();
    } catch (const std::exception &e) {
        appLog(QStringLiteral("Error deploying loading indicator: ") + QString::fromUtf8(e.what()));
    }
}

void LoadingIndicator::remove() {
    if (m_handle && m_overlay)
        m_overlay->hide(*m_handle);
    m_handle.reset();
}

} // namespace zelvora
