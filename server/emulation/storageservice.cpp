/*
 * Serves the emulated storage REST routes under the bucket prefix. POST goes to the upload
 * coroutines, GET returns metadata or bytes, and DELETE removes an object. Before any upload body
 * is read, the router calls admitUpload with the request head. That method reuses uploadTarget,
 * which parses the path, upload form, object name, caller, folder rule and content type. Objects
 * are database rows that point to randomly named files under storage/blobs, and initialize
 * reconciles those files with the rows at start-up. Quota checks go through StorageQuota, and
 * resumable uploads go through UploadSessions.
 */
#include "emulation/storageservice.h"

#include "emulation/crypto.h"
#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"
#include "emulation/identityservice.h"
#include "emulation/objectname.h"
#include "emulation/storagehttp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QUrlQuery>
#include <QVariant>

#include <memory>

Q_LOGGING_CATEGORY(lcStorage, "zelvora.emulation.storage")

namespace zelvora::server::emulation {

namespace {

using namespace storagehttp;

struct ObjectPath {
    QString bucket;
    QString name; // empty for the collection ("…/o")
};

// Splits "{bucket}/o" or "{bucket}/o/{name}" (percent-encoded) into its decoded parts.
std::optional<ObjectPath> parseObjectPath(const QString &encoded) {
    // A result of -1 means there is no slash, and 0 means an empty bucket; both are rejected. The
    // split happens before decoding, so an encoded "%2F" stays inside the name:
    // "b/o/uploads%2Fa.png" yields bucket "b" and name "uploads/a.png".
    const qsizetype slash = encoded.indexOf(u'/');
    if (slash <= 0)
        return std::nullopt;
    ObjectPath path;
    path.bucket = QUrl::fromPercentEncoding(encoded.left(slash).toUtf8());
    const QString rest = encoded.mid(slash + 1);
    if (rest == QLatin1String("o"))
        return path;
    if (!rest.startsWith(QLatin1String("o/")))
        return std::nullopt;
    path.name = QUrl::fromPercentEncoding(rest.mid(2).toUtf8());
    // "o/" with nothing after it is refused, so an empty name only ever means the collection.
    if (path.name.isEmpty())
        return std::nullopt;
    return path;
}

QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Column indexes must follow the SELECT order in find. Tokens are stored comma-joined; an empty
// column becomes an empty list.
StorageObject readObject(QSqlQuery &query) {
    StorageObject o;
    o.bucket = query.value(0).toString();
    o.name = query.value(1).toString();
    o.blob = query.value(2).toString();
    o.contentType = query.value(3).toString();
    o.size = query.value(4).toLongLong();
    o.md5Hash = query.value(5).toString();
    o.crc32c = query.value(6).toString();
    o.generation = query.value(7).toLongLong();
    o.downloadTokens = query.value(8).toString().split(u',', Qt::SkipEmptyParts);
    o.ownerUid = query.value(9).toString();
    o.createdAtMs = query.value(10).toLongLong();
    o.updatedAtMs = query.value(11).toLongLong();
    return o;
}

// Pictures, videos and sounds are shown in place; anything else (HTML, SVG, XML, scripts, unknown
// types) is only ever offered as a download, so that nothing uploaded runs on this origin.
bool isShownInline(const QString &contentType) {
    // Only the media type before any parameters is judged. "image/svg+xml; charset=utf-8" becomes
    // "image/svg+xml", which contains "xml" and so is sent as an attachment.
    const QString base = contentType.section(u';', 0, 0).trimmed().toLower();
    if (base.contains(QLatin1String("xml")) || base.contains(QLatin1String("script")))
        return false;
    return base.startsWith(QLatin1String("image/")) || base.startsWith(QLatin1String("video/")) ||
           base.startsWith(QLatin1String("audio/"));
}

} // namespace

// uploadTarget takes the first rule whose prefix starts the object name. A name under neither
// prefix is refused with 403.
const QList<StorageService::FolderRule> &StorageService::folderRules() {
    static const QList<FolderRule> rules{
        {QStringLiteral("voice-cues/"), 10 * kMiB},
        {QStringLiteral("uploads/"), 200 * kMiB},
    };
    return rules;
}

// The largest per-folder limit serves as the route-wide body limit; admitUpload then applies the
// limit of the matched folder.
qint64 StorageService::largestObjectBytes() {
    qint64 largest = 0;
    for (const FolderRule &rule : folderRules())
        largest = std::max(largest, rule.maxBytes);
    return largest;
}

StorageService::StorageService(EmulationContext &context, EmulationDatabase &database,
                               const IdentityService &identity)
    : m_context(context)
    , m_database(database)
    , m_identity(identity)
    , m_quota(database, context)
    , m_sessions(database, context)
    , m_hasher(std::make_unique<UploadHasher>()) {}

QString StorageService::initialize() {
    for (const QString &folder : {QStringLiteral("storage/blobs"), QStringLiteral("storage/incoming")}) {
        if (!QDir().mkpath(m_context.dataPath(folder)))
            return QStringLiteral("cannot create %1").arg(m_context.dataPath(folder));
    }
    // Uploads that were still being written when the server last stopped.
    QDir incoming(m_context.dataPath(QStringLiteral("storage/incoming")));
    // Hidden files are listed as well, so no spooled leftover survives whatever its name.
    for (const QString &name : incoming.entryList(QDir::Files | QDir::Hidden))
        incoming.remove(name);
    // A file is moved into place before its row is written, and a replaced object's file is removed
    // after its row: a stop in between leaves a file no row names, removed here.
    QSet<QString> named;
    QSqlQuery rows = m_database.exec(QStringLiteral("SELECT blob FROM storage_objects"));
    while (rows.next())
        named.insert(rows.value(0).toString());
    QDir blobs(m_context.dataPath(QStringLiteral("storage/blobs")));
    for (const QString &name : blobs.entryList(QDir::Files | QDir::Hidden)) {
        if (!named.contains(name)) {
            qCInfo(lcStorage) << "Removing a stored file without its object:" << name;
            blobs.remove(name);
        }
    }
    // Upload sessions are set up only once both folders exist and are cleaned.
    return m_sessions.initialize();
}

void StorageService::registerRoutes(http::Router &router) {
    http::RouteOptions uploads;
    // This allows 200 MiB plus 64 KiB of multipart framing. Bodies are spooled to
    // storage/incoming, the same folder initialize empties.
    uploads.maxBodyBytes = largestObjectBytes() + kMultipartOverhead;
    uploads.admit = [this](const http::Request &head) { return admitUpload(head); };
    uploads.spoolDirectory = m_context.dataPath(QStringLiteral("storage/incoming"));
    router.routePrefix(
        http::Method::Post, kPrefix, [this](http::Request r) { return upload(std::move(r)); }, uploads);
    router.routePrefix(http::Method::Get, kPrefix, [this](const http::Request &r) { return get(r); });
    router.routePrefix(http::Method::Delete, kPrefix, [this](const http::Request &r) { return remove(r); });
}

qint64 StorageService::storedBytes() const {
    QSqlQuery q = m_database.exec(QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM storage_objects"));
    return q.next() ? q.value(0).toLongLong() : 0;
}

QString StorageService::blobPath(const QString &blob) const {
    return m_context.dataPath(QStringLiteral("storage/blobs/") + blob);
}

QString StorageService::callerUid(const http::Request &request) const {
    const QByteArray authorization = request.header("authorization");
    // A result of 0 or less means there is no space, or the header starts with one; either way the
    // caller is treated as having no identity.
    const qsizetype space = authorization.indexOf(' ');
    if (space <= 0)
        return {};
    const QByteArray scheme = authorization.first(space);
    if (scheme.compare("Firebase", Qt::CaseInsensitive) != 0 &&
        scheme.compare("Bearer", Qt::CaseInsensitive) != 0)
        return {};
    // The scheme may be "Firebase" or "Bearer" in any letter case. The token is everything after
    // the first space, trimmed.
    const IdTokenCheck check = m_identity.verifyIdToken(authorization.mid(space + 1).trimmed());
    return check.ok() ? check.claims.uid : QString();
}

std::optional<StorageObject> StorageService::find(const QString &bucket, const QString &name) const {
    QSqlQuery query = m_database.exec(
        QStringLiteral(
            "SELECT bucket, name, blob, content_type, size, md5, crc32c, generation, download_tokens, "
            "owner_uid, created_at, updated_at FROM storage_objects WHERE bucket = ? AND name = ?"),
        {bucket, name});
    if (!query.next())
        return std::nullopt;
    return readObject(query);
}

QJsonObject StorageService::metadata(const StorageObject &object, bool forOwner) const {
    // The file name is the last path segment, percent-encoded in the filename* form: "uploads/a
    // b.png" gives "filename*=utf-8''a%20b.png".
    const QString fileName = object.name.mid(object.name.lastIndexOf(u'/') + 1);
    const QString disposition =
        isShownInline(object.contentType) ? QStringLiteral("inline") : QStringLiteral("attachment");
    QJsonObject result{
        {"name", object.name},
        {"bucket", object.bucket},
        {"generation", QString::number(object.generation)},
        {"metageneration", "1"},
        {"contentType", object.contentType},
        {"timeCreated", isoTime(object.createdAtMs)},
        {"updated", isoTime(object.updatedAtMs)},
        {"storageClass", "STANDARD"},
        {"size", QString::number(object.size)},
        {"md5Hash", object.md5Hash},
        {"crc32c", object.crc32c},
        {"etag", object.md5Hash},
        {"contentEncoding", "identity"},
        {"contentDisposition", disposition + QStringLiteral("; filename*=utf-8''") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(fileName))},
        {"metadata", QJsonObject{}},
    };
    // Tokens are comma-joined, the same format in which readObject stores them.
    if (forOwner)
        result.insert(QStringLiteral("downloadTokens"), object.downloadTokens.join(u','));
    return result;
}

std::variant<StorageService::UploadTarget, http::Response>
StorageService::uploadTarget(const http::Request &request) const {
    const auto path = parseObjectPath(request.pathRemainder);
    if (!path || !isValidBucketName(path->bucket))
        return storageError(400, QStringLiteral("Invalid bucket or object path."));
    UploadTarget target;
    const QByteArray protocol = request.header("x-goog-upload-protocol").trimmed().toLower();
    // A later resumable step may carry only the upload_id query item, not the header. An empty
    // header, "raw" or "media" keep the default Media form; any other value is refused.
    if (protocol == "multipart")
        target.form = UploadForm::Multipart;
    else if (protocol == "resumable" || request.hasQueryItem(QStringLiteral("upload_id")))
        target.form = UploadForm::Resumable;
    else if (!protocol.isEmpty() && protocol != "raw" && protocol != "media")
        return storageError(400, QStringLiteral("Unknown upload protocol."));

    // "…/o?name=<name>" (media, multipart and resumable forms) or "…/o/<name>?alt=media" (path form).
    target.bucket = path->bucket;
    // In the collection form the name comes from the "name" query item.
    target.name = path->name.isEmpty() ? request.queryValue(QStringLiteral("name")) : path->name;
    if (const QString problem = objectNameProblem(target.name); !problem.isEmpty())
        return storageError(400, QStringLiteral("Invalid object name: %1.").arg(problem));

    // Checks run in a fixed order: path and name errors give 400 before a missing identity gives
    // 401, and an unmatched folder gives 403.
    target.uid = callerUid(request);
    if (target.uid.isEmpty())
        return storageError(401, QStringLiteral("Unauthenticated: a valid identity token is required."));
    const auto rule = std::find_if(folderRules().begin(), folderRules().end(),
                                   [&](const FolderRule &r) { return target.name.startsWith(r.prefix); });
    if (rule == folderRules().end())
        return storageError(403, QStringLiteral("Permission denied."));
    target.rule = *rule;
    target.contentType = request.header("content-type").trimmed();
    if (target.contentType.isEmpty())
        target.contentType = "application/octet-stream";
    if (!isSafeContentType(target.contentType))
        return storageError(400, QStringLiteral("Invalid content type."));
    return target;
}

http::Response StorageService::tooLarge(const FolderRule &rule) {
    return storageError(413, QStringLiteral("The object is larger than the %1 MiB allowed under %2.")
                                 .arg(rule.maxBytes / kMiB)
                                 .arg(rule.prefix));
}

std::optional<http::Response> StorageService::admitUpload(const http::Request &head) {
    auto checked = uploadTarget(head);
    if (auto *refusal = std::get_if<http::Response>(&checked))
        return std::move(*refusal);
    const UploadTarget &target = std::get<UploadTarget>(checked);
    bool declared = false;
    // When the header is absent or not a number, declared stays false and the size checks below
    // are skipped.
    const qint64 length = head.header("content-length").toLongLong(&declared);
    switch (target.form) {
    case UploadForm::Media:
        if (declared && length > target.rule.maxBytes)
            return tooLarge(target.rule);
        // The declared size against the quota before any byte is read.
        if (declared) {
            const auto previous = find(target.bucket, target.name);
            // Only the caller's own previous object is credited. An object of another owner counts
            // as 0 replaced bytes.
            const qint64 replaced = previous && previous->ownerUid == target.uid ? previous->size : 0;
            if (const QString refusal = m_quota.refusal(target.uid, length, replaced); !refusal.isEmpty())
                return storageError(402, refusal);
        }
        break;
    case UploadForm::Multipart:
        // A multipart body may exceed the folder limit by the framing allowance, since its size
        // includes boundaries and metadata.
        if (declared && length > target.rule.maxBytes + kMultipartOverhead)
            return tooLarge(target.rule);
        break;
    case UploadForm::Resumable: {
        const QByteArray command = head.header("x-goog-upload-command").trimmed().toLower();
        if (command == "start") {
            // The start command carries only metadata, so its body is held to 64 KiB.
            if (declared && length > kMultipartOverhead)
                return storageError(413, QStringLiteral("The metadata of an upload is too large."));
            break;
        }
        auto session = sessionOf(target, head);
        if (auto *refusal = std::get_if<http::Response>(&session))
            return std::move(*refusal);
        const UploadSession &live = std::get<UploadSession>(session);
        // Example: totalSize 1000, received 900, content-length 200. Since 1100 > 1000, the chunk
        // is refused before it is read.
        if (declared && live.received + length > live.totalSize)
            return storageError(400, QStringLiteral("The upload is longer than its declared size."));
        break;
    }
    }
    return std::nullopt;
}

http::Response StorageService::get(const http::Request &request) const {
    const auto path = parseObjectPath(request.pathRemainder);
    if (!path || path->name.isEmpty() || !isValidBucketName(path->bucket) ||
        !objectNameProblem(path->name).isEmpty())
        return storageError(404, QStringLiteral("Not Found."));
    // Access traces: a missing object with a signed-in caller gives 404, but with no caller it
    // gives 403, the same as an existing object the caller cannot open.
    const std::optional<StorageObject> object = find(path->bucket, path->name);
    const QString token = request.queryValue(QStringLiteral("token"));
    const bool tokenMatches =
        object && !token.isEmpty() &&
        std::any_of(object->downloadTokens.begin(), object->downloadTokens.end(), [&](const QString &t) {
            // Compares the Latin-1 bytes in constant time.
            return crypto::constantTimeEquals(t.toLatin1(), token.toLatin1());
        });
    // The object's download token opens it; being signed in does not, only being its owner.
    const QString uid = tokenMatches ? QString() : callerUid(request);
    const bool isOwner = object && !uid.isEmpty() && uid == object->ownerUid;
    if (!object && !uid.isEmpty())
        return storageError(404, QStringLiteral("Not Found."));
    if (!tokenMatches && !isOwner)
        return storageError(403, QStringLiteral("Permission denied."));

    // Without alt=media only the JSON metadata is sent.
    if (request.queryValue(QStringLiteral("alt")) != QLatin1String("media"))
        return http::Response::json(metadata(*object, isOwner));

    auto file = std::make_shared<QFile>(blobPath(object->blob));
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(lcStorage) << "A stored object has lost its file:" << object->blob;
        return storageError(500, QStringLiteral("The object could not be read."));
    }
    http::Response response;
    response.contentType = object->contentType.toLatin1();
    // Players seek in media (an MP4's index often comes last): one byte range per request.
    const http::ByteRange range = http::parseByteRange(request.header("range"), file->size());
    if (range.kind == http::ByteRange::Kind::Unsatisfiable) {
        response = storageError(416, QStringLiteral("The requested range is not satisfiable."));
        response.withHeader("Content-Range", "bytes */" + QByteArray::number(file->size()));
        return response;
    }
    response.file = file;
    if (range.kind == http::ByteRange::Kind::Part) {
        response.status = 206;
        response.fileOffset = range.first;
        response.fileLength = range.last - range.first + 1;
        response.withHeader("Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                                 QByteArray::number(range.last) + '/' +
                                                 QByteArray::number(file->size()));
    }
    response.withHeader("Accept-Ranges", "bytes");
    response.withHeader("Cache-Control", "private, max-age=0");
    // This reuses the owner-free metadata, so the download header matches the contentDisposition
    // that clients see in metadata.
    response.withHeader(
        "Content-Disposition",
        metadata(*object, false).value(QLatin1String("contentDisposition")).toString().toLatin1());
    // nosniff stops browsers from guessing another type, and the sandboxing policy keeps a served
    // document from loading or running anything.
    response.withHeader("X-Content-Type-Options", "nosniff");
    response.withHeader("Content-Security-Policy", "default-src 'none'; sandbox");
    return response;
}

http::Response StorageService::remove(const http::Request &request) {
    const auto path = parseObjectPath(request.pathRemainder);
    if (!path || path->name.isEmpty() || !isValidBucketName(path->bucket) ||
        !objectNameProblem(path->name).isEmpty())
        return storageError(404, QStringLiteral("Not Found."));
    const QString uid = callerUid(request);
    if (uid.isEmpty())
        return storageError(401, QStringLiteral("Unauthenticated: a valid identity token is required."));
    const std::optional<StorageObject> object = find(path->bucket, path->name);
    if (!object)
        return storageError(404, QStringLiteral("Not Found."));
    if (object->ownerUid != uid)
        return storageError(403, QStringLiteral("Permission denied."));
    // The row goes before the file. A stop in between leaves only a file with no row, which
    // initialize removes.
    m_database.exec(QStringLiteral("DELETE FROM storage_objects WHERE bucket = ? AND name = ?"),
                    {object->bucket, object->name});
    QFile::remove(blobPath(object->blob));
    return http::Response::empty(204);
}

std::optional<StorageObjectRef> StorageService::parseDownloadUrl(const QUrl &url) const {
    const QUrl &origin = m_context.origin;
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (!url.isValid() || url.scheme() != origin.scheme() ||
        url.host().compare(origin.host(), Qt::CaseInsensitive) != 0 ||
        url.port(defaultPort) != origin.port(defaultPort))
        return std::nullopt;
    // The fully encoded path keeps "%2F" inside names intact for parseObjectPath's split.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    if (!encodedPath.startsWith(kPrefix))
        return std::nullopt;
    const auto path = parseObjectPath(encodedPath.mid(kPrefix.size()));
    if (!path || path->name.isEmpty() || !isValidBucketName(path->bucket) ||
        !objectNameProblem(path->name).isEmpty())
        return std::nullopt;
    return StorageObjectRef{path->bucket, path->name,
                            QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded)};
}

std::optional<StorageObject> StorageService::resolveDownloadUrl(const QUrl &url) const {
    const auto ref = parseDownloadUrl(url);
    // An address without a token never resolves, even for an existing object.
    if (!ref || ref->token.isEmpty())
        return std::nullopt;
    auto object = find(ref->bucket, ref->name);
    if (!object || !object->downloadTokens.contains(ref->token))
        return std::nullopt;
    return object;
}

QUrl StorageService::downloadUrl(const StorageObject &object) const {
    QUrl url = m_context.origin;
    // Bucket and name are percent-encoded whole, so a "/" in the name becomes "%2F" and
    // parseDownloadUrl splits at the right slash.
    url.setPath(kPrefix + QString::fromLatin1(QUrl::toPercentEncoding(object.bucket)) +
                    QStringLiteral("/o/") + QString::fromLatin1(QUrl::toPercentEncoding(object.name)),
                QUrl::StrictMode);
    // An object with no tokens gets an empty token here, which resolveDownloadUrl refuses.
    url.setQuery(QStringLiteral("alt=media&token=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(object.downloadTokens.value(0))));
    return url;
}

} // namespace zelvora::server::emulation
