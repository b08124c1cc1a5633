#pragma once

#include "cloudstorage.h"

#include <QHash>

#include <optional>

namespace zelvora::platform {

// Cloud storage in memory, for tests: objects keyed by path, download addresses under a
// made-up host, failures on demand, and the files' bytes kept for checks.
class MemoryCloudStorage : public CloudStorage {
public:
    struct StoredObject {
        QByteArray content;
        QString contentType;
    };

    QCoro::Task<StorageObjectMetadata> putFile(QString objectPath, QString localFilePath, QString contentType,
                                               UploadProgress onProgress = {}) override;
    QCoro::Task<QUrl> downloadUrl(QString objectPath) override;
    QCoro::Task<> deleteByDownloadUrl(QUrl downloadUrl) override;

    // The next operation (only that one) fails with this exception.
    void failNext(CloudStorageException error) { m_nextFailure = std::move(error); }
    const QHash<QString, StoredObject> &objects() const { return m_objects; }
    // The address downloadUrl gives for a path.
    static QUrl addressFor(const QString &objectPath);
    static std::optional<QString> pathFor(const QUrl &address);

private:
    void throwIfTold();

    QHash<QString, StoredObject> m_objects;
    std::optional<CloudStorageException> m_nextFailure;
};

} // namespace zelvora::platform
