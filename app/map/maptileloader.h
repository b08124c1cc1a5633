#pragma once
// Fetches map tiles from the map service's raster tile interface for one style and token, a few
// at a time, and keeps them in memory and in a disk cache under the user's cache folder, so that
// a tile once fetched is never asked for again.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

namespace zelvora {

struct MapTileKey {
    int zoom = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const MapTileKey &, const MapTileKey &) = default;
};
size_t qHash(const MapTileKey &key, size_t seed = 0);

class MapTileLoader : public QObject {
    Q_OBJECT
public:
    /// Requests running at once; the rest wait in the queue.
    static constexpr int maxConcurrentRequests = 4;
    /// Tiles waiting; older wishes fall off when the view moves on.
    static constexpr int maxQueuedRequests = 64;
    /// Decoded tiles kept in memory.
    static constexpr int memoryTiles = 192;
    /// Requests stop waiting after this long.
    static constexpr int requestTimeoutMs = 15000;

    enum class SourceState { loading, ready, unavailable };
    Q_ENUM(SourceState)

    explicit MapTileLoader(QObject *parent = nullptr);

    /// The service's origin, the style address ("mapbox://styles/{owner}/{style}"), the token and
    /// the tile edge in pixels. A change forgets queued work and what failed.
    void setSource(const QUrl &serviceUrl, const QString &styleUrl, const QString &accessToken, int tileSize);
    /// The cache's root; by default "map-tiles" in the user's cache folder.
    void setCacheDirectory(const QString &directory);
    QString cacheDirectory() const { return m_cacheRoot; }

    /// The tile's address at the service.
    QUrl tileUrl(const MapTileKey &key) const;
    /// The tile when it is in memory or on disk; a null image otherwise.
    QImage tile(const MapTileKey &key);
    /// The tiles the view wants now, most wanted first: those not at hand are queued (replacing
    /// earlier wishes) and fetched a few at a time.
    void request(const QList<MapTileKey> &wanted);

    SourceState sourceState() const { return m_state; }
    /// Requests sent to the service since the loader was made.
    int networkRequestCount() const { return m_networkRequests; }

signals:
    void tileLoaded(zelvora::MapTileKey key);
    void sourceStateChanged();

private:
    QString diskPath(const MapTileKey &key) const;
    void pump();
    void finished(QNetworkReply *reply, MapTileKey key);
    void setState(SourceState state);

    QNetworkAccessManager m_network;
    QUrl m_serviceUrl;
    QString m_owner;
    QString m_style;
    QString m_token;
    int m_tileSize = 512;
    QString m_cacheRoot;
    QString m_sourceFolder;
    QCache<MapTileKey, QImage> m_memory{memoryTiles};
    QList<MapTileKey> m_queue;
    QSet<MapTileKey> m_running;
    QSet<MapTileKey> m_failed;
    int m_networkRequests = 0;
    int m_loaded = 0;
    int m_failures = 0;
    SourceState m_state = SourceState::loading;
    quint64 m_generation = 0;
};

} // namespace zelvora
