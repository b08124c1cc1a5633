#pragma once

#include "emulation/storagequota.h"
#include "emulation/uploadhasher.h"
#include "emulation/uploadsessions.h"
#include "http/router.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QSet>

#include <memory>
#include <optional>
#include <variant>

class QTemporaryFile;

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
// client uses under /v0/b/: the media, multipart and resumable upload forms, metadata, download by
// token, delete.
//
// Rules: uploads and deletes need a valid identity token of this server; only the uploader may
// replace or delete an object; objects live under "voice-cues/" (up to 10 MiB) or "uploads/"
// (up to 200 MiB); each account, and all anonymous accounts together, keep at most their quota
// (StorageQuota; refused with 402). Every step of a resumable upload is checked again: the token
// must be the session owner's, the address must name the session's object. Object names are
// validated and only ever used as database keys: the bytes are kept in files with random names
// under <data>/storage/blobs, read and hashed on a worker thread (UploadHasher).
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
    enum class UploadForm { Media, Multipart, Resumable };
    // Where an upload goes and who sends it, as its head tells.
    struct UploadTarget {
        QString bucket;
        QString name;
        QString uid;
        FolderRule rule;
        QByteArray contentType;
        UploadForm form = UploadForm::Media;
    };
    std::variant<UploadTarget, http::Response> uploadTarget(const http::Request &request) const;
    // Refuses an upload from its head: bad name, no valid identity token, a declared size too large
    // or past the quota, a resumable step that does not belong to a live session of the caller.
    std::optional<http::Response> admitUpload(const http::Request &head);
    static http::Response tooLarge(const FolderRule &rule);
    QCoro::Task<http::Response> upload(http::Request request);
    QCoro::Task<http::Response> uploadMultipart(UploadTarget target, http::Request request);
    QCoro::Task<http::Response> resumableStep(UploadTarget target, http::Request request);
    http::Response startResumable(const UploadTarget &target, const http::Request &request);
    // The live session a resumable step's address names, if the caller owns it and the address names
    // its object; otherwise the refusal.
    std::variant<UploadSession, http::Response> sessionOf(const UploadTarget &target,
                                                          const http::Request &request);
    // Reads `segments` on the hasher's thread (into a new stored file, or, for `whole`, the spooled
    // body itself, which is then moved into place) and stores the object once the rules still hold.
    QCoro::Task<http::Response> store(UploadTarget target, QList<FileSegment> segments,
                                      std::shared_ptr<QTemporaryFile> whole,
                                      std::optional<UploadSession> session);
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
    StorageQuota m_quota;
    UploadSessions m_sessions;
    std::unique_ptr<UploadHasher> m_hasher;
    // Sessions whose last step is being stored; other steps on them wait for the outcome.
    QSet<QString> m_finishing;
};

} // namespace zelvora::server::emulation
