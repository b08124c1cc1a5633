/*
 * Serves dialogs, the loading overlay and the progress dialog to the QML view through properties.
 * Each dialog request gets an id and is queued, and its caller waits on a DialogReply until the
 * view calls answer with that id. Only the front of the queue is shown as currentDialog. Overlay
 * handles and dialog ids come from the same counter, which starts at 1.
 */
#include "qmluiservices.h"

#include <QCoroSignal>

namespace zelvora {

QmlUiServices::QmlUiServices(QObject *parent) : QObject(parent) {}

QmlUiServices::~QmlUiServices() {
    // Waiting callers belong to the same tree and are destroyed with it.
    qDeleteAll(m_replies);
}

QCoro::Task<std::tuple<int, QString, bool>> QmlUiServices::ask(QVariantMap dialog) {
    // Ids grow with every dialog and every overlay handle, so a dialog id never equals an earlier
    // one.
    const int id = m_nextId++;
    dialog.insert(QStringLiteral("id"), id);
    auto *reply = new DialogReply;
    m_replies.insert(id, reply);
    m_queue.append(dialog);
    // currentDialogChanged fires only when the queue was empty, because a dialog queued behind
    // others does not change what is on screen.
    if (m_queue.size() == 1)
        emit currentDialogChanged();
    QPointer<DialogReply> guard(reply);
    // The caller resumes with (button, text, accepted) once answer emits on this reply.
    const auto result = co_await qCoro(reply, &DialogReply::answered);
    co_return result;
}

void QmlUiServices::answer(int id, int button, const QString &text, bool accepted) {
    // Unknown ids and ids already answered are ignored.
    auto *reply = m_replies.take(id);
    if (!reply)
        return;
    // The dialog is removed wherever it sits in the queue, but the view is told only when it was
    // the one shown. The next queued dialog then becomes current.
    const bool wasCurrent = !m_queue.isEmpty() && m_queue.first().value(QStringLiteral("id")).toInt() == id;
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [id](const QVariantMap &d) { return d.value(QStringLiteral("id")).toInt() == id; }),
                  m_queue.end());
    if (wasCurrent)
        emit currentDialogChanged();
    emit reply->answered(button, text, accepted);
    // Deletion of the reply waits for the event loop instead of happening while its signal is
    // being handled.
    reply->deleteLater();
}

QCoro::Task<> QmlUiServices::showMessage(QString title, QString message) {
    QVariantMap dialog;
    dialog.insert(QStringLiteral("kind"), QStringLiteral("alert"));
    dialog.insert(QStringLiteral("title"), title);
    dialog.insert(QStringLiteral("message"), message);
    dialog.insert(QStringLiteral("buttons"), QStringList{QStringLiteral("OK")});
    co_await ask(std::move(dialog));
}

QCoro::Task<int> QmlUiServices::choose(QString title, QString message, QStringList buttons) {
    QVariantMap dialog;
    dialog.insert(QStringLiteral("kind"), QStringLiteral("choice"));
    dialog.insert(QStringLiteral("title"), title);
    dialog.insert(QStringLiteral("message"), message);
    dialog.insert(QStringLiteral("buttons"), buttons);
    const auto result = co_await ask(std::move(dialog));
    co_return std::get<0>(result);
}

QCoro::Task<std::optional<QString>> QmlUiServices::prompt(PromptOptions o) {
    QVariantMap dialog;
    dialog.insert(QStringLiteral("kind"), QStringLiteral("prompt"));
    dialog.insert(QStringLiteral("title"), o.title);
    dialog.insert(QStringLiteral("message"), o.message);
    dialog.insert(QStringLiteral("text"), o.initialText);
    dialog.insert(QStringLiteral("placeholder"), o.placeholder);
    dialog.insert(QStringLiteral("maxLength"), o.maxLength);
    // Cancel is button 0 and OK is button 1. The result depends only on `accepted`, and an
    // accepted prompt returns its text even when that text is empty.
    dialog.insert(QStringLiteral("buttons"), QStringList{o.cancelLabel, o.okLabel});
    const auto result = co_await ask(std::move(dialog));
    if (!std::get<2>(result))
        co_return std::nullopt;
    co_return std::get<1>(result);
}

int QmlUiServices::show() {
    // Example: after show() gives handles 3 and 4, hide(3) keeps the overlay visible and hide(4)
    // hides it.
    const int handle = m_nextId++;
    const bool wasVisible = overlayVisible();
    m_overlays.insert(handle);
    // The overlay stays visible while any handle is outstanding, so nested users do not hide each
    // other's overlay.
    if (!wasVisible)
        emit overlayVisibleChanged();
    return handle;
}

void QmlUiServices::hide(int handle) {
    // An unknown or already hidden handle changes nothing.
    if (m_overlays.remove(handle) && m_overlays.isEmpty())
        emit overlayVisibleChanged();
}

void QmlUiServices::openProgress(ProgressDialogState state) { updateProgress(std::move(state)); }

void QmlUiServices::updateProgress(ProgressDialogState state) {
    // The whole map is replaced on each update. A missing fraction becomes -1, which the view
    // shows as indeterminate.
    m_progressDialog = {{QStringLiteral("title"), state.title},
                        {QStringLiteral("message"), state.message},
                        {QStringLiteral("fraction"), state.fraction.value_or(-1.0)},
                        {QStringLiteral("label"), state.label}};
    emit progressDialogChanged();
}

QCoro::Task<> QmlUiServices::closeProgress() {
    // Closing an already closed progress dialog emits nothing.
    if (!m_progressDialog.isEmpty()) {
        m_progressDialog.clear();
        emit progressDialogChanged();
    }
    co_return;
}

} // namespace zelvora
