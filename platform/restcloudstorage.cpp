#include "restcloudstorage.h"

#include "firebaseauth.h"
#include "restresponse.h"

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
    for (const QString &token :
         json.value(QStringLiteral("downloadTokens")).toString().split(QLatin1Char(','))) {
        if (!token.trimmed().isEmpty()) {
            metadata.downloadTokens.append(token.trimmed());
        }
    }
    return metadata;
}

void throwUnlessSuccess(const RestResponse &response) {
    if (!response.hasHttpStatus()) {
        throw CloudStorageException(QStringLiteral("network-error"), response.errorString);
    }
    if (!response.isSuccess()) {
        throw CloudStorageException::fromErrorResponse(response.status, response.body);
    }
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
    return QUrl::fromEncoded(basePrefix(m_config.baseUrl) + "/v0/b/" + encodeComponent(object.bucket) +
                                 "/o/" + encodeComponent(object.path),
                             QUrl::StrictMode);
}

QUrl RestCloudStorage::downloadUrlFor(const StorageObjectMetadata &metadata) const {
    if (metadata.downloadTokens.isEmpty()) {
        return {};
    }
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
    if (url.scheme() != base.scheme() || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
        defaultPort(url) != defaultPort(base)) {
        return std::nullopt;
    }
    const QString prefix = basePath(base);
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(prefix + QLatin1Char('/'))) {
        return std::nullopt;
    }
    static const QRegularExpression objectPath(QStringLiteral("^/v[A-Za-z0-9_]+/b/([^/]+)/o/(.+)$"));
    const auto match = objectPath.match(path.mid(prefix.size()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    StorageReference reference{QUrl::fromPercentEncoding(match.captured(1).toUtf8()),
                               QUrl::fromPercentEncoding(match.captured(2).toUtf8())};
    if (reference.bucket.isEmpty() || reference.path.isEmpty()) {
        return std::nullopt;
    }
    return reference;
}

QCoro::Task<QNetworkRequest> RestCloudStorage::authorizedRequest(QUrl url) {
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_config.requestTimeout.count()));
    if (m_auth && m_auth->currentUser()) {
        const QString token = co_await m_auth->idToken(false);
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Firebase " + token.toUtf8());
    }
    co_return request;
}

QCoro::Task<StorageObjectMetadata> RestCloudStorage::putFile(QString objectPath, QString localFilePath,
                                                             QString contentType, UploadProgress onProgress) {
    QFile file(localFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CloudStorageException(
            QStringLiteral("file-not-readable"),
            QStringLiteral("Cannot read %1: %2").arg(localFilePath, file.errorString()));
    }
    const QUrl url =
        QUrl::fromEncoded(basePrefix(m_config.baseUrl) + "/v0/b/" + encodeComponent(m_config.bucket) +
                              "/o?name=" + encodeComponent(objectPath),
                          QUrl::StrictMode);
    QNetworkRequest request = co_await authorizedRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
    const RestResponse response =
        co_await RestResponse::send(*m_network, request, QByteArrayLiteral("POST"), {}, &file, onProgress);
    throwUnlessSuccess(response);
    co_return metadataFrom(response);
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
    if (!object) {
        throw CloudStorageException(QStringLiteral("invalid-url"),
                                    QStringLiteral("Not an address of the configured storage service: %1")
                                        .arg(downloadUrl.toString(QUrl::RemoveQuery)));
    }
    co_await deleteObject(*object);
}

} // namespace zelvora::platform
