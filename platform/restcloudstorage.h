#pragma once

#include "cloudstorage.h"

#include <QNetworkRequest>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zelvora::platform {

class FirebaseAuth;

// Deployment settings of the storage service.
struct CloudStorageConfig {
    // Requests go to {baseUrl}/v0/b/{bucket}/o...; download addresses use the same base.
    QUrl baseUrl;
    QString bucket;                                  // the app's default bucket
    std::chrono::milliseconds requestTimeout{20000}; // longest silence on the connection
    // Files larger than this go up in resumable steps that survive a dropped connection; smaller
    // ones in one request.
    qint64 resumableThresholdBytes = 4 * 1024 * 1024;
    // The bytes of one resumable step (a multiple of 256 KiB): what a cut can cost again.
    qint64 resumableChunkBytes = 8 * 1024 * 1024;
    // Failed attempts in a row (cuts, or a busy service) after which a resumable upload gives up.
    int maxResumeAttempts = 6;
};

// Cloud Storage for Firebase over its REST protocol (v0). Requests carry the signed-in
// account's ID token when there is one. putFile sends small files in one request and larger ones
// with the resumable protocol: after a dropped connection it asks the service how much arrived
// and goes on from there, and the progress it reports goes on from that offset.
class RestCloudStorage : public CloudStorage {
public:
    // auth may be null (requests then go without a token); without a network manager the
    // client makes its own.
    RestCloudStorage(CloudStorageConfig config, FirebaseAuth *auth, QNetworkAccessManager *network = nullptr);
    ~RestCloudStorage() override;

    QCoro::Task<StorageObjectMetadata> putFile(QString objectPath, QString localFilePath, QString contentType,
                                               UploadProgress onProgress = {}) override;
    QCoro::Task<QUrl> downloadUrl(QString objectPath) override;
    QCoro::Task<> deleteByDownloadUrl(QUrl downloadUrl) override;

    QCoro::Task<StorageObjectMetadata> metadata(StorageReference object);
    QCoro::Task<> deleteObject(StorageReference object);

    // The object a gs:// address or a download address of this service names; nullopt for
    // addresses of any other host, so a foreign address never receives our token.
    std::optional<StorageReference> referenceFromUrl(const QUrl &url) const;
    // The download address for an object's metadata (first download token); empty when the
    // object has no token.
    QUrl downloadUrlFor(const StorageObjectMetadata &metadata) const;

private:
    QCoro::Task<StorageObjectMetadata> putFileResumable(QString objectPath, QString localFilePath,
                                                        QString contentType, qint64 size,
                                                        UploadProgress onProgress);
    QUrl collectionUrl(const QString &objectPath) const;
    QUrl objectUrl(const StorageReference &object) const;
    QCoro::Task<QNetworkRequest> authorizedRequest(QUrl url);

    CloudStorageConfig m_config;
    FirebaseAuth *m_auth;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network;
};

} // namespace zelvora::platform
