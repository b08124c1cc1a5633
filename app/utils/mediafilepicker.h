#pragma once
// Choosing pictures and videos on the device. The picker is an interface so that the window
// tests can hand in a file the way a person choosing it would; the application's own picker
// asks the window to open the platform's file dialog.

#include <QCoroTask>
#include <QObject>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stdexcept>

namespace zelvora {

/// Where a file dialog opens: the user's folder of that kind when it exists, else their home.
QUrl dialogStartFolder(QStandardPaths::StandardLocation location);

/// What a picker offers to choose.
enum class MediaPickKind { image, video, imageOrVideo };

/// The picker could not give a file (the dialog failed, or the chosen file is not readable).
class MediaPickerException : public std::runtime_error {
public:
    explicit MediaPickerException(const QString &message)
        : std::runtime_error(message.toStdString()) {}
};

/// Picks local files. Completes with the chosen paths (at least one), nothing when cancelled;
/// throws MediaPickerException when it cannot pick.
class MediaFilePicker {
public:
    virtual ~MediaFilePicker() = default;
    virtual QCoro::Task<std::optional<QStringList>> pickFiles(MediaPickKind kind, bool multiple) = 0;

    /// The name filters of a file dialog for `kind` ("Pictures (*.png *.jpg …)").
    static QStringList nameFilters(MediaPickKind kind);
    /// File suffixes (lower case, no dot) taken as pictures and as videos.
    static const QStringList &imageSuffixes();
    static const QStringList &videoSuffixes();
    /// Local paths of `urls` that exist and can be read; throws MediaPickerException naming the
    /// first one that cannot.
    static QStringList readableLocalFiles(const QList<QUrl> &urls);
};

/// The application's picker: a request that the window answers with its file dialog.
class QmlMediaFilePicker : public QObject, public MediaFilePicker {
    Q_OBJECT
    QML_NAMED_ELEMENT(MediaFilePickerRequests)
    QML_UNCREATABLE("Owned by the application tree")
    /// A dialog is wanted: the view opens it while this is true.
    Q_PROPERTY(bool open READ isOpen NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QStringList nameFilters READ currentNameFilters NOTIFY requestChanged)
    Q_PROPERTY(bool multiple READ multiple NOTIFY requestChanged)
    Q_PROPERTY(QUrl folder READ folder NOTIFY requestChanged)
public:
    explicit QmlMediaFilePicker(QObject *parent = nullptr);
    ~QmlMediaFilePicker() override;

    QCoro::Task<std::optional<QStringList>> pickFiles(MediaPickKind kind, bool multiple) override;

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
    bool m_open = false;
    QString m_title;
    QStringList m_nameFilters;
    bool m_multiple = false;
    QUrl m_folder;
};

} // namespace zelvora
