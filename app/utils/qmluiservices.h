#pragma once
// The UI services of one application tree, shown by the QML shell: alerts and prompts are
// requests that the view answers; the loading overlay is a counter the view binds to.

#include "progressdialog.h"
#include "uiservices.h"

#include <QHash>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// A pending dialog's answer.
class DialogReply : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void answered(int button, const QString &text, bool accepted);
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
    Q_PROPERTY(QVariantMap currentDialog READ currentDialog NOTIFY currentDialogChanged)
    Q_PROPERTY(QVariantMap progressDialog READ progressDialog NOTIFY progressDialogChanged)
public:
    explicit QmlUiServices(QObject *parent = nullptr);
    ~QmlUiServices() override;

    QCoro::Task<> showMessage(QString title, QString message) override;
    QCoro::Task<int> choose(QString title, QString message, QStringList buttons) override;
    QCoro::Task<std::optional<QString>> prompt(PromptOptions options) override;

    int show() override;
    void hide(int handle) override;
    bool overlayVisible() const { return !m_overlays.isEmpty(); }

    void mediumImpact() override {}
    void selectionClick() override {}

    /// The dialog on screen (empty when none): id, kind ("alert"/"choice"/"prompt"), title,
    /// message, buttons, text, placeholder, maxLength.
    QVariantMap currentDialog() const { return m_queue.isEmpty() ? QVariantMap() : m_queue.first(); }

    /// The open progress dialog (empty when none): title, message, fraction (-1 while
    /// indeterminate), label. The view refuses back and escape while it is open.
    QVariantMap progressDialog() const { return m_progressDialog; }
    void openProgress(ProgressDialogState state) override;
    void updateProgress(ProgressDialogState state) override;
    QCoro::Task<> closeProgress() override;

    /// The view's answer to the current dialog.
    Q_INVOKABLE void answer(int id, int button, const QString &text, bool accepted);

signals:
    void overlayVisibleChanged();
    void currentDialogChanged();
    void progressDialogChanged();

private:
    QCoro::Task<std::tuple<int, QString, bool>> ask(QVariantMap dialog);

    QList<QVariantMap> m_queue;
    QHash<int, DialogReply *> m_replies;
    QSet<int> m_overlays;
    QVariantMap m_progressDialog;
    int m_nextId = 1;
};

} // namespace zelvora
