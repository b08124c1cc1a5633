#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <stdexcept>

namespace zelvora::platform {

// A failed storage operation. code() is the client-side code: "unauthenticated",
// "quota-exceeded", "unauthorized", "object-not-found", "invalid-url", "no-download-url",
// "file-not-readable", "network-error" or "unknown".
class CloudStorageException : public std::runtime_error {
public:
    CloudStorageException(QString code, QString message, int httpStatus = 0);

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    int httpStatus() const { return m_httpStatus; }

    // The exception for a non-success HTTP response of the storage service.
    static CloudStorageException fromErrorResponse(int httpStatus, const QByteArray &body);

private:
    QString m_code;
    QString m_message;
    int m_httpStatus;
};

// What the storage service reports about one stored object.
struct StorageObjectMetadata {
    QString bucket;
    QString name; // the object path, e.g. "uploads/1700000000000000.png"
    QString contentType;
    qint64 size = -1;
    QStringList downloadTokens;
};

// An object in a bucket.
struct StorageReference {
    QString bucket;
    QString path;

    bool operator==(const StorageReference &) const = default;
};

// Cloud Storage for Firebase as the client uses it: upload a file to an object path,
// get an object's download address, delete an object by its download address.
// Operations fail with CloudStorageException.
class CloudStorage {
public:
    using UploadProgress = std::function<void(qint64 bytesSent, qint64 totalBytes)>;

    virtual ~CloudStorage() = default;
    // Uploads a local file (streamed from disk) to objectPath in the default bucket.
    virtual QCoro::Task<StorageObjectMetadata> putFile(QString objectPath, QString localFilePath,
                                                       QString contentType,
                                                       UploadProgress onProgress = {}) = 0;
    // The download address of an object in the default bucket.
    virtual QCoro::Task<QUrl> downloadUrl(QString objectPath) = 0;
    // Deletes the object that a download address (or gs:// address) points to.
    virtual QCoro::Task<> deleteByDownloadUrl(QUrl downloadUrl) = 0;
};

} // namespace zelvora::platform
