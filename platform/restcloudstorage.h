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
};

// Cloud Storage for Firebase over its REST protocol (v0). Requests carry the signed-in
// account's ID token when there is one.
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
    QUrl objectUrl(const StorageReference &object) const;
    QCoro::Task<QNetworkRequest> authorizedRequest(QUrl url);

    CloudStorageConfig m_config;
    FirebaseAuth *m_auth;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network;
};

} // namespace zelvora::platform
