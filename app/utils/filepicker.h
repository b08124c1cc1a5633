#pragma once
// Choosing one file on the device, behind an interface: the app's implementation opens the
// platform's file dialog; window tests hand in the file a person would have chosen.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// A file the person chose: its path, the name the picker reports and its size in bytes.
struct PickedFile {
    QString path;
    QString name;
    qint64 size = -1;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    /// One file of the given extensions (lower case, without the dot); nothing when cancelled.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) = 0;
};

/// The platform file dialog, drawn by the QML view that listens to pickRequested and answers
/// with picked() or cancelled(). A request without a listening view counts as cancelled.
class QmlFilePicker : public QObject, public FilePicker {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the state that picks files")
    /// Where the dialog opens: the user's music folder, else their home.
    Q_PROPERTY(QUrl folder READ folder CONSTANT)
public:
    explicit QmlFilePicker(QObject *parent = nullptr);

    QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) override;
    QUrl folder() const;

    /// The dialog's answer: the chosen file's address.
    Q_INVOKABLE void picked(const QUrl &file);
    Q_INVOKABLE void cancelled();

signals:
    /// `nameFilters` as the dialog takes them, e.g. "Audio (*.m4a *.mp3)".
    void pickRequested(const QString &title, const QStringList &nameFilters);
    void answered();

private:
    bool m_pending = false;
    std::optional<PickedFile> m_answer;
};

} // namespace zelvora
