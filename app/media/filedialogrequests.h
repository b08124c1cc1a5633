#pragma once
// The tree's one file dialog: pickers ask for files here and the window's FileDialogHost opens
// the platform's dialog while a request is open, then hands the chosen files back. It serves as
// the picture and video picker and as the sound picker.

#include "media/filepicker.h"
#include "media/mediafilepicker.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class FileDialogRequests : public QObject, public MediaFilePicker, public FilePicker {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    /// A dialog is wanted: the view opens it while this is true.
    Q_PROPERTY(bool open READ isOpen NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QStringList nameFilters READ currentNameFilters NOTIFY requestChanged)
    Q_PROPERTY(bool multiple READ multiple NOTIFY requestChanged)
    /// Where the dialog opens.
    Q_PROPERTY(QUrl folder READ folder NOTIFY requestChanged)
public:
    explicit FileDialogRequests(QObject *parent = nullptr);
    ~FileDialogRequests() override;

    /// Pictures and videos, in the Pictures (or Videos) folder.
    QCoro::Task<std::optional<QStringList>> pickFiles(MediaPickKind kind, bool multiple) override;
    /// One sound or video, in the Music folder.
    QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) override;

    bool isOpen() const { return m_open; }
    QString title() const { return m_title; }
    QStringList currentNameFilters() const { return m_nameFilters; }
    bool multiple() const { return m_multiple; }
    QUrl folder() const { return m_folder; }

    /// The dialog's answer: the chosen files (empty = cancelled).
    Q_INVOKABLE void answer(const QList<QUrl> &files);

signals:
    void requestChanged();
    void answered(const QList<QUrl> &files);

private:
    /// Opens the dialog and waits for its answer; empty when cancelled, or when another dialog
    /// is already open (one at a time).
    QCoro::Task<QList<QUrl>> _ask(QString title, QStringList nameFilters, bool multiple, QUrl folder);

    bool m_open = false;
    QString m_title;
    QStringList m_nameFilters;
    bool m_multiple = false;
    QUrl m_folder;
};

} // namespace zelvora
