#pragma once
// Pictures and videos from the device to the storage service: pick, crop (pictures), upload with
// progress, and hand back the download address. Stateless: a set of static operations over the
// services they are given.

#include "core/progressdialog.h"
#include "core/uiservices.h"
#include "media/imagecrop.h"
#include "media/mediafilepicker.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zelvora::platform {
class CloudStorage;
}

namespace zelvora {

enum class UploadMediaType { image, video };

class ImageSelector {
public:
    /// What the operations use; all must be set.
    struct Services {
        Dialogs *dialogs = nullptr;
        ProgressDialog *progress = nullptr;
        MediaFilePicker *picker = nullptr;
        ImageCropper *cropper = nullptr;
        platform::CloudStorage *storage = nullptr;
        ExternalOpener *opener = nullptr;
        /// The UI tree that owns the dialogs, the picker and the crop view: once it is gone, an
        /// operation stops silently.
        QPointer<QObject> owner;
        bool valid() const { return owner && dialogs && progress && picker && cropper && storage; }
    };
    /// What the progress dialog of an upload says.
    struct UploadLabel {
        QString title;
        QString message;
    };
    using Callback = std::function<void()>;

    /// Picks one picture, lets the person crop it and uploads it; the download address, or
    /// nothing when cancelled or failed (after at most one alert).
    static QCoro::Task<std::optional<QString>> selectImageFromGallery(Services services,
                                                                      Callback onUploadStarted = {});
    /// Asks for a picture or a video, then picks (and for a picture crops) and uploads it.
    static QCoro::Task<std::optional<QString>> selectGroupMediaFromGallery(Services services,
                                                                           Callback onUploadStarted);
    /// Picks any number of pictures and videos for a group's memories; nothing when cancelled
    /// or when the picker failed (after its alert).
    static QCoro::Task<std::optional<QStringList>> pickGroupMemoryFiles(Services services);
    /// Whether a file is taken as a picture or a video, by its suffix; nothing for other files.
    static std::optional<UploadMediaType> mediaTypeOfFile(const QString &path);
    /// Uploads one file with its progress shown under `label`; the address or nothing (after the
    /// upload alert).
    static QCoro::Task<std::optional<QString>> uploadFile(Services services, QString file,
                                                          UploadMediaType mediaType, UploadLabel label);

private:
    friend class ImageSelectorProbe;

    /// The stored object's extension (with its dot) for a local path.
    static QString _fileExtension(const QString &path, UploadMediaType mediaType);
    static QString _contentTypeForExtension(const QString &extension, UploadMediaType mediaType);
    /// "uploads/" + the time in microseconds + the extension.
    static QString _objectPath(qint64 microsecondsSinceEpoch, const QString &extension);

    /// The chosen files (at least one) while the owner exists; a picker failure shows the
    /// permission alert.
    static QCoro::Task<std::optional<QStringList>> _pickFiles(Services services, MediaPickKind kind,
                                                              bool multiple);
    static QCoro::Task<std::optional<QString>> _pickImage(Services services);
    static QCoro::Task<std::optional<QString>> _pickVideo(Services services);
    static QCoro::Task<std::optional<QString>> _uploadFile(Services services, QString file,
                                                           UploadMediaType mediaType,
                                                           Callback onUploadStarted, UploadLabel label);
    /// Shown, not waited for, when the picker could not give a file.
    static void _showPermissionDeniedMessage(Services services, QString detail);
    static QCoro::Task<> _permissionDeniedDialog(Services services);
};

} // namespace zelvora
