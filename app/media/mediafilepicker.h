#pragma once
// Choosing pictures and videos on the device. The picker is an interface so that the window
// tests can hand in a file the way a person choosing it would; the application's own picker
// is the file dialog of FileDialogRequests.

#include <QCoroTask>
#include <QObject>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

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

} // namespace zelvora
