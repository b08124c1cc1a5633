/*
 * Talks to Firebase Cloud Storage over its REST v0 protocol using one shared network manager, the
 * configured base address and bucket, and an optional auth object whose ID token authorizedRequest
 * attaches to every request. putFile either sends one POST or hands off to putFileResumable, which
 * opens a session, posts the file in chunks through FileSlice, and recovers from drops by asking
 * the session how much arrived. Download addresses are built from object metadata and read back by
 * referenceFromUrl, which accepts only this service's host so that deletes by address never send
 * the token elsewhere.
 */
#include "restcloudstorage.h"

#include "firebaseauth.h"
#include "restresponse.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>

namespace zelvora::platform {

namespace {

// encodeURIComponent: everything but letters, digits and -_.!~*'() is escaped, "/" too.
QByteArray encodeComponent(const QString &text) {
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()"));
}

QByteArray basePrefix(const QUrl &base) {
    QByteArray prefix = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (prefix.endsWith('/')) {
        prefix.chop(1);
    }
    return prefix;
}

QString basePath(const QUrl &base) {
    // Keeps the path percent-encoded so it can be compared with the encoded paths of incoming
    // addresses; an empty path stays empty.
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

int defaultPort(const QUrl &url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

StorageObjectMetadata metadataFrom(const RestResponse &response) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw CloudStorageException(QStringLiteral("unknown"),
                                    QStringLiteral("The storage service sent unreadable metadata."),
                                    response.status);
    }
    const QJsonObject json = doc.object();
    StorageObjectMetadata metadata;
    metadata.bucket = json.value(QStringLiteral("bucket")).toString();
    metadata.name = json.value(QStringLiteral("name")).toString();
    metadata.contentType = json.value(QStringLiteral("contentType")).toString();
    const QJsonValue size = json.value(QStringLiteral("size"));
    metadata.size = size.isString() ? size.toString().toLongLong() : qint64(size.toDouble(-1));
    // downloadTokens is one comma-separated string. Blank pieces are dropped, so "a, ,b" gives [a,
    // b] and a missing field gives an empty list.
    for (const QString &token :
         json.value(QStringLiteral("downloadTokens")).toString().split(QLatin1Char(','))) {
        if (!token.trimmed().isEmpty()) {
            metadata.downloadTokens.append(token.trimmed());
        }
    }
    return metadata;
}

void throwUnlessSuccess(const RestResponse &response) {
    // No HTTP status means the request never got an answer (a cut connection or timeout); any
    // other non-success answer is turned into an exception from its error body.
    if (!response.hasHttpStatus()) {
        throw CloudStorageException(QStringLiteral("network-error"), response.errorString);
    }
    if (!response.isSuccess()) {
        throw CloudStorageException::fromErrorResponse(response.status, response.body);
    }
}

// `length` bytes of a file from `offset`, read as one request body. It goes back to its start only
// before it is read: when a connection drops, the network layer must not send the step again on its
// own, as the service may have taken all of it; the upload asks the service instead.
class FileSlice : public QIODevice {
public:
    FileSlice(const QString &path, qint64 offset, qint64 length)
        : m_file(path)
        , m_offset(offset)
        , m_length(length) {}

    bool open(OpenMode mode) override {
        // Fails unless the file is long enough to cover the whole slice. Unbuffered keeps
        // QIODevice from reading ahead, so every byte passes through readData and m_at.
        return m_file.open(QIODevice::ReadOnly) && m_file.size() >= m_offset + m_length &&
               QIODevice::open(mode | QIODevice::Unbuffered);
    }
    // Reporting a random-access device with a fixed size lets the network layer send a
    // Content-Length body from it.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 position) override {
        // Once any byte has been read, only a seek to the current position succeeds, so a rewind
        // that would resend the chunk fails. Before the first read, any position from 0 to length
        // is allowed.
        if (position != m_at && m_read) {
            return false;
        }
        if (position < 0 || position > m_length || !QIODevice::seek(position)) {
            return false;
        }
        m_at = position;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 left = m_length - m_at;
        if (left <= 0) {
            return -1;
        }
        // The underlying file is positioned on every read, so the slice stays correct even if the
        // file's own position moved in between.
        if (!m_file.seek(m_offset + m_at)) {
            return -1;
        }
        // Never reads past the slice: with 10 bytes left and a request for 64 KiB, only 10 are
        // read.
        const qint64 read = m_file.read(data, std::min(maxSize, left));
        if (read > 0) {
            m_at += read;
            m_read = true;
        }
        return read;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
    qint64 m_at = 0;
    bool m_read = false;
};

// A cut connection, or an answer that says to ask again where the upload stands.
bool isWorthResuming(const RestResponse &response) {
    if (!response.hasHttpStatus()) {
        return true;
    }
    // A 400 counts only when it carries X-Goog-Upload-Size-Received, meaning the service still
    // reports where the session stands.
    return response.status == 409 || response.status == 429 || response.status == 503 ||
           response.status == 502 || response.status == 504 ||
           (response.status == 400 && !response.header("X-Goog-Upload-Size-Received").isEmpty());
}

} // namespace

RestCloudStorage::RestCloudStorage(CloudStorageConfig config, FirebaseAuth *auth,
                                   QNetworkAccessManager *network)
    : m_config(std::move(config))
    , m_auth(auth)
    , m_ownNetwork(network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_network(network ? network : m_ownNetwork.get()) {}

RestCloudStorage::~RestCloudStorage() = default;

QUrl RestCloudStorage::objectUrl(const StorageReference &object) const {
    // Bucket and path are each encoded with "/" escaped, so path "a/b.png" becomes
    // ".../o/a%2Fb.png".
    return QUrl::fromEncoded(basePrefix(m_config.baseUrl) + "/v0/b/" + encodeComponent(object.bucket) +
                                 "/o/" + encodeComponent(object.path),
                             QUrl::StrictMode);
}

QUrl RestCloudStorage::downloadUrlFor(const StorageObjectMetadata &metadata) const {
    if (metadata.downloadTokens.isEmpty()) {
        return {};
    }
    // Metadata without a bucket falls back to the configured default bucket; only the first token
    // is used.
    const QString bucket = metadata.bucket.isEmpty() ? m_config.bucket : metadata.bucket;
    return QUrl::fromEncoded(objectUrl({bucket, metadata.name}).toEncoded() +
                                 "?alt=media&token=" + encodeComponent(metadata.downloadTokens.first()),
                             QUrl::StrictMode);
}

std::optional<StorageReference> RestCloudStorage::referenceFromUrl(const QUrl &url) const {
    if (!url.isValid()) {
        return std::nullopt;
    }
    if (url.scheme() == QLatin1String("gs")) {
        QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        if (url.host().isEmpty() || path.isEmpty()) {
            return std::nullopt;
        }
        return StorageReference{url.host(), path};
    }
    const QUrl &base = m_config.baseUrl;
    // Scheme, host (ignoring case) and effective port must all match the configured base, or the
    // address is refused.
    if (url.scheme() != base.scheme() || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
        defaultPort(url) != defaultPort(base)) {
        return std::nullopt;
    }
    const QString prefix = basePath(base);
    const QString path = url.path(QUrl::FullyEncoded);
    // The slash after the prefix means a base path of "/api" does not match "/apix/..."; with an
    // empty base path every path starting with "/" passes.
    if (!path.startsWith(prefix + QLatin1Char('/'))) {
        return std::nullopt;
    }
    static const QRegularExpression objectPath(QStringLiteral("^/v[A-Za-z0-9_]+/b/([^/]+)/o/(.+)$"));
    const auto match = objectPath.match(path.mid(prefix.size()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The groups are percent-decoded only after matching, so an encoded "/" inside the object name
    // stays part of the path and does not end the match.
    StorageReference reference{QUrl::fromPercentEncoding(match.captured(1).toUtf8()),
                               QUrl::fromPercentEncoding(match.captured(2).toUtf8())};
    if (reference.bucket.isEmpty() || reference.path.isEmpty()) {
        return std::nullopt;
    }
    return reference;
}

QCoro::Task<QNetworkRequest> RestCloudStorage::authorizedRequest(QUrl url) {
    QNetworkRequest request(url);
    // The timeout counts silence on the connection, not the total length of the transfer.
    request.setTransferTimeout(int(m_config.requestTimeout.count()));
    // A token is attached only while someone is signed in. idToken(false) may renew the token
    // first, and its exceptions reach the caller.
    if (m_auth && m_auth->currentUser()) {
        const QString token = co_await m_auth->idToken(false);
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Firebase " + token.toUtf8());
    }
    co_return request;
}

QCoro::Task<StorageObjectMetadata> RestCloudStorage::putFile(QString objectPath, QString localFilePath,
                                                             QString contentType, UploadProgress onProgress) {
    QFile file(localFilePath);
    // Opened here only to check that the file can be read and to learn its size.
    if (!file.open(QIODevice::ReadOnly)) {
        throw CloudStorageException(
            QStringLiteral("file-not-readable"),
            QStringLiteral("Cannot read %1: %2").arg(localFilePath, file.errorString()));
    }
    // Only files strictly larger than the threshold go resumable; a file exactly at the threshold
    // is sent in one request.
    if (file.size() > m_config.resumableThresholdBytes) {
        const qint64 size = file.size();
        file.close();
        co_return co_await putFileResumable(objectPath, localFilePath, contentType, size, onProgress);
    }
    QNetworkRequest request = co_await authorizedRequest(collectionUrl(objectPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // file stays alive across the await, so the network layer can read the body from it while
    // sending.
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
    const RestResponse response =
        co_await RestResponse::send(*m_network, request, QByteArrayLiteral("POST"), {}, &file, onProgress);
    throwUnlessSuccess(response);
    co_return metadataFrom(response);
}

QUrl RestCloudStorage::collectionUrl(const QString &objectPath) const {
    // Uploads always target the configured bucket; the object name travels encoded in the query
    // string.
    return QUrl::fromEncoded(basePrefix(m_config.baseUrl) + "/v0/b/" + encodeComponent(m_config.bucket) +
                                 "/o?name=" + encodeComponent(objectPath),
                             QUrl::StrictMode);
}

QCoro::Task<StorageObjectMetadata> RestCloudStorage::putFileResumable(QString objectPath,
                                                                      QString localFilePath,
                                                                      QString contentType, qint64 size,
                                                                      UploadProgress onProgress) {
    int failures = 0;
    RestResponse lastFailure;
    // Counts a failed attempt; gives up with the last failure once there were too many in a row.
    auto failed = [&](const RestResponse &response) -> QCoro::Task<> {
        lastFailure = response;
        // With maxResumeAttempts 6, the seventh failure in a row gives up. For the non-success
        // answers counted here, throwUnlessSuccess throws the network or service error.
        if (++failures > m_config.maxResumeAttempts) {
            throwUnlessSuccess(response);
            throw CloudStorageException(QStringLiteral("unknown"),
                                        QStringLiteral("The storage service did not take the upload."),
                                        response.status);
        }
        // Backoff grows linearly: 100 ms after the first failure, 200 ms after the second, and so
        // on.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100 * failures));
    };
    const auto withProtocol = [](QNetworkRequest &request, const QByteArray &command) {
        request.setRawHeader("X-Goog-Upload-Protocol", "resumable");
        request.setRawHeader("X-Goog-Upload-Command", command);
    };

    // Start: the service answers with the session's address. Nothing is kept before it, so a cut
    // start simply starts again.
    QUrl session;
    while (session.isEmpty()) {
        QNetworkRequest request = co_await authorizedRequest(collectionUrl(objectPath));
        withProtocol(request, "start");
        // These headers tell the service the final object's size and type; the request itself
        // carries JSON metadata.
        request.setRawHeader("X-Goog-Upload-Header-Content-Length", QByteArray::number(size));
        request.setRawHeader("X-Goog-Upload-Header-Content-Type", contentType.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
        const QByteArray metadata =
            QJsonDocument(QJsonObject{{"name", objectPath}, {"contentType", contentType}})
                .toJson(QJsonDocument::Compact);
        const RestResponse response =
            co_await RestResponse::send(*m_network, request, QByteArrayLiteral("POST"), metadata);
        if (isWorthResuming(response)) {
            co_await failed(response);
            continue;
        }
        throwUnlessSuccess(response);
        // The session goes on at the configured service whatever host its address names (behind a
        // proxy the service may know itself by another name): the token never goes elsewhere.
        const QUrl given = QUrl::fromEncoded(response.header("X-Goog-Upload-URL"), QUrl::StrictMode);
        const QString path = given.path(QUrl::FullyEncoded);
        // The named address must lie under this service's base path and the bucket route; anything
        // else is refused before any chunk is sent.
        if (!given.isValid() || !path.startsWith(basePath(m_config.baseUrl) + QStringLiteral("/v0/b/"))) {
            throw CloudStorageException(QStringLiteral("unknown"),
                                        QStringLiteral("The storage service named no usable upload address."),
                                        response.status);
        }
        // Scheme, host and port come from the configured base; only the path and query are taken
        // from the service's answer.
        QUrl address = m_config.baseUrl;
        address.setPath(path, QUrl::StrictMode);
        address.setQuery(given.query(QUrl::FullyEncoded), QUrl::StrictMode);
        address.setFragment({});
        session = address;
    }
    // Failures while starting do not count against the chunk phase.
    failures = 0;

    qint64 offset = 0;
    for (;;) {
        // With a 20 MiB file and 8 MiB chunks the steps are 0–8 MiB, 8–16 MiB, then 16–20 MiB, and
        // only the last one finalizes.
        const qint64 length = std::min(m_config.resumableChunkBytes, size - offset);
        const bool last = offset + length == size;
        FileSlice slice(localFilePath, offset, length);
        if (!slice.open(QIODevice::ReadOnly)) {
            throw CloudStorageException(QStringLiteral("file-not-readable"),
                                        QStringLiteral("Cannot read %1 any more.").arg(localFilePath));
        }
        QNetworkRequest request = co_await authorizedRequest(session);
        withProtocol(request, last ? QByteArrayLiteral("upload, finalize") : QByteArrayLiteral("upload"));
        request.setRawHeader("X-Goog-Upload-Offset", QByteArray::number(offset));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, length);
        const qint64 from = offset;
        RestResponse::ProgressCallback progress;
        if (onProgress) {
            // Progress within a chunk is shifted by the chunk's start, so the caller sees
            // whole-file bytes: 3 MiB into the second 8 MiB chunk reports 11 MiB.
            progress = [onProgress, from, size](qint64 sent, qint64) { onProgress(from + sent, size); };
        }
        const RestResponse response =
            co_await RestResponse::send(*m_network, request, QByteArrayLiteral("POST"), {}, &slice, progress);
        if (response.isSuccess()) {
            if (last) {
                co_return metadataFrom(response);
            }
            offset += length;
            // Each chunk that succeeds resets the run of failures, so the limit counts consecutive
            // failures only.
            failures = 0;
            continue;
        }
        if (!isWorthResuming(response)) {
            throwUnlessSuccess(response);
        }
        co_await failed(response);

        // Ask where the service stands and go on from there.
        for (;;) {
            QNetworkRequest query = co_await authorizedRequest(session);
            withProtocol(query, "query");
            const RestResponse status =
                co_await RestResponse::send(*m_network, query, QByteArrayLiteral("POST"));
            if (isWorthResuming(status)) {
                co_await failed(status);
                continue;
            }
            throwUnlessSuccess(status);
            // A "final" status means the whole upload is complete; the query's own answer carries
            // the object metadata.
            if (status.header("X-Goog-Upload-Status") == "final") {
                // The last step arrived; only its answer was lost.
                if (onProgress) {
                    onProgress(size, size);
                }
                co_return metadataFrom(status);
            }
            bool known = false;
            const qint64 received = status.header("X-Goog-Upload-Size-Received").toLongLong(&known);
            // The reported count must lie between 0 and the file size, or the session state cannot
            // be used.
            if (!known || received < 0 || received > size) {
                throw CloudStorageException(
                    QStringLiteral("unknown"),
                    QStringLiteral("The storage service reported no usable upload state."), status.status);
            }
            // The failure run resets only when the service gained bytes, so repeated drops with no
            // progress still reach the limit.
            if (received > offset) {
                failures = 0;
            }
            // The next chunk starts exactly where the service stands, which may be earlier than
            // the local offset. If the service has every byte but is not final, the next step is
            // an empty "upload, finalize".
            offset = received;
            if (onProgress) {
                onProgress(offset, size);
            }
            break;
        }
    }
}

QCoro::Task<StorageObjectMetadata> RestCloudStorage::metadata(StorageReference object) {
    const QNetworkRequest request = co_await authorizedRequest(objectUrl(object));
    const RestResponse response = co_await RestResponse::send(*m_network, request, QByteArrayLiteral("GET"));
    throwUnlessSuccess(response);
    co_return metadataFrom(response);
}

QCoro::Task<QUrl> RestCloudStorage::downloadUrl(QString objectPath) {
    const StorageReference object{m_config.bucket, objectPath};
    const StorageObjectMetadata found = co_await metadata(object);
    // Needs a download token; without one the address is empty and an error is thrown.
    const QUrl url = downloadUrlFor(found);
    if (url.isEmpty()) {
        throw CloudStorageException(QStringLiteral("no-download-url"),
                                    QStringLiteral("The object %1 has no download token.").arg(objectPath));
    }
    co_return url;
}

QCoro::Task<> RestCloudStorage::deleteObject(StorageReference object) {
    const QNetworkRequest request = co_await authorizedRequest(objectUrl(object));
    const RestResponse response =
        co_await RestResponse::send(*m_network, request, QByteArrayLiteral("DELETE"));
    throwUnlessSuccess(response);
}

QCoro::Task<> RestCloudStorage::deleteByDownloadUrl(QUrl downloadUrl) {
    const auto object = referenceFromUrl(downloadUrl);
    // Foreign addresses are refused before any request is made; the message drops the query so the
    // address's token is not shown.
    if (!object) {
        throw CloudStorageException(QStringLiteral("invalid-url"),
                                    QStringLiteral("Not an address of the configured storage service: %1")
                                        .arg(downloadUrl.toString(QUrl::RemoveQuery)));
    }
    co_await deleteObject(*object);
}

} // namespace zelvora::platform
