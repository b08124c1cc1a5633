/*
 * Serves the dialogs, overlays and progress dialog to QML. ask assigns each request an id, queues
 * it with a DialogReply, and suspends until deliver emits that reply's answered signal; QML shows
 * the head of the queue and calls answer. showMessage, choose and prompt build requests on top of
 * ask. dismissAll answers every waiting request with an empty Answer and makes later asks return
 * at once, which the destructor relies on. Overlay handles come from the same id counter as the
 * dialogs.
 */
#include "core/qmluiservices.h"

#include <QCoroSignal>

namespace zelvora {

DialogField DialogField::from(const Dialogs::PromptField &field) {
    DialogField shown;
    shown.placeholder = field.placeholder;
    shown.text = field.initialText;
    shown.obscureText = field.obscureText;
    // A limit of 0 or less means no limit and gets 32767; larger limits are capped, so 50000
    // becomes 32767.
    shown.maxLength = field.maxLength > 0 ? std::min(field.maxLength, 32767) : 32767;
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (field.keyboardType) {
    case PlatformTextPromptKeyboardType::text:
        break;
    case PlatformTextPromptKeyboardType::emailAddress:
        hints |= Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase;
        break;
    case PlatformTextPromptKeyboardType::number:
        hints |= Qt::ImhFormattedNumbersOnly;
        break;
    }
    // A hidden field gets no suggestions, no capitalisation and no substitutions.
    if (field.obscureText)
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    shown.inputMethodHints = int(hints);
    return shown;
}

ProgressDialogView ProgressDialogView::from(const ProgressDialogState &state) {
    // A missing fraction is sent to QML as -1 and the view is marked open.
    return {true, state.title, state.message, state.fraction.value_or(-1.0), state.label};
}

QmlUiServices::QmlUiServices(QObject *parent)
    : QObject(parent) {}

QmlUiServices::~QmlUiServices() {
    dismissAll();
}

void QmlUiServices::dismissAll() {
    m_dismissed = true;
    // Each answer may resume a flow that asks again; those are refused by the flag above.
    while (!m_replies.isEmpty()) {
        const QList<int> ids = m_replies.keys();
        // Requests are answered lowest id first, which is the order they were asked. Each deliver
        // removes its id, so the loop ends.
        deliver(*std::min_element(ids.cbegin(), ids.cend()), Answer{});
    }
    m_queue.clear();
}

QCoro::Task<QmlUiServices::Answer> QmlUiServices::ask(DialogRequest dialog) {
    // Once dismissed, the caller resumes at once with a default Answer and nothing is queued.
    if (m_dismissed)
        co_return Answer{};
    const int id = m_nextId++;
    dialog.id = id;
    auto *reply = new DialogReply;
    m_replies.insert(id, reply);
    m_queue.append(dialog);
    // Only a request that becomes the head of the queue changes what QML shows.
    if (m_queue.size() == 1)
        emit currentDialogChanged();
    const auto [button, texts, accepted] = co_await qCoro(reply, &DialogReply::answered);
    co_return Answer{button, texts, accepted};
}

void QmlUiServices::deliver(int id, Answer answer) {
    DialogReply *reply = m_replies.take(id);
    if (!reply)
        return;
    const bool wasCurrent = !m_queue.isEmpty() && m_queue.first().id == id;
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(), [id](const DialogRequest &d) { return d.id == id; }),
        m_queue.end());
    // Removing the head changes the shown dialog, except while dismissAll is emptying the queue.
    if (wasCurrent && !m_dismissed)
        emit currentDialogChanged();
    // The waiting flow resumes from a queued call on the reply: it must outlive this emit.
    emit reply->answered(answer.button, answer.texts, answer.accepted);
    reply->deleteLater();
}

const DialogRequest *QmlUiServices::waiting(int id) const {
    const auto it =
        std::find_if(m_queue.cbegin(), m_queue.cend(), [id](const DialogRequest &d) { return d.id == id; });
    return it == m_queue.cend() ? nullptr : &*it;
}

void QmlUiServices::answer(int id, int button, const QStringList &texts) {
    const DialogRequest *request = waiting(id);
    // Answers for unknown ids or out-of-range buttons are ignored, so a repeated answer from QML
    // does nothing.
    if (!request || button < 0 || button >= request->buttons.size())
        return;
    // Only the prompt's confirm action hands its texts back.
    const bool accepted = !request->isPrompt() || button == request->defaultButton;
    deliver(id, Answer{button, accepted && request->isPrompt() ? texts : QStringList(), accepted});
}

QCoro::Task<> QmlUiServices::showMessage(QString title, QString message) {
    DialogRequest dialog;
    dialog.kind = QStringLiteral("alert");
    dialog.title = std::move(title);
    dialog.message = std::move(message);
    dialog.buttons = QStringList{QStringLiteral("OK")};
    co_await ask(std::move(dialog));
}

QCoro::Task<int> QmlUiServices::choose(QString title, QString message, QStringList buttons) {
    DialogRequest dialog;
    dialog.kind = QStringLiteral("choice");
    dialog.title = std::move(title);
    dialog.message = std::move(message);
    dialog.buttons = std::move(buttons);
    // The last button is the default: ["Cancel", "Delete"] gives defaultButton 1.
    dialog.defaultButton = int(dialog.buttons.size()) - 1;
    const Answer result = co_await ask(std::move(dialog));
    co_return result.button;
}

QCoro::Task<std::optional<QStringList>> QmlUiServices::prompt(PromptOptions o) {
    DialogRequest dialog;
    dialog.kind = QStringLiteral("prompt");
    dialog.title = std::move(o.title);
    dialog.message = std::move(o.message);
    // Cancel is index 0 and OK is index 1, which matches defaultButton.
    dialog.buttons = QStringList{std::move(o.cancelLabel), std::move(o.okLabel)};
    dialog.defaultButton = 1;
    for (const PromptField &field : o.fields)
        dialog.fields.append(DialogField::from(field));
    const qsizetype fieldCount = o.fields.size();
    const Answer result = co_await ask(std::move(dialog));
    if (!result.accepted)
        co_return std::nullopt;
    QStringList texts = result.texts;
    // One text per field, whatever the view sent.
    texts.resize(fieldCount);
    co_return texts;
}

int QmlUiServices::show() {
    const int handle = m_nextId++;
    // The signal fires only when the first handle makes the overlay appear.
    const bool wasVisible = overlayVisible();
    m_overlays.insert(handle);
    if (!wasVisible)
        emit overlayVisibleChanged();
    return handle;
}

void QmlUiServices::hide(int handle) {
    // Unknown or already-hidden handles change nothing; the signal fires only when the last handle
    // is removed.
    if (m_overlays.remove(handle) && m_overlays.isEmpty())
        emit overlayVisibleChanged();
}

void QmlUiServices::openProgress(ProgressDialogState state) {
    // Opening and updating both replace the whole view state.
    updateProgress(std::move(state));
}

void QmlUiServices::updateProgress(ProgressDialogState state) {
    m_progressDialog = ProgressDialogView::from(state);
    emit progressDialogChanged();
}

QCoro::Task<> QmlUiServices::closeProgress() {
    // Closing a dialog that is already closed emits nothing; the task completes without awaiting
    // the view.
    if (m_progressDialog.open) {
        m_progressDialog = {};
        emit progressDialogChanged();
    }
    co_return;
}

} // namespace zelvora
