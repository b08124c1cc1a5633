/*
 * Fetches raster map tiles for one source and keeps them in a memory cache and on disk. request
 * replaces the queue with the tiles the view wants, skipping any that are running, failed or
 * already at hand. pump sends up to maxConcurrentRequests at once and refills as replies finish.
 * finished stores a good tile and signals it, or records the failure. setSource raises a
 * generation counter, so replies from an earlier source are dropped. The state becomes ready on
 * the first tile, or unavailable when nothing arrives.
 */
#include "map/maptileloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>

namespace zelvora {

// Packs zoom, x and y into one 64-bit value before hashing. The bit ranges overlap only when x or
// y needs more than 24 bits, which affects collisions but not equality.
size_t qHash(const MapTileKey &key, size_t seed) {
    return ::qHash((qint64(key.zoom) << 48) ^ (qint64(key.x) << 24) ^ qint64(key.y), seed);
}

MapTileLoader::MapTileLoader(QObject *parent)
    : QObject(parent) {
    setCacheDirectory(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                          .filePath(QStringLiteral("map-tiles")));
}

void MapTileLoader::setSource(const QUrl &serviceUrl, const QString &styleUrl, const QString &accessToken,
                              int tileSize) {
    // "mapbox://styles/{owner}/{style}"; anything else is taken as "{owner}/{style}".
    QString path = styleUrl;
    path.remove(QRegularExpression(QStringLiteral("^[a-z]+://styles/")));
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    m_serviceUrl = serviceUrl;
    m_owner = parts.value(0);
    m_style = parts.value(1);
    m_token = accessToken;
    // Any size other than 256 becomes 512.
    m_tileSize = tileSize == 256 ? 256 : 512;
    m_queue.clear();
    m_failed.clear();
    m_memory.clear();
    m_loaded = m_failures = 0;
    // Replies to requests sent earlier are ignored from now on; m_running empties as those replies
    // finish.
    ++m_generation;
    // One cache folder per service, style and size; the token is not part of a tile's identity.
    const QByteArray identity = (serviceUrl.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) + u'|' +
                                 m_owner + u'/' + m_style + u'|' + QString::number(m_tileSize))
                                    .toUtf8();
    // The folder name is the first 16 hex characters of the identity's SHA-256. Query and user
    // info are stripped from the service URL first, so a token in either does not split the cache.
    m_sourceFolder =
        QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
    setState(SourceState::loading);
}

void MapTileLoader::setCacheDirectory(const QString &directory) {
    m_cacheRoot = directory;
    m_memory.clear();
}

QUrl MapTileLoader::tileUrl(const MapTileKey &key) const {
    QUrl url = m_serviceUrl;
    QString base = url.path();
    // Trailing slashes are trimmed so the joined path has no double slash.
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + QStringLiteral("/styles/v1/%1/%2/tiles/%3/%4/%5/%6")
                           .arg(m_owner, m_style)
                           .arg(m_tileSize)
                           .arg(key.zoom)
                           .arg(key.x)
                           .arg(key.y));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), m_token);
    url.setQuery(query);
    return url;
}

QString MapTileLoader::diskPath(const MapTileKey &key) const {
    return QStringLiteral("%1/%2/%3/%4/%5.png")
        .arg(m_cacheRoot, m_sourceFolder)
        .arg(key.zoom)
        .arg(key.x)
        .arg(key.y);
}

// Tries memory, then disk. A disk hit is decoded, kept in memory and marks the source ready.
QImage MapTileLoader::tile(const MapTileKey &key) {
    if (const QImage *image = m_memory.object(key))
        return *image;
    const QString path = diskPath(key);
    if (!QFile::exists(path))
        return {};
    QImage image(path);
    if (image.isNull())
        return {};
    m_memory.insert(key, new QImage(image));
    if (m_state != SourceState::ready)
        setState(SourceState::ready);
    return image;
}

void MapTileLoader::request(const QList<MapTileKey> &wanted) {
    m_queue.clear();
    for (const MapTileKey &key : wanted) {
        // The cap counts queued tiles, so the first 64 new wishes in order win. A failed tile is
        // skipped until setSource clears the failures.
        if (m_queue.size() >= maxQueuedRequests)
            break;
        if (m_running.contains(key) || m_failed.contains(key) || m_memory.contains(key) ||
            m_queue.contains(key))
            continue;
        // This also moves disk hits into memory instead of queueing them.
        if (!tile(key).isNull())
            continue;
        m_queue.append(key);
    }
    pump();
}

void MapTileLoader::pump() {
    // Without an owner, a style or a valid URL, the queue waits for a later call.
    if (m_owner.isEmpty() || m_style.isEmpty() || !m_serviceUrl.isValid())
        return;
    while (m_running.size() < maxConcurrentRequests && !m_queue.isEmpty()) {
        const MapTileKey key = m_queue.takeFirst();
        QNetworkRequest request(tileUrl(key));
        request.setTransferTimeout(requestTimeoutMs);
        QNetworkReply *reply = m_network.get(request);
        ++m_networkRequests;
        m_running.insert(key);
        const quint64 generation = m_generation;
        // The generation is captured at send time. The key leaves m_running before finished runs.
        // pump runs after every reply, current or stale, to keep requests in flight.
        connect(reply, &QNetworkReply::finished, this, [this, reply, key, generation] {
            reply->deleteLater();
            m_running.remove(key);
            if (generation == m_generation)
                finished(reply, key);
            pump();
        });
    }
}

void MapTileLoader::finished(QNetworkReply *reply, MapTileKey key) {
    // A network error or an empty body leaves a null image, which counts as a failure.
    const QByteArray bytes = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    QImage image;
    if (!bytes.isEmpty())
        image.loadFromData(bytes);
    // Unavailable is declared only while no tile has loaded: after three failures, or when nothing
    // is left queued or running. For example, two tiles that both fail end in unavailable at the
    // second.
    if (image.isNull()) {
        m_failed.insert(key);
        ++m_failures;
        // No tile ever arrived and several attempts failed: the source does not answer.
        if (m_loaded == 0 && (m_failures >= 3 || (m_queue.isEmpty() && m_running.isEmpty())))
            setState(SourceState::unavailable);
        return;
    }
    const QString path = diskPath(key);
    // The bytes are written as received, through QSaveFile, so a partial write is never committed.
    // A failed write still keeps the tile in memory.
    if (QDir().mkpath(QFileInfo(path).absolutePath())) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
            file.commit();
    }
    m_memory.insert(key, new QImage(image));
    ++m_loaded;
    setState(SourceState::ready);
    emit tileLoaded(key);
}

void MapTileLoader::setState(SourceState state) {
    // Signals only on an actual change.
    if (m_state == state)
        return;
    m_state = state;
    emit sourceStateChanged();
}

} // namespace zelvora
