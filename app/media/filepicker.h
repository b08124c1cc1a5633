#pragma once
// Choosing one file on the device, behind an interface: the app's implementation is the file
// dialog of FileDialogRequests; window tests hand in the file a person would have chosen.

#include <QCoroTask>
#include <QString>
#include <QStringList>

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

} // namespace zelvora
