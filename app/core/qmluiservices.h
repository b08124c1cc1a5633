#pragma once
// The UI services of one application tree, shown by the QML shell: alerts and prompts are
// requests that the view answers; the loading overlay is a counter the view binds to.

#include "core/progressdialog.h"
#include "core/uiservices.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// One text field of the dialog on screen, as the view draws it.
class DialogField {
    Q_GADGET
    QML_VALUE_TYPE(dialogField)
    Q_PROPERTY(QString placeholder MEMBER placeholder)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(bool obscureText MEMBER obscureText)
    /// Qt::InputMethodHints for the field's keyboard type (and a hidden field).
    Q_PROPERTY(int inputMethodHints MEMBER inputMethodHints)
    /// The most characters the field takes (32767, the text input's own limit, when unlimited).
    Q_PROPERTY(int maxLength MEMBER maxLength)
public:
    QString placeholder;
    QString text;
    bool obscureText = false;
    int inputMethodHints = 0;
    int maxLength = 32767;

    static DialogField from(const Dialogs::PromptField &field);
    bool operator==(const DialogField &) const = default;
};

/// The dialog on screen: an alert, a choice between buttons, or a text prompt.
class DialogRequest {
    Q_GADGET
    QML_VALUE_TYPE(dialogRequest)
    Q_PROPERTY(int id MEMBER id)
    Q_PROPERTY(bool valid READ valid)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QStringList buttons MEMBER buttons)
    /// The button that Enter presses: the prompt's confirm action, the alert's OK.
    Q_PROPERTY(int defaultButton MEMBER defaultButton)
    /// The prompt's fields, in order.
    Q_PROPERTY(QList<zelvora::DialogField> fields MEMBER fields)
    /// The gap above the first field: 16 without a message, 12 below one.
    Q_PROPERTY(qreal firstFieldGap READ firstFieldGap)
public:
    int id = 0;   ///< 0 = no dialog
    QString kind; ///< "alert", "choice" or "prompt"
    QString title;
    QString message;
    QStringList buttons;
    int defaultButton = 0;
    QList<DialogField> fields;

    bool valid() const { return id > 0; }
    bool isPrompt() const { return kind == QLatin1String("prompt"); }
    qreal firstFieldGap() const { return message.isEmpty() ? 16 : 12; }
    bool operator==(const DialogRequest &) const = default;
};

/// The open progress dialog as the view draws it.
class ProgressDialogView {
    Q_GADGET
    QML_VALUE_TYPE(progressDialogView)
    /// False when no progress dialog is open.
    Q_PROPERTY(bool open MEMBER open)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString message MEMBER message)
    /// The bar's fill from 0 to 1; -1 while the size is unknown (an indeterminate bar).
    Q_PROPERTY(double fraction MEMBER fraction)
    Q_PROPERTY(QString label MEMBER label)
public:
    bool open = false;
    QString title;
    QString message;
    double fraction = -1;
    QString label;

    static ProgressDialogView from(const ProgressDialogState &state);
    bool operator==(const ProgressDialogView &) const = default;
};

/// A pending dialog's answer.
class DialogReply : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void answered(int button, const QStringList &texts, bool accepted);
};

class QmlUiServices : public QObject,
                      public Dialogs,
                      public LoadingOverlay,
                      public HapticFeedback,
                      public ProgressDialog {
    Q_OBJECT
    QML_NAMED_ELEMENT(UiServices)
    QML_UNCREATABLE("Owned by the application tree")
    Q_PROPERTY(bool overlayVisible READ overlayVisible NOTIFY overlayVisibleChanged)
    Q_PROPERTY(zelvora::DialogRequest currentDialog READ currentDialog NOTIFY currentDialogChanged)
    Q_PROPERTY(zelvora::ProgressDialogView progressDialog READ progressDialog NOTIFY progressDialogChanged)
public:
    explicit QmlUiServices(QObject *parent = nullptr);
    ~QmlUiServices() override;

    QCoro::Task<> showMessage(QString title, QString message) override;
    QCoro::Task<int> choose(QString title, QString message, QStringList buttons) override;
    QCoro::Task<std::optional<QStringList>> prompt(PromptOptions options) override;

    int show() override;
    void hide(int handle) override;
    bool overlayVisible() const { return !m_overlays.isEmpty(); }

    void mediumImpact() override {}
    void selectionClick() override {}

    /// The dialog on screen (not valid when none); the others wait their turn.
    DialogRequest currentDialog() const { return m_queue.isEmpty() ? DialogRequest() : m_queue.first(); }

    /// The open progress dialog (not open when none). The view refuses back and escape while it
    /// is open.
    ProgressDialogView progressDialog() const { return m_progressDialog; }
    void openProgress(ProgressDialogState state) override;
    void updateProgress(ProgressDialogState state) override;
    QCoro::Task<> closeProgress() override;

    /// The view's answer to a dialog: the pressed button and, for a prompt, the fields' texts.
    /// A prompt is confirmed by its default button; any other cancels it.
    Q_INVOKABLE void answer(int id, int button, const QStringList &texts = {});
    /// Answers every waiting dialog as dismissed (an alert completes, a choice gives -1, a prompt
    /// nothing) and refuses new ones the same way: the window that would show them is gone.
    void dismissAll();

signals:
    void overlayVisibleChanged();
    void currentDialogChanged();
    void progressDialogChanged();

private:
    struct Answer {
        int button = -1;
        QStringList texts;
        bool accepted = false;
    };
    QCoro::Task<Answer> ask(DialogRequest dialog);
    /// The queued request with that id, or none.
    const DialogRequest *waiting(int id) const;
    void deliver(int id, Answer answer);

    QList<DialogRequest> m_queue;
    QHash<int, DialogReply *> m_replies;
    QSet<int> m_overlays;
    ProgressDialogView m_progressDialog;
    int m_nextId = 1;
    bool m_dismissed = false;
};

} // namespace zelvora
