/*
 * Moves pictures and videos from the device to the storage service and returns their download
 * address. Each public operation first checks Services::valid, then goes through _pickFiles, which
 * turns a picker exception into the permission alert. Pictures then pass through the cropper, and
 * everything ends in _uploadFile, which names the object, drives the progress dialog, awaits
 * putFile and downloadUrl, and reports a failure with one message. The owner is checked again
 * after the awaits, and once it is gone an operation returns nothing without opening further
 * dialogs. A cropped temporary picture is deleted on every path once it is no longer needed.
 */
#include "media/imageselector.h"

#include "cloudstorage.h"
#include "core/applog.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace zelvora {

namespace {

/// Microseconds since the epoch, strictly increasing within the process so that two uploads never
/// share an object name.
qint64 uniqueMicroseconds() {
    using namespace std::chrono;
    // Kept across calls: max(now, last + 1) moves forward even when the clock repeats or goes
    // back, so two calls in the same microsecond 1000 give 1000 and 1001.
    static qint64 last = 0;
    const qint64 now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    last = std::max(now, last + 1);
    return last;
}

QString mediaName(UploadMediaType type) {
    return type == UploadMediaType::image ? QStringLiteral("Image") : QStringLiteral("Video");
}

QString describe(std::exception_ptr failure) {
    try {
        // Rethrows the stored exception only to sort it by type; storage errors read "code:
        // message".
        std::rethrow_exception(failure);
    } catch (const platform::CloudStorageException &e) {
        return e.code() + QStringLiteral(": ") + e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

/// Removes a temporary file when it goes out of scope.
struct TemporaryFile {
    QString path;
    // An empty path deletes nothing. Only a cropped temporary file is ever stored here, never the
    // person's own picked file.
    ~TemporaryFile() {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

QString ImageSelector::_fileExtension(const QString &path, UploadMediaType mediaType) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    static const QRegularExpression pattern(QStringLiteral("^\\.[a-z0-9]+$"));
    // Splits on both kinds of separator so that dots in folder names do not count. dot > 0 skips
    // names that start with a dot, and the upper bound rejects a trailing dot. "C:\a.b\IMG.JPEG"
    // gives ".jpeg", while "x.tar-gz" fails the pattern and falls back to the default.
    const QString name = path.split(separators).constLast();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && dot < name.size() - 1) {
        const QString extension = name.mid(dot).toLower();
        if (pattern.match(extension).hasMatch())
            return extension;
    }
    return mediaType == UploadMediaType::image ? QStringLiteral(".jpg") : QStringLiteral(".mp4");
}

// An unknown extension falls back to image/jpeg or video/mp4, the same defaults as _fileExtension;
// ".jpeg" also reaches image/jpeg this way.
QString ImageSelector::_contentTypeForExtension(const QString &extension, UploadMediaType mediaType) {
    if (mediaType == UploadMediaType::video) {
        if (extension == QLatin1String(".mov"))
            return QStringLiteral("video/quicktime");
        if (extension == QLatin1String(".m4v"))
            return QStringLiteral("video/x-m4v");
        if (extension == QLatin1String(".webm"))
            return QStringLiteral("video/webm");
        return QStringLiteral("video/mp4");
    }
    if (extension == QLatin1String(".png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String(".webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String(".gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String(".heic"))
        return QStringLiteral("image/heic");
    return QStringLiteral("image/jpeg");
}

QString ImageSelector::_objectPath(qint64 microsecondsSinceEpoch, const QString &extension) {
    // For 123456 and ".png" this gives "uploads/123456.png".
    return QStringLiteral("uploads/") + QString::number(microsecondsSinceEpoch) + extension;
}

std::optional<UploadMediaType> ImageSelector::mediaTypeOfFile(const QString &path) {
    // Decided by the lower-cased suffix against the picker's lists; the file's contents are not
    // inspected.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (MediaFilePicker::imageSuffixes().contains(suffix))
        return UploadMediaType::image;
    if (MediaFilePicker::videoSuffixes().contains(suffix))
        return UploadMediaType::video;
    return std::nullopt;
}

void ImageSelector::_showPermissionDeniedMessage(Services services, QString detail) {
    appLog(QStringLiteral("Picker failed: ") + detail);
    (void)_permissionDeniedDialog(services); // shown, not waited for
}

QCoro::Task<> ImageSelector::_permissionDeniedDialog(Services services) {
    const QStringList buttons{QStringLiteral("App Settings"), QStringLiteral("Cancel")};
    const int answer = co_await services.dialogs->choose(
        QStringLiteral("Permission Denied"), QStringLiteral("Change permissions in settings"), buttons);
#ifdef Q_OS_WIN
    // Answer 0 is "App Settings", its index in buttons; only on Windows does it open the system
    // privacy settings page.
    if (answer == 0 && services.opener)
        services.opener->openAddress(QStringLiteral("ms-settings:privacy"));
#else
    // The desktop has no settings page of its own for an app's file access: the alert only tells.
    Q_UNUSED(answer)
#endif
}

QCoro::Task<std::optional<QStringList>> ImageSelector::_pickFiles(Services services, MediaPickKind kind,
                                                                  bool multiple) {
    std::optional<QStringList> picked;
    try {
        picked = co_await services.picker->pickFiles(kind, multiple);
    } catch (const MediaPickerException &e) {
        if (!services.owner)
            co_return std::nullopt;
        _showPermissionDeniedMessage(services, QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    // Cancellation and an empty list both become nothing, so callers can take the first entry
    // safely.
    if (!picked || picked->isEmpty() || !services.owner)
        co_return std::nullopt;
    co_return picked;
}

QCoro::Task<std::optional<QString>> ImageSelector::_pickImage(Services services) {
    const std::optional<QStringList> picked = co_await _pickFiles(services, MediaPickKind::image, false);
    co_return picked ? std::optional<QString>(picked->constFirst()) : std::nullopt;
}

QCoro::Task<std::optional<QString>> ImageSelector::_pickVideo(Services services) {
    const std::optional<QStringList> picked = co_await _pickFiles(services, MediaPickKind::video, false);
    co_return picked ? std::optional<QString>(picked->constFirst()) : std::nullopt;
}

QCoro::Task<std::optional<QStringList>> ImageSelector::pickGroupMemoryFiles(Services services) {
    if (!services.valid())
        co_return std::nullopt;
    co_return co_await _pickFiles(services, MediaPickKind::imageOrVideo, true);
}

QCoro::Task<std::optional<QString>> ImageSelector::selectImageFromGallery(Services services,
                                                                          Callback onUploadStarted) {
    if (!services.valid())
        co_return std::nullopt;
    const std::optional<QString> picked = co_await _pickImage(services);
    if (!picked)
        co_return std::nullopt;
    // The crop result decides what happens next. If the owner is gone, the crop's file is deleted.
    // If the crop failed, it is only logged. A cancelled crop uploads the original picture, and a
    // successful one uploads the crop.
    const ImageCropResult cropped = co_await services.cropper->crop(*picked);
    if (!services.owner) {
        if (!cropped.file.isEmpty())
            QFile::remove(cropped.file);
        co_return std::nullopt;
    }
    if (cropped.status == ImageCropResult::Status::failed) {
        appLog(QStringLiteral("Error cropping image: ") + cropped.error);
        co_return std::nullopt;
    }
    // Declared here so that the cropped file is deleted when this coroutine ends, after the upload
    // has been awaited.
    TemporaryFile croppedFile;
    QString file = *picked;
    if (cropped.status == ImageCropResult::Status::cropped) {
        croppedFile.path = cropped.file;
        file = cropped.file;
    }
    // The label shows the picked file's name, not the temporary crop's name.
    const UploadLabel label{QStringLiteral("Uploading Image"), QFileInfo(*picked).fileName()};
    co_return co_await _uploadFile(services, file, UploadMediaType::image, std::move(onUploadStarted), label);
}

QCoro::Task<std::optional<QString>> ImageSelector::selectGroupMediaFromGallery(Services services,
                                                                               Callback onUploadStarted) {
    if (!services.valid())
        co_return std::nullopt;
    const QStringList buttons{QStringLiteral("Image"), QStringLiteral("Video"), QStringLiteral("Cancel")};
    const int answer = co_await services.dialogs->choose(
        QStringLiteral("Group Media"), QStringLiteral("Choose a group image or video"), buttons);
    if (!services.owner)
        co_return std::nullopt;
    // Buttons are indexed 0 Image, 1 Video, 2 Cancel, and a negative answer is a dismissed dialog.
    // The picture branch reuses selectImageFromGallery, crop included.
    if (answer == 0)
        co_return co_await selectImageFromGallery(services, std::move(onUploadStarted));
    if (answer == 2 || answer < 0)
        co_return std::nullopt;
    const std::optional<QString> picked = co_await _pickVideo(services);
    if (!picked)
        co_return std::nullopt;
    const UploadLabel label{QStringLiteral("Uploading Video"), QFileInfo(*picked).fileName()};
    co_return co_await _uploadFile(services, *picked, UploadMediaType::video, std::move(onUploadStarted),
                                   label);
}

QCoro::Task<std::optional<QString>> ImageSelector::uploadFile(Services services, QString file,
                                                              UploadMediaType mediaType, UploadLabel label) {
    if (!services.valid())
        co_return std::nullopt;
    const Callback none;
    co_return co_await _uploadFile(services, std::move(file), mediaType, none, std::move(label));
}

QCoro::Task<std::optional<QString>> ImageSelector::_uploadFile(Services services, QString file,
                                                               UploadMediaType mediaType,
                                                               Callback onUploadStarted, UploadLabel label) {
    // Derived from the file actually uploaded, so a cropped picture is stored as ".jpg"
    // image/jpeg, whatever the original's type.
    const QString extension = _fileExtension(file, mediaType);
    const QString objectPath = _objectPath(uniqueMicroseconds(), extension);
    const QString contentType = _contentTypeForExtension(extension, mediaType);

    // The progress callback may outlive the dialog's owner only through this guard.
    auto open = std::make_shared<bool>(true);
    ProgressDialog *progress = services.progress;
    QPointer<QObject> owner = services.owner;
    // A fraction of 0.42 shows "42 %". int() truncates, so 0.999 still shows "99 %"; no fraction
    // shows no text.
    const auto state = [label](std::optional<double> fraction) {
        return ProgressDialogState{label.title, label.message, fraction,
                                   fraction ? QStringLiteral("%1 %").arg(int(*fraction * 100)) : QString()};
    };
    progress->openProgress(state(0.0));
    auto onProgress = [open, owner, progress, state](qint64 sent, qint64 total) {
        // Reports are ignored while the total is unknown (0), after the upload has ended, or once
        // the owner is gone; the fraction is clamped to 0..1.
        if (*open && owner && total > 0)
            progress->updateProgress(state(std::clamp(double(sent) / double(total), 0.0, 1.0)));
    };

    std::exception_ptr failure;
    std::optional<QString> address;
    try {
        auto upload = services.storage->putFile(objectPath, file, contentType, onProgress);
        // Runs once the upload task exists, before it is awaited.
        if (onUploadStarted)
            onUploadStarted();
        const platform::StorageObjectMetadata metadata = co_await std::move(upload);
        const QUrl url = co_await services.storage->downloadUrl(metadata.name);
        if (url.isEmpty())
            throw platform::CloudStorageException(QStringLiteral("no-download-url"),
                                                  QStringLiteral("The upload has no download address"));
        address = url.toString(QUrl::FullyEncoded);
    } catch (...) {
        failure = std::current_exception();
    }
    *open = false;
    if (!services.owner)
        co_return std::nullopt; // the window went away, and its dialogs with it
    co_await progress->closeProgress();
    // Checked again because the owner can vanish while closeProgress is awaited.
    if (!services.owner)
        co_return std::nullopt;
    if (failure) {
        // One log line and one alert, "Image upload failed" or "Video upload failed".
        appLog(QStringLiteral("Error uploading file: ") + describe(failure));
        co_await services.dialogs->showMessage(QStringLiteral("Error"),
                                               mediaName(mediaType) + QStringLiteral(" upload failed"));
        co_return std::nullopt;
    }
    co_return address;
}

} // namespace zelvora
