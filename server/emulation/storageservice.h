#pragma once

#include "http/router.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace zelvora::server::emulation {

class EmulationDatabase;
class IdentityService;
struct EmulationContext;

// A stored object of the emulated storage service.
struct StorageObject {
    QString bucket;
    QString name;
    QString contentType;
    qint64 size = 0;
    QString md5Hash; // base64
    QString crc32c;  // base64 of the big-endian value
    qint64 generation = 0;
    QStringList downloadTokens;
    QString ownerUid;
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
    // The file under <data>/storage/blobs that holds the bytes; never derived from the name.
    QString blob;
};

// Where a download address of this server's storage points.
struct StorageObjectRef {
    QString bucket;
    QString name;
    QString token; // the address's "token" parameter, empty when it has none
};

// The emulated storage service: the subset of the Cloud Storage for Firebase v0 REST protocol the
// client uses (both upload forms, metadata, download by token, delete) under /v0/b/.
//
// Rules: uploads and deletes need a valid identity token of this server; only the uploader may
// replace or delete an object; objects live under "voice-cues/" (up to 10 MiB) or "uploads/"
// (up to 200 MiB). Object names are validated and only ever used as database keys: the bytes are
// kept in files with random names under <data>/storage/blobs.
class StorageService {
public:
    struct FolderRule {
        QString prefix;
        qint64 maxBytes;
    };
    static const QList<FolderRule> &folderRules();
    static qint64 largestObjectBytes();

    StorageService(EmulationContext &context, EmulationDatabase &database, const IdentityService &identity);

    /// The size of every stored object together.
    qint64 storedBytes() const;

    // Creates the storage folders; returns an error text, empty on success.
    QString initialize();
    void registerRoutes(http::Router &router);

    // The object that `url` names if it is a download address of this server's storage
    // (same origin, /v0/b/{bucket}/o/{name}); nothing is looked up.
    std::optional<StorageObjectRef> parseDownloadUrl(const QUrl &url) const;
    // The stored object behind a download address whose token is one of the object's tokens.
    std::optional<StorageObject> resolveDownloadUrl(const QUrl &url) const;
    std::optional<StorageObject> find(const QString &bucket, const QString &name) const;
    // The download address of `object` with its first token.
    QUrl downloadUrl(const StorageObject &object) const;
    // The file that holds the object's bytes.
    QString contentFile(const StorageObject &object) const { return blobPath(object.blob); }

private:
    // Where an upload goes and who sends it, as its head tells.
    struct UploadTarget {
        QString bucket;
        QString name;
        QString uid;
        FolderRule rule;
        QByteArray contentType;
    };
    std::variant<UploadTarget, http::Response> uploadTarget(const http::Request &request) const;
    // Refuses an upload from its head: bad name, no valid identity token, a declared size too large.
    std::optional<http::Response> admitUpload(const http::Request &head) const;
    static http::Response tooLarge(const FolderRule &rule);
    http::Response upload(const http::Request &request);
    http::Response get(const http::Request &request) const;
    http::Response remove(const http::Request &request);

    // The uid behind the request's identity token, empty when there is none or it is invalid.
    QString callerUid(const http::Request &request) const;
    // An object's metadata; its download tokens only for its owner.
    QJsonObject metadata(const StorageObject &object, bool forOwner) const;
    QString blobPath(const QString &blob) const;

    EmulationContext &m_context;
    EmulationDatabase &m_database;
    const IdentityService &m_identity;
};

} // namespace zelvora::server::emulation
