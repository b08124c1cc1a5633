#pragma once

#include "http/ratelimiter.h"
#include "http/router.h"
#include "http/workerpool.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelvora::server::emulation {

struct EmulationContext;

// One entry of the bundled gazetteer.
struct Place {
    QString id;
    QString name;
    QString featureType; // "place" (a city) or "poi"
    QString locality;    // the city a point of interest lies in
    QString region;
    QString country;
    QString countryCode;
    double latitude = 0;
    double longitude = 0;
    qint64 population = 0;
    QString category;
    // Normalised (case- and accent-folded) words for matching.
    QStringList nameWords;
    QStringList allWords;
};

struct GeoPoint {
    double longitude = 0;
    double latitude = 0;
};

// The bundled list of cities and landmarks, searched by name.
class Gazetteer {
public:
    // Reads the list compiled into the program; an error text, empty on success.
    QString load();
    // Parses gazetteer CSV text; rows that do not parse are reported in `error`.
    QString parse(const QByteArray &csv);

    const QList<Place> &places() const { return m_places; }

    // The best matches for `query`, at most `limit`, ranked by how well the words fit the name (or
    // the whole address), how much of the name they cover, the place's size and, when given, the
    // distance from `proximity`.
    QList<const Place *> search(const QString &query, int limit, std::optional<GeoPoint> proximity,
                                bool autoComplete) const;

    // Lower-cased, accents removed, punctuation turned into blanks.
    static QString normalize(const QString &text);

private:
    QList<Place> m_places;
};

// The emulated place search: GET /search/searchbox/v1/forward in the Search Box response shape,
// over the gazetteer, with q, limit, proximity and auto_complete honoured.
class PlaceSearch {
public:
    static constexpr int defaultLimit = 10;
    static constexpr int maxLimit = 10;
    static constexpr int maxQueryLength = 256;

    explicit PlaceSearch(const EmulationContext &context);

    QString initialize() { return m_gazetteer.load(); }
    void registerRoutes(http::Router &router);
    const Gazetteer &gazetteer() const { return m_gazetteer; }

    // Searches waiting or running at once (more are refused with 503); they run on a worker thread,
    // off the event loop.
    static constexpr int maxSearchJobs = 32;

private:
    QCoro::Task<http::Response> forward(http::Request request);

    const EmulationContext &m_context;
    Gazetteer m_gazetteer;
    // Per client address, the worker time its searches took in the last minute.
    http::RateLimiter m_searchMs;
    http::WorkerPool m_searching{1, maxSearchJobs};
};

} // namespace zelvora::server::emulation
