/*
 * Drives the full-screen viewer of one group memory: the zoom and control visibility the view
 * binds to, deletion through the owning section, and saving the media into the Pictures folder.
 * Saving downloads the media URL with the viewer's own network manager. A video streams into a
 * temporary file under a progress dialog and is then copied. A picture is checked for readable
 * image data and written directly. Both end in a SaveOutcome, whose text is shown after the
 * progress dialog has closed.
 */
#include "memories/groupmemoryviewer.h"

#include "cloudstorage.h"
#include "core/applog.h"
#include "media/imageselector.h"
#include "memories/groupinspectormemoriessection.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace zelvora {

// The section is both the Qt parent and a guarded pointer, so the viewer is destroyed with the
// section and each later use checks m_section for null.
GroupMemoryViewerState::GroupMemoryViewerState(GroupInspectorMemoriesSectionState *section,
                                               GroupMemory memory, bool canDelete, QString uploaderName,
                                               QString dateText)
    : QObject(section)
    , m_section(section)
    , m_memory(std::move(memory))
    , m_canDelete(canDelete)
    , m_uploaderName(std::move(uploaderName))
    , m_dateText(std::move(dateText))
    , m_network(new QNetworkAccessManager(this)) {}

GroupMemoryViewerState::~GroupMemoryViewerState() = default;

void GroupMemoryViewerState::toggleControls() {
    m_controlsVisible = !m_controlsVisible;
    emit changed();
}

// !(factor > 0) also rejects NaN, which fails every comparison. At zoom 4 a factor of 2 gives 8,
// stored as 5; at zoom 5 a further factor of 2 stays 5, and the fuzzy compare then skips the
// signal.
void GroupMemoryViewerState::zoomBy(qreal factor) {
    if (!(factor > 0))
        return;
    const qreal zoom = std::clamp(m_zoom * factor, qreal(1), kMaxZoom);
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    emit zoomChanged();
}

void GroupMemoryViewerState::resetZoom() {
    if (qFuzzyCompare(m_zoom, qreal(1)))
        return;
    m_zoom = 1;
    emit zoomChanged();
}

void GroupMemoryViewerState::close() {
    if (m_section)
        m_section->closeViewer();
}

// Refuses a second delete while one runs, or when the section is gone. The busy flag is announced
// before the await so the view can show it; afterwards nothing is touched unless
// isMounted(context) holds. The viewer closes only when the section reports the memory deleted.
QCoro::Task<> GroupMemoryViewerState::_delete() {
    if (m_isDeleting || !m_section)
        co_return;
    const Context context(this);
    QPointer<GroupInspectorMemoriesSectionState> section = m_section;
    m_isDeleting = true;
    emit changed();
    const bool deleted = co_await section->_deleteMemory(m_memory);
    if (!isMounted(context))
        co_return;
    m_isDeleting = false;
    emit changed();
    if (deleted)
        close();
}

namespace {

/// What the save into the Pictures folder came to.
enum class SaveOutcome { saved, permissionDenied, noSpace, unsupported, otherGalleryError, downloadFailed };

// downloadFailed and saved share the generic download text; saved never gets here, because success
// shows its own message.
QString saveFailureText(SaveOutcome outcome) {
    switch (outcome) {
    case SaveOutcome::permissionDenied:
        return QStringLiteral("Permission to access the gallery is denied.");
    case SaveOutcome::noSpace:
        return QStringLiteral("Not enough space for storage.");
    case SaveOutcome::unsupported:
        return QStringLiteral("Unsupported file formats.");
    case SaveOutcome::otherGalleryError:
        return QStringLiteral("An unexpected error has occurred.");
    case SaveOutcome::downloadFailed:
    case SaveOutcome::saved:
        break;
    }
    return QStringLiteral("Something went wrong while downloading the memory.");
}

// Classifies a failed file operation by the device's error: ResourceError counts as no space,
// permission and open errors as denied access, anything else as unexpected.
SaveOutcome galleryError(const QFileDevice &file) {
    switch (file.error()) {
    case QFileDevice::ResourceError:
        return SaveOutcome::noSpace;
    case QFileDevice::PermissionsError:
    case QFileDevice::OpenError:
        return SaveOutcome::permissionDenied;
    default:
        return SaveOutcome::otherGalleryError;
    }
}

/// Makes sure the Pictures folder exists and takes files.
std::optional<SaveOutcome> checkFolder(const QString &folder) {
    // mkpath also succeeds when the folder already exists; an empty path, a failed creation or a
    // path that is not a writable directory all report denied permission.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return SaveOutcome::permissionDenied;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isWritable())
        return SaveOutcome::permissionDenied;
    return std::nullopt;
}

/// Copies `source` to a new file `target` (never over an existing one).
SaveOutcome copyNew(const QString &source, const QString &target) {
    // The target opens with NewOnly, so a file of that name that appeared after the free name was
    // picked makes the open fail instead of being overwritten.
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly))
        return SaveOutcome::otherGalleryError;
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return galleryError(out);
    while (!in.atEnd()) {
        // Copies in 1 << 20 = 1,048,576 byte chunks; a short write removes the partial target so
        // no truncated copy stays behind.
        const QByteArray chunk = in.read(1 << 20);
        if (out.write(chunk) != chunk.size()) {
            const SaveOutcome outcome = galleryError(out);
            out.remove();
            return outcome;
        }
    }
    if (!out.flush()) {
        const SaveOutcome outcome = galleryError(out);
        out.remove();
        return outcome;
    }
    return SaveOutcome::saved;
}

} // namespace

// Returns at once while a save runs or when there is no section or tree; the dialogs and the
// Pictures folder are read before any await.
QCoro::Task<> GroupMemoryViewerState::_download() {
    if (m_isDownloading || !m_section || !m_section->_treeForViewer())
        co_return;
    const Context context(this);
    QPointer<AppTree> tree = m_section->_treeForViewer();
    QmlUiServices *ui = tree->ui();
    const QString folder = tree->services()->picturesFolder();
    m_isDownloading = true;
    emit changed();

    const bool video = isVideo();
    // StrictMode makes a malformed address invalid instead of repairing it, so such an address,
    // like a relative one, sends no request.
    const QUrl address(m_memory.mediaUrl, QUrl::StrictMode);
    const QString id = QString::number(memoryId());
    QString temporaryPath;
    SaveOutcome outcome = SaveOutcome::saved;
    bool progressOpen = false;

    if (!address.isValid() || address.isRelative()) {
        appLog(QStringLiteral("Could not save the memory: Invalid memory URL"));
        outcome = SaveOutcome::downloadFailed;
    } else {
        QNetworkRequest request(address);
        // Redirects are followed unless they go from HTTPS to HTTP.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network->get(request);
        std::unique_ptr<QFile> temporary;
        bool writeFailed = false;
        if (video) {
            temporaryPath = QDir::tempPath() + QStringLiteral("/zelvora-memory-") + id + u'.' +
                            GroupMemoryRules::videoExtensionFromUri(address);
            temporary = std::make_unique<QFile>(temporaryPath);
            if (!temporary->open(QIODevice::WriteOnly | QIODevice::Truncate))
                writeFailed = true;
            QFile *sink = temporary.get();
            // The body goes to the file as it arrives, and the dialog shows how far it is.
            connect(reply, &QNetworkReply::readyRead, this, [reply, sink, &writeFailed] {
                const QByteArray chunk = reply->readAll();
                if (!writeFailed && sink->isOpen() && sink->write(chunk) != chunk.size())
                    writeFailed = true;
            });
            ui->openProgress({QStringLiteral("Saving Video"), m_dateText, std::nullopt, QString()});
            progressOpen = true;
            QPointer<QmlUiServices> dialog(ui);
            const QString title = m_dateText;
            connect(reply, &QNetworkReply::downloadProgress, this,
                    [dialog, title](qint64 received, qint64 total) {
                        if (!dialog)
                            return;
                        // With an unknown total (not positive) no percent is shown; 3 MB of 4 MB
                        // gives 0.75 and "75 %", and int() truncates, so 0.999 shows "99 %".
                        std::optional<double> fraction;
                        if (total > 0)
                            fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
                        dialog->updateProgress(
                            {QStringLiteral("Saving Video"), title, fraction,
                             fraction ? QStringLiteral("%1 %").arg(int(*fraction * 100)) : QString()});
                    });
        }
        // If the viewer is gone when the reply finishes, the reply and the temporary file are
        // discarded and no state is touched.
        co_await qCoro(reply).waitForFinished();
        if (!isMounted(context)) {
            reply->deleteLater();
            if (!temporaryPath.isEmpty())
                QFile::remove(temporaryPath);
            co_return;
        }
        // A reply without an HTTP status gives 0 here, so it fails the 200–299 check like a
        // network error.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            appLog(QStringLiteral("Could not save the memory: status %1, %2")
                       .arg(status)
                       .arg(reply->errorString()));
            outcome = SaveOutcome::downloadFailed;
        } else if (video) {
            // Data not yet delivered through readyRead is read here, so the file holds the full
            // body before the flush.
            const QByteArray rest = reply->readAll();
            if (!writeFailed && temporary->write(rest) != rest.size())
                writeFailed = true;
            if (writeFailed || !temporary->flush()) {
                appLog(QStringLiteral("Could not save the memory: ") + temporary->errorString());
                outcome = SaveOutcome::downloadFailed;
            } else {
                temporary->close();
                outcome = checkFolder(folder).value_or(SaveOutcome::saved);
                if (outcome == SaveOutcome::saved) {
                    const QString target =
                        GroupMemoryRules::freeFileName(folder, QStringLiteral("zelvora-memory-") + id,
                                                       GroupMemoryRules::videoExtensionFromUri(address));
                    outcome = copyNew(temporaryPath, target);
                }
            }
        } else {
            // A picture stays in memory; QImageReader only checks for a supported format, and
            // unreadable data ends as unsupported without touching the folder.
            const QByteArray bytes = reply->readAll();
            QBuffer buffer;
            buffer.setData(bytes);
            if (!QImageReader(&buffer).canRead()) {
                outcome = SaveOutcome::unsupported;
            } else {
                outcome = checkFolder(folder).value_or(SaveOutcome::saved);
                if (outcome == SaveOutcome::saved) {
                    QFile out(
                        GroupMemoryRules::freeFileName(folder, QStringLiteral("zelvora-memory-") + id,
                                                       GroupMemoryRules::imageExtensionFromUri(address)));
                    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                        out.write(bytes) != bytes.size() || !out.flush()) {
                        outcome = galleryError(out);
                        out.remove();
                    }
                }
            }
        }
        reply->deleteLater();
    }

    // The temporary file is removed whether the save succeeded or not.
    if (!temporaryPath.isEmpty() && QFile::exists(temporaryPath))
        QFile::remove(temporaryPath);
    // The progress dialog is closed and awaited before the result message, so the two never show
    // together.
    if (progressOpen && tree)
        co_await ui->closeProgress();
    if (!isMounted(context) || !tree)
        co_return;
    m_isDownloading = false;
    emit changed();
    if (outcome == SaveOutcome::saved)
        co_await ui->showMessage(QStringLiteral("Saved"), QStringLiteral("Memory saved to your photos."));
    else
        co_await ui->showMessage(QStringLiteral("Could not save"), saveFailureText(outcome));
}

} // namespace zelvora
