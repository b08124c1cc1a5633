/*
 * Keeps uploaded files' bytes in a hash keyed by object path, hands out https addresses on the
 * host below that carry the path as a query item, and maps such addresses back to paths for
 * deletion. Every operation first calls throwIfTold, so a failure set with failNext replaces the
 * next call's result whatever its input.
 */
#include "memorycloudstorage.h"

#include <QFile>
#include <QUrlQuery>

namespace zelvora::platform {

namespace {
const QString Host = QStringLiteral("storage.invalid");
}

void MemoryCloudStorage::throwIfTold() {
    if (m_nextFailure) {
        // Copied before the reset, since reset destroys the stored exception; clearing it first
        // makes the failure fire once only.
        const CloudStorageException failure = *m_nextFailure;
        m_nextFailure.reset();
        throw failure;
    }
}

QUrl MemoryCloudStorage::addressFor(const QString &objectPath) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(Host);
    url.setPath(QStringLiteral("/o"));
    url.setQuery(
        QUrlQuery{{QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(objectPath))}});
    return url;
}

std::optional<QString> MemoryCloudStorage::pathFor(const QUrl &address) {
    if (address.host() != Host) {
        return std::nullopt;
    }
    // Only a foreign host gives nullopt; an address on this host without a path item yields an
    // empty path, which deleteByDownloadUrl then reports as object-not-found.
    return QUrlQuery(address).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
}

QCoro::Task<StorageObjectMetadata> MemoryCloudStorage::putFile(QString objectPath, QString localFilePath,
                                                               QString contentType,
                                                               UploadProgress onProgress) {
    throwIfTold();
    QFile file(localFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CloudStorageException(QStringLiteral("file-not-readable"), file.errorString());
    }
    // The whole file is read at once, so progress is reported a single time with sent equal to
    // total, and insert replaces any object already stored at that path.
    const QByteArray content = file.readAll();
    if (onProgress) {
        onProgress(content.size(), content.size());
    }
    m_objects.insert(objectPath, {content, contentType});
    StorageObjectMetadata metadata;
    metadata.name = objectPath;
    metadata.contentType = contentType;
    metadata.size = content.size();
    metadata.downloadTokens = {QStringLiteral("token")};
    co_return metadata;
}

QCoro::Task<QUrl> MemoryCloudStorage::downloadUrl(QString objectPath) {
    throwIfTold();
    if (!m_objects.contains(objectPath)) {
        throw CloudStorageException(QStringLiteral("object-not-found"), objectPath, 404);
    }
    co_return addressFor(objectPath);
}

QCoro::Task<> MemoryCloudStorage::deleteByDownloadUrl(QUrl downloadUrl) {
    throwIfTold();
    const auto path = pathFor(downloadUrl);
    if (!path) {
        throw CloudStorageException(QStringLiteral("invalid-url"), QStringLiteral("Not a storage address."));
    }
    if (!m_objects.remove(*path)) {
        throw CloudStorageException(QStringLiteral("object-not-found"), *path, 404);
    }
    co_return;
}

} // namespace zelvora::platform
