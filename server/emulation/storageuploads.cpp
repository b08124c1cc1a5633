// The storage service's upload forms: media (the raw body), multipart (JSON metadata, then the
// bytes) and resumable (start, chunks at offsets, query, finalise), and the step they share that
// reads the bytes off the event loop and stores the object.

#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"
#include "emulation/multipartbody.h"
#include "emulation/storagehttp.h"
#include "emulation/storageservice.h"

#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QUuid>
#include <QtEndian>

// Turns storage upload requests into stored objects in three forms: a media upload whose whole
// body is the object, a multipart upload whose JSON metadata part comes before the bytes, and a
// resumable upload driven across several requests by start, upload, query, cancel and finalize
// commands. upload() picks the form, and each path checks size, name and content type before
// handing a list of file segments to store(). store() has m_hasher read and hash those segments
// off the event loop, checks ownership and quota again against the size actually read, puts the
// bytes under a fresh blob name and writes the object row. Resumable sessions live in m_sessions,
// and m_finishing holds the hashes of sessions whose store() is running, so other steps on them
// are answered with 409 meanwhile.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)

namespace zelvora::server::emulation {

using namespace storagehttp;

namespace {

// The commands of a resumable step ("upload, finalize" → {upload, finalize}).
QSet<QByteArray> commandsOf(const http::Request &request) {
    // Each comma-separated command is trimmed, lowercased and kept unless empty, so "Upload,
    // FINALIZE ," gives {upload, finalize}. An empty or absent header gives an empty set, which
    // matches no command below and is answered as an unknown command once a session is found.
    QSet<QByteArray> commands;
    for (const QByteArray &command : request.header("x-goog-upload-command").split(','))
        if (!command.trimmed().isEmpty())
            commands.insert(command.trimmed().toLower());
    return commands;
}

// A body-less answer carrying the status word and the bytes received so far, which is the offset a
// client resumes from after a cut.
http::Response sessionStatus(const UploadSession &session, QByteArrayView status) {
    http::Response response = http::Response::empty(200);
    response.withHeader("X-Goog-Upload-Status", status.toByteArray());
    response.withHeader("X-Goog-Upload-Size-Received", QByteArray::number(session.received));
    return response;
}

// Writes an in-memory body (from an in-process caller) where a spooled one would be.
std::shared_ptr<QTemporaryFile> spooled(const http::Request &request, const QString &folder) {
    // A body the server already spooled to disk is reused as it is; otherwise the in-memory body
    // is written to a new temporary file.
    if (request.bodyFile)
        return request.bodyFile;
    auto file = std::make_shared<QTemporaryFile>(folder + QStringLiteral("/body-XXXXXX"));
    // A failed open, a short write or a failed flush gives null, which every caller answers with
    // 500.
    if (!file->open() || file->write(request.body) != request.body.size() || !file->flush())
        return nullptr;
    return file;
}

} // namespace

// Media form: the body is the whole object. Its size is checked before spooling, so an oversized
// body is refused without being written.
QCoro::Task<http::Response> StorageService::upload(http::Request request) {
    auto checked = uploadTarget(request);
    // A refusal from uploadTarget is returned unchanged, before the form is looked at.
    if (auto *refusal = std::get_if<http::Response>(&checked))
        co_return std::move(*refusal);
    UploadTarget target = std::get<UploadTarget>(std::move(checked));
    if (target.form == UploadForm::Multipart)
        co_return co_await uploadMultipart(std::move(target), std::move(request));
    if (target.form == UploadForm::Resumable)
        co_return co_await resumableStep(std::move(target), std::move(request));

    if (request.bodySize() > target.rule.maxBytes)
        co_return tooLarge(target.rule);
    std::shared_ptr<QTemporaryFile> file =
        spooled(request, m_context.dataPath(QStringLiteral("storage/incoming")));
    if (!file)
        co_return storageError(500, QStringLiteral("The object could not be stored."));
    QList<FileSegment> segments;
    // Offset 0 and length -1 mean the whole file. The file is also passed as `whole`, so store()
    // renames it into place rather than copying it.
    segments.append(FileSegment{file->fileName(), 0, -1});
    co_return co_await store(std::move(target), std::move(segments), file, std::nullopt);
}

// Spools the body, then parses it into the JSON metadata and the offset and length of the bytes
// part inside the spooled file. Only that slice is read later, and it is copied into a new blob
// because `whole` is null.
QCoro::Task<http::Response> StorageService::uploadMultipart(UploadTarget target, http::Request request) {
    std::shared_ptr<QTemporaryFile> file =
        spooled(request, m_context.dataPath(QStringLiteral("storage/incoming")));
    if (!file)
        co_return storageError(500, QStringLiteral("The object could not be stored."));
    const auto parsed = parseMultipartUpload(*file, request.header("content-type"));
    if (const QString *problem = std::get_if<QString>(&parsed))
        co_return storageError(400, QStringLiteral("Invalid multipart upload: %1.").arg(*problem));
    const MultipartUpload &parts = std::get<MultipartUpload>(parsed);
    const QJsonValue name = parts.metadata.value(QLatin1String("name"));
    // The name in the metadata may be left out, but if it is given it must equal the object name
    // from the address.
    if (!name.isUndefined() && name.toString() != target.name)
        co_return storageError(400, QStringLiteral("The metadata names another object than the address."));
    // The metadata's content type, else the bytes part's own.
    QByteArray contentType = parts.metadata.value(QLatin1String("contentType")).toString().toUtf8().trimmed();
    // With no contentType in the metadata, the bytes part's own type is used, and
    // application/octet-stream is used when that is empty too.
    if (contentType.isEmpty())
        contentType =
            parts.contentType.isEmpty() ? QByteArray("application/octet-stream") : parts.contentType;
    if (!isSafeContentType(contentType))
        co_return storageError(400, QStringLiteral("Invalid content type."));
    target.contentType = contentType;
    // The limit applies to the bytes part alone, so the metadata and the boundaries do not count
    // against it.
    if (parts.dataLength > target.rule.maxBytes)
        co_return tooLarge(target.rule);
    QList<FileSegment> segments;
    segments.append(FileSegment{file->fileName(), parts.dataOffset, parts.dataLength});
    // `file` is a local of this coroutine and stays alive across the co_await, so the spooled file
    // that the segment names exists while the hasher reads it.
    co_return co_await store(std::move(target), std::move(segments), nullptr, std::nullopt);
}

// Opens a session. The client must declare the total size up front; it is checked against the
// rule's limit and the quota, and the answer gives the address for later steps in
// X-Goog-Upload-URL.
http::Response StorageService::startResumable(const UploadTarget &target, const http::Request &request) {
    bool declared = false;
    // A missing or non-numeric header leaves `declared` false; together with a negative size, both
    // cases are answered with 400.
    const qint64 size = request.header("x-goog-upload-header-content-length").trimmed().toLongLong(&declared);
    if (!declared || size < 0)
        return storageError(400, QStringLiteral("A resumable upload declares its size "
                                                "(X-Goog-Upload-Header-Content-Length)."));
    if (size > target.rule.maxBytes)
        return tooLarge(target.rule);
    // The type from the header, else from the JSON metadata of the start request, else none.
    QJsonObject metadata;
    if (request.bodySize() > 0) {
        QByteArray body = request.body;
        // A spooled body is read from its start. If the seek fails, the in-memory body is parsed
        // instead.
        if (request.bodyFile && request.bodyFile->seek(0))
            body = request.bodyFile->readAll();
        const QJsonDocument document = QJsonDocument::fromJson(body);
        // A non-empty body that is not a JSON object, such as an array or text that does not
        // parse, is refused. An empty body means no metadata.
        if (!document.isObject())
            return storageError(400, QStringLiteral("The metadata of an upload must be a JSON object."));
        metadata = document.object();
    }
    const QJsonValue name = metadata.value(QLatin1String("name"));
    if (!name.isUndefined() && name.toString() != target.name)
        return storageError(400, QStringLiteral("The metadata names another object than the address."));
    QByteArray contentType = request.header("x-goog-upload-header-content-type").trimmed();
    if (contentType.isEmpty())
        contentType = metadata.value(QLatin1String("contentType")).toString().toUtf8().trimmed();
    // application/octet-stream is what the session keeps when neither the header nor the metadata
    // names a type.
    if (contentType.isEmpty())
        contentType = "application/octet-stream";
    if (!isSafeContentType(contentType))
        return storageError(400, QStringLiteral("Invalid content type."));

    // An existing object owned by another uid cannot be replaced, so no session is opened for it.
    const auto previous = find(target.bucket, target.name);
    if (previous && previous->ownerUid != target.uid)
        return storageError(403, QStringLiteral("Permission denied."));
    // The declared size is reserved against the quota while the session lives.
    if (const QString refusal = m_quota.refusal(target.uid, size, previous ? previous->size : 0);
        !refusal.isEmpty())
        return storageError(402, refusal);

    // Sessions past their lifetime are dropped, parts included, each time a new one opens.
    m_sessions.removeExpired();
    UploadSession session;
    session.bucket = target.bucket;
    session.name = target.name;
    session.ownerUid = target.uid;
    session.contentType = QString::fromLatin1(contentType);
    session.totalSize = size;
    // open() fills in the hash, folder and times and returns the plain id. The id appears only in
    // the address built below.
    const QString id = m_sessions.open(session);

    QUrl address = m_context.origin;
    // Bucket and name are percent-encoded, and StrictMode takes the text as already encoded. A
    // name such as "a/b c" becomes "a%2Fb%20c", so it can neither add path segments nor break the
    // query.
    address.setPath(kPrefix + QString::fromLatin1(QUrl::toPercentEncoding(target.bucket)) +
                        QStringLiteral("/o"),
                    QUrl::StrictMode);
    address.setQuery(QStringLiteral("name=") + QString::fromLatin1(QUrl::toPercentEncoding(target.name)) +
                         QStringLiteral("&upload_id=") + id + QStringLiteral("&upload_protocol=resumable"),
                     QUrl::StrictMode);
    http::Response response = http::Response::empty(200);
    response.withHeader("X-Goog-Upload-URL", address.toEncoded());
    response.withHeader("X-Goog-Upload-Status", "active");
    return response;
}

// Looks the session up by its upload_id and returns a copy. It refuses when the session is unknown
// or expired (404), when it belongs to another address (404) or another uid (403), or when it is
// being stored (409).
std::variant<UploadSession, http::Response> StorageService::sessionOf(const UploadTarget &target,
                                                                      const http::Request &request) {
    auto session = m_sessions.find(request.queryValue(QStringLiteral("upload_id")));
    // An address changed to another object (or folder) finds no session, as an unknown id does.
    if (!session || session->bucket != target.bucket || session->name != target.name)
        return storageError(404, QStringLiteral("No such upload session, or it has expired."));
    if (session->ownerUid != target.uid)
        return storageError(403, QStringLiteral("Permission denied."));
    // While store() runs for this session, a step that added a part or closed the session would
    // change the files being read, so the client is told to retry.
    if (m_finishing.contains(session->idHash))
        return storageError(409, QStringLiteral("The upload is being stored; ask again shortly."))
            .withHeader("Retry-After", "1");
    return *session;
}

// Runs one resumable step. Only the exact set {start} opens a session; every other step needs a
// live session. A finished session answers with its metadata, {query} and {cancel} answer with the
// status, and any set containing upload and/or finalize appends the body at the session's offset
// and/or stores the parts.
QCoro::Task<http::Response> StorageService::resumableStep(UploadTarget target, http::Request request) {
    const QSet<QByteArray> commands = commandsOf(request);
    static const QSet<QByteArray> start{QByteArrayLiteral("start")}, query{QByteArrayLiteral("query")},
        cancel{QByteArrayLiteral("cancel")};
    // The set must be exactly {start}: "start, upload" falls through to sessionOf and, lacking an
    // upload_id, is answered with 404.
    if (commands == start)
        co_return startResumable(target, request);
    auto found = sessionOf(target, request);
    if (auto *refusal = std::get_if<http::Response>(&found))
        co_return std::move(*refusal);
    UploadSession session = std::get<UploadSession>(std::move(found));

    if (session.final) {
        // Stored already: a client whose last answer was lost learns so here, with the metadata.
        const auto object = find(session.bucket, session.name);
        // A bodiless retry, such as a repeated finalize, gets the metadata, while new bytes for a
        // finished session are refused.
        if (commands.contains("upload") && request.bodySize() > 0)
            co_return storageError(400, QStringLiteral("The upload is already finished."));
        // If the object has since been deleted or now belongs to another uid, the answer is 404,
        // still marked final.
        http::Response response = object && object->ownerUid == session.ownerUid
                                      ? http::Response::json(metadata(*object, true))
                                      : storageError(404, QStringLiteral("Not Found."));
        response.withHeader("X-Goog-Upload-Status", "final");
        response.withHeader("X-Goog-Upload-Size-Received", QByteArray::number(session.received));
        co_return response;
    }
    if (commands == query)
        co_return sessionStatus(session, "active");
    if (commands == cancel) {
        // Removes the row and the parts. The local copy still carries `received` for the answer.
        m_sessions.close(session);
        co_return sessionStatus(session, "cancelled");
    }
    const bool upload = commands.contains("upload");
    const bool finalize = commands.contains("finalize");
    if (!upload && !finalize)
        co_return storageError(400, QStringLiteral("Unknown upload command."));

    if (upload) {
        bool given = false;
        const qint64 offset = request.header("x-goog-upload-offset").trimmed().toLongLong(&given);
        if (!given)
            co_return storageError(400,
                                   QStringLiteral("An upload step names its offset (X-Goog-Upload-Offset)."));
        // Bytes are only taken where the last ones ended: the client asks (query) after a cut.
        if (offset != session.received) {
            // With 1000 bytes received and an offset of 500 in the request, the answer is 400 with
            // X-Goog-Upload-Size-Received: 1000, so the client resends from 1000.
            http::Response refusal =
                storageError(400, QStringLiteral("The offset %1 is not where the upload stands (%2).")
                                      .arg(offset)
                                      .arg(session.received));
            refusal.withHeader("X-Goog-Upload-Size-Received", QByteArray::number(session.received));
            co_return refusal;
        }
        const qint64 bytes = request.bodySize();
        // With a declared size of 10 and 8 bytes received, a 3-byte body would reach 11 and is
        // refused, and nothing is kept.
        if (session.received + bytes > session.totalSize)
            co_return storageError(400, QStringLiteral("The upload is longer than its declared size."));
        // An empty body adds no part, which lets "upload, finalize" with no bytes finalize at the
        // current offset.
        if (bytes > 0) {
            const QString part = m_sessions.nextPartPath(session);
            bool written = false;
            if (request.bodyFile) {
                // The spooled body is moved to the part path rather than copied. Auto-removal is
                // turned off first so that the temporary file's destructor does not delete the
                // part, and it is turned back on if the rename fails so the spooled file is still
                // cleaned up.
                request.bodyFile->setAutoRemove(false);
                written = request.bodyFile->rename(part);
                if (!written)
                    request.bodyFile->setAutoRemove(true);
            } else {
                QFile file(part);
                written =
                    file.open(QIODevice::WriteOnly) && file.write(request.body) == bytes && file.flush();
            }
            if (!written) {
                qCWarning(lcStorage) << "Cannot keep a part of an upload";
                // The partial part is removed. `parts` is unchanged, so the next attempt writes to
                // the same index.
                QFile::remove(part);
                co_return storageError(500, QStringLiteral("The bytes could not be kept."));
            }
            // Advances `received` and `parts` in both the local copy and the row, so the next
            // step's offset check and part path follow on.
            m_sessions.addPart(session, bytes);
        }
    }
    if (!finalize)
        co_return sessionStatus(session, "active");
    // With a declared size of 100 and only 60 bytes received, finalize answers "The upload has 60
    // of its 100 bytes." and the session stays open.
    if (session.received != session.totalSize)
        co_return storageError(
            400,
            QStringLiteral("The upload has %1 of its %2 bytes.").arg(session.received).arg(session.totalSize))
            .withHeader("X-Goog-Upload-Size-Received", QByteArray::number(session.received));

    // The type fixed at start is the one stored.
    target.contentType = session.contentType.toLatin1();
    // The hash is removed on both the normal and the exception path, so a failed store cannot
    // leave the session answering 409 for good.
    m_finishing.insert(session.idHash);
    http::Response response;
    try {
        // The session is passed so that store() can give its hash to the quota check and mark it
        // final on success.
        response = co_await store(target, m_sessions.segments(session), nullptr, session);
    } catch (...) {
        m_finishing.remove(session.idHash);
        throw;
    }
    m_finishing.remove(session.idHash);
    // Any refusal, such as 503 while the hasher is busy, leaves the session active so the client
    // can finalize again.
    response.withHeader("X-Goog-Upload-Status", response.status == 200 ? "final" : "active");
    co_return response;
}

// Reads and hashes the segments on the hasher. With `whole` set, the segments are only read and
// the spooled file is renamed to the blob; otherwise they are copied into the new blob while being
// read. The row is written only after every check passes, and the previous blob is removed only
// after the new row exists.
QCoro::Task<http::Response> StorageService::store(UploadTarget target, QList<FileSegment> segments,
                                                  std::shared_ptr<QTemporaryFile> whole,
                                                  std::optional<UploadSession> session) {
    // Id128 gives 32 hex digits with no braces or dashes, so the blob name is a plain file name.
    const QString blob = QUuid::createUuid().toString(QUuid::Id128);
    // The bytes are copied into the new stored file on the way, unless they are a whole spooled body.
    const QString destination = whole ? QString() : blobPath(blob);
    const HashedUpload read = co_await m_hasher->hash(segments, destination);
    // Removes a blob copied during the read. With `whole`, `destination` is empty and the spooled
    // file is left to its own temporary-file cleanup.
    const auto refuse = [&](http::Response response) {
        if (!destination.isEmpty())
            QFile::remove(destination);
        return response;
    };
    // Busy means the hasher's queue was full and the job never ran, so the client is told to
    // retry.
    if (read.outcome == HashedUpload::Outcome::Busy)
        co_return refuse(
            storageError(503, QStringLiteral("The server is storing other uploads; try again shortly."))
                .withHeader("Retry-After", "1"));
    if (read.outcome == HashedUpload::Outcome::Failed) {
        qCWarning(lcStorage) << "Cannot read an upload:" << read.error;
        co_return refuse(storageError(500, QStringLiteral("The object could not be stored.")));
    }
    // The limit is checked against the bytes actually read.
    if (read.size > target.rule.maxBytes)
        co_return refuse(tooLarge(target.rule));
    // The rules again, now that the bytes are read: others may have stored meanwhile.
    const std::optional<StorageObject> previous = find(target.bucket, target.name);
    if (previous && previous->ownerUid != target.uid)
        co_return refuse(storageError(403, QStringLiteral("Permission denied.")));
    // The quota is checked against the size actually read, which may differ from any size declared
    // earlier.
    if (const QString refusal = m_quota.refusal(target.uid, read.size, previous ? previous->size : 0,
                                                session ? session->idHash : QString());
        !refusal.isEmpty())
        co_return refuse(storageError(402, refusal));

    // Move the bytes into place under a fresh random name, then write the row that names them.
    if (whole) {
        // Auto-removal is turned off before the rename so the moved blob is not deleted when the
        // temporary file object goes away. On failure the file is removed explicitly.
        whole->setAutoRemove(false);
        if (!whole->rename(blobPath(blob))) {
            qCWarning(lcStorage) << "Cannot move an upload into place:" << whole->errorString();
            whole->remove();
            co_return storageError(500, QStringLiteral("The object could not be stored."));
        }
        whole->close();
    }

    StorageObject object;
    object.bucket = target.bucket;
    object.name = target.name;
    object.blob = blob;
    object.contentType = QString::fromLatin1(target.contentType);
    object.size = read.size;
    object.md5Hash = QString::fromLatin1(read.md5.toBase64());
    // The CRC is written as 4 big-endian bytes whatever the host's order, then base64: 0x01020304
    // gives bytes 01 02 03 04 and "AQIDBA==". MD5 is the base64 of the raw digest.
    const quint32 crcBigEndian = qToBigEndian(read.crc32c);
    object.crc32c =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(&crcBigEndian), 4).toBase64());
    const qint64 now = m_context.nowMs();
    // Milliseconds times 1000: a store made at a later millisecond gets a larger generation.
    object.generation = now * 1000;
    // One fresh token; tokens are stored joined by commas.
    object.downloadTokens = {QUuid::createUuid().toString(QUuid::WithoutBraces)};
    object.ownerUid = target.uid;
    object.createdAtMs = object.updatedAtMs = now;
    try {
        // INSERT OR REPLACE overwrites a conflicting row rather than failing, which is how an
        // existing object is replaced.
        m_database.exec(
            QStringLiteral(
                "INSERT OR REPLACE INTO storage_objects (bucket, name, blob, content_type, size, md5, "
                "crc32c, generation, download_tokens, owner_uid, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {object.bucket, object.name, object.blob, object.contentType, object.size, object.md5Hash,
             object.crc32c, object.generation, object.downloadTokens.join(u','), object.ownerUid,
             object.createdAtMs, object.updatedAtMs});
    } catch (...) {
        // Without a row naming it, the new blob would be orphaned, so it is removed before the
        // error propagates.
        QFile::remove(blobPath(blob));
        throw;
    }
    // The old blob goes only now, so a failure at any earlier point leaves the previous object
    // whole.
    if (previous)
        QFile::remove(blobPath(previous->blob));
    // Marks the session final and deletes its parts. The row stays until it expires, so a client
    // whose answer was lost can still query it.
    if (session)
        m_sessions.finish(*session);
    co_return http::Response::json(metadata(object, true));
}

} // namespace zelvora::server::emulation
