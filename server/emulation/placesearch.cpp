/*
 * Answers the emulated forward place-search endpoint from a small gazetteer compiled into the
 * program. Gazetteer::load reads the CSV into Place rows, each with its normalised name words and
 * all its address words. Without that load, search scans an empty m_places and finds nothing.
 * forward first checks the token and query parameters, then the caller's per-address time budget.
 * It runs Gazetteer::search and the GeoJSON conversion on the worker pool and charges the measured
 * milliseconds back to that address. A place's score combines a word-fit tier with how much of the
 * name is covered, the place's size and its distance.
 */
#include "emulation/placesearch.h"

#include <QCoroFuture>

#include "emulation/crypto.h"
#include "emulation/emulationcontext.h"
#include "http/httpconnection.h"
#include "http/metrics.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace zelvora::server::emulation {

namespace {

const QString kForwardPath = QStringLiteral("/search/searchbox/v1/forward");
constexpr double kEarthRadiusKm = 6371.0;

// Great-circle distance by the haversine formula. The min(1.0, …) stops rounding from pushing
// sqrt(a) above 1, where asin would give NaN. For example, two antipodal points give a ≈ 1 and
// about 20 015 km.
double distanceKm(double lat1, double lon1, double lat2, double lon2) {
    const double toRad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * toRad;
    const double dLon = (lon2 - lon1) * toRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(lat1 * toRad) *
                                                                   std::cos(lat2 * toRad) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

// Errors go out as a JSON object with a single "message" field and the given status.
http::Response searchError(int status, const QString &message) {
    return http::Response::json(QJsonObject{{"message", message}}, status);
}

// How well `query` words fit a place: 0 (no match) to 100 (the exact name).
int fit(const Place &place, const QStringList &queryWords, const QString &query, bool autoComplete) {
    const QString name = place.nameWords.join(u' ');
    // Name and query are both normalised and joined with single blanks, so equality means the same
    // words in the same order.
    if (name == query)
        return 100;
    // For example, query "san fr" against "san francisco" scores 80 with auto-complete. Without
    // it, the partial "fr" equals no word and the place scores 0.
    if (autoComplete && name.startsWith(query))
        return 80;
    // True when every query word is one of `words`; word order and repetition are ignored. Only
    // the last query word may match as a prefix, and only with auto-complete, since it is the word
    // still being typed.
    const auto covered = [&](const QStringList &words) {
        for (qsizetype i = 0; i < queryWords.size(); ++i) {
            const bool prefixAllowed = autoComplete && i == queryWords.size() - 1;
            const QString &q = queryWords[i];
            const bool found = std::any_of(words.begin(), words.end(), [&](const QString &w) {
                return prefixAllowed ? w.startsWith(q) : w == q;
            });
            if (!found)
                return false;
        }
        return true;
    };
    if (covered(place.nameWords))
        return 60;
    // For example, "paris france" is not covered by the name words of Paris but is covered by its
    // address words, which scores 40.
    if (covered(place.allWords))
        return 40;
    return 0;
}

// Builds a GeoJSON Feature in the Search Box shape. place_formatted lists the locality (points of
// interest only), then the region unless it is empty, repeats an earlier part or equals the name,
// then the country. For example, a city "Berlin" in region "Berlin" in "Germany" gives "Germany"
// and a full_address of "Berlin, Germany".
QJsonObject feature(const Place &place) {
    QStringList formatted;
    if (place.featureType == QLatin1String("poi") && !place.locality.isEmpty())
        formatted.append(place.locality);
    if (!place.region.isEmpty() && !formatted.contains(place.region) && place.region != place.name)
        formatted.append(place.region);
    formatted.append(place.country);
    const QString placeFormatted = formatted.join(QStringLiteral(", "));

    QJsonObject context{
        {"country", QJsonObject{{"name", place.country}, {"country_code", place.countryCode}}},
    };
    if (!place.region.isEmpty())
        context.insert(QStringLiteral("region"), QJsonObject{{"name", place.region}});
    // A point of interest's surrounding city is its locality; a city is its own "place".
    const QString city = place.featureType == QLatin1String("poi") ? place.locality : place.name;
    if (!city.isEmpty())
        context.insert(QStringLiteral("place"), QJsonObject{{"name", city}});

    QJsonObject properties{
        {"mapbox_id", place.id},
        {"feature_type", place.featureType},
        {"name", place.name},
        {"name_preferred", place.name},
        {"full_address", place.name + QStringLiteral(", ") + placeFormatted},
        {"place_formatted", placeFormatted},
        {"context", context},
        {"coordinates",
         QJsonObject{{"longitude", place.longitude},
                     {"latitude", place.latitude},
                     {"accuracy", place.featureType == QLatin1String("poi") ? "rooftop" : "approximate"},
                     {"routable_points", QJsonArray{}}}},
        {"maki", place.featureType == QLatin1String("poi") ? place.category : QStringLiteral("city")},
    };
    if (place.featureType == QLatin1String("poi"))
        properties.insert(QStringLiteral("poi_category"), QJsonArray{place.category});
    // GeoJSON puts longitude before latitude in the geometry, the same order as in the coordinates
    // object above.
    return QJsonObject{
        {"type", "Feature"},
        {"geometry",
         QJsonObject{{"type", "Point"}, {"coordinates", QJsonArray{place.longitude, place.latitude}}}},
        {"properties", properties},
    };
}

} // namespace

// Example: "São Paulo" decomposes into "a" plus a combining tilde; the mark is dropped and the
// letters are case-folded, giving "sao paulo". "St. John's" becomes "st john s", because every
// character that is not a letter or digit turns into a blank. simplified() then collapses runs of
// blanks and trims the ends.
QString Gazetteer::normalize(const QString &text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out.append(c.isLetterOrNumber() ? c.toCaseFolded() : QChar(u' '));
    }
    // Letters without a decomposition.
    out.replace(u'ł', u'l').replace(u'ø', u'o').replace(u'đ', u'd').replace(u'ß', QStringLiteral("ss"));
    // The replacements above run after case folding, so only the lower-case forms are needed. ß is
    // replaced there because single-character folding leaves it unchanged.
    return out.simplified();
}

QString Gazetteer::load() {
    QFile file(QStringLiteral(":/zelvora/server/gazetteer.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the bundled gazetteer is missing");
    return parse(file.readAll());
}

// Rows are comma-separated with no quoting, so no field can hold a comma; blank lines and lines
// starting with '#' are skipped. A valid row has exactly ten fields, a name, a country, numeric
// coordinates within ±90/±180, an integer population ("0", not blank) and the type "place" or
// "poi". The first malformed row stops the parse with its 1-based line number, and the rows before
// it stay in m_places.
QString Gazetteer::parse(const QByteArray &csv) {
    // Clearing first makes a repeat parse replace the list. It also leaves dangling every Place
    // pointer that an earlier search returned.
    m_places.clear();
    int lineNumber = 0;
    for (const QByteArray &rawLine : csv.split('\n')) {
        ++lineNumber;
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList f = line.split(u',');
        bool latOk = false, lonOk = false, popOk = false;
        Place p;
        if (f.size() == 10) {
            p.name = f[0];
            p.featureType = f[1];
            p.locality = f[2];
            p.region = f[3];
            p.country = f[4];
            p.countryCode = f[5];
            p.latitude = f[6].toDouble(&latOk);
            p.longitude = f[7].toDouble(&lonOk);
            p.population = f[8].toLongLong(&popOk);
            p.category = f[9];
        }
        if (f.size() != 10 || p.name.isEmpty() || p.country.isEmpty() || !latOk || !lonOk || !popOk ||
            std::abs(p.latitude) > 90 || std::abs(p.longitude) > 180 ||
            (p.featureType != QLatin1String("place") && p.featureType != QLatin1String("poi")))
            return QStringLiteral("gazetteer line %1 is malformed").arg(lineNumber);
        // The id is built from name, region, country code and type, not from the row's position,
        // so it survives rows being added or reordered. Eight SHA-256 bytes give 16 hex digits
        // after "zelvora.". Rows that share all four values get the same id.
        const QString key = p.name + u'|' + p.region + u'|' + p.countryCode + u'|' + p.featureType;
        p.id = QStringLiteral("zelvora.") + QString::fromLatin1(crypto::sha256(key.toUtf8()).left(8).toHex());
        p.nameWords = normalize(p.name).split(u' ', Qt::SkipEmptyParts);
        // allWords spans the whole address, so a query naming the region or country can still
        // match, at the lower fit tier.
        p.allWords = normalize(QStringList{p.name, p.locality, p.region, p.country}.join(u' '))
                         .split(u' ', Qt::SkipEmptyParts);
        m_places.append(std::move(p));
    }
    return {};
}

// The returned pointers point into m_places and stay valid only until the next parse or load.
QList<const Place *> Gazetteer::search(const QString &rawQuery, int limit, std::optional<GeoPoint> proximity,
                                       bool autoComplete) const {
    const QString query = normalize(rawQuery);
    const QStringList words = query.split(u' ', Qt::SkipEmptyParts);
    // A query made only of punctuation or blanks normalises to nothing and finds nothing.
    if (words.isEmpty())
        return {};
    struct Candidate {
        const Place *place;
        double score;
    };
    std::vector<Candidate> candidates;
    for (const Place &place : m_places) {
        const int f = fit(place, words, query, autoComplete);
        if (f == 0)
            continue;
        // How well the words fit, then how much of the name they cover, how important the place
        // is and how near it lies to the proximity point.
        const double coverage = 10.0 * std::min<double>(query.size(), place.nameWords.join(u' ').size()) /
                                std::max<qsizetype>(1, place.nameWords.join(u' ').size());
        // Coverage above is 10 × query length ÷ name length, capped at 10; for example, query
        // "par" against "paris" gives 6. Importance gives every point of interest 3. A city gets
        // log10(population + 1) − 2, clamped to 0..5: 2 000 000 people give about 4.3, 99 or fewer
        // give 0, and ten million or more give 5.
        const double importance = place.featureType == QLatin1String("poi")
                                      ? 3.0
                                      : std::clamp(std::log10(double(place.population) + 1) - 2, 0.0, 5.0);
        // Coverage plus importance add at most 15, short of the 20 points between fit tiers. So
        // without proximity, a higher tier always ranks first.
        double score = f + coverage + importance;
        if (proximity) {
            const double d =
                distanceKm(proximity->latitude, proximity->longitude, place.latitude, place.longitude);
            // The penalty grows linearly up to 15 points at 2000 km and stays there; a place 1000
            // km away loses 7.5. Because it can exceed the 5-point margin left between tiers, a
            // near place in a lower tier can outrank a far one in the tier above.
            score -= 15.0 * std::min(1.0, d / 2000.0);
        }
        candidates.push_back({&place, score});
    }
    // The stable sort keeps gazetteer file order among equal scores, so ties rank the same way on
    // every request.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    QList<const Place *> result;
    for (const Candidate &c : candidates) {
        // A limit of zero or less returns nothing.
        if (result.size() >= limit)
            break;
        result.append(c.place);
    }
    return result;
}

// The rate limiter takes the settings' millisecond budget and a 60 000 ms window, which matches
// the per-minute charge made in forward.
PlaceSearch::PlaceSearch(const EmulationContext &context)
    : m_context(context)
    , m_searchMs(context.settings.maxPlaceSearchMsPerMinute, 60'000) {}

void PlaceSearch::registerRoutes(http::Router &router) {
    router.route(http::Method::Get, kForwardPath, [this](http::Request r) { return forward(std::move(r)); });
}

QCoro::Task<http::Response> PlaceSearch::forward(http::Request request) {
    const QString token = request.queryValue(QStringLiteral("access_token"));
    const QString expected = m_context.settings.placeSearchToken;
    // With no token configured, any non-empty token is accepted. Otherwise the comparison takes
    // constant time, so its duration does not show how much of the token matched.
    const bool tokenOk =
        expected.isEmpty() ? !token.isEmpty() : crypto::constantTimeEquals(token.toUtf8(), expected.toUtf8());
    if (!tokenOk)
        co_return searchError(401, QStringLiteral("Not Authorized - Invalid Token"));

    const QString q = request.queryValue(QStringLiteral("q")).trimmed();
    if (q.isEmpty())
        co_return searchError(400, QStringLiteral("The q parameter is required."));
    // The length is counted after trimming, in UTF-16 code units.
    if (q.size() > maxQueryLength)
        co_return searchError(
            400, QStringLiteral("The q parameter must be at most %1 characters.").arg(maxQueryLength));

    int limit = defaultLimit;
    if (request.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = request.queryValue(QStringLiteral("limit")).toInt(&ok);
        // For example, limit=0, limit=11 and limit=abc all give 400; an absent limit means 10.
        if (!ok || limit < 1 || limit > maxLimit)
            co_return searchError(
                400,
                QStringLiteral("The limit parameter must be a whole number from 1 to %1.").arg(maxLimit));
    }

    std::optional<GeoPoint> proximity;
    const QString proximityText = request.queryValue(QStringLiteral("proximity"));
    // "ip" is accepted but handled like an absent parameter: no distance penalty is applied.
    if (!proximityText.isEmpty() && proximityText != QLatin1String("ip")) {
        const QStringList parts = proximityText.split(u',');
        bool lonOk = false, latOk = false;
        const double lon = parts.value(0).toDouble(&lonOk);
        const double lat = parts.value(1).toDouble(&latOk);
        // The isfinite checks are needed because NaN fails every comparison, so it would otherwise
        // pass the range test.
        if (parts.size() != 2 || !lonOk || !latOk || !std::isfinite(lon) || !std::isfinite(lat) ||
            std::abs(lon) > 180 || std::abs(lat) > 90)
            co_return searchError(
                400, QStringLiteral("The proximity parameter must be \"longitude,latitude\" or \"ip\"."));
        proximity = GeoPoint{lon, lat};
    }
    // Any value other than exactly "false", including a missing one, "0" or "False", keeps
    // auto-complete on.
    const bool autoComplete = request.queryValue(QStringLiteral("auto_complete")) != QLatin1String("false");

    // A long query costs a worker milliseconds: each address gets a share of that time.
    const QString client = http::HttpEndpointState::addressKey(request.remoteAddress);
    // The budget is checked before the search and charged after it. So a client is refused only
    // once its earlier searches have used up its share.
    if (!m_searchMs.allows(client, QDateTime::currentMSecsSinceEpoch())) {
        http::Metrics::process().countRefusal(QStringLiteral("place_search"));
        co_return searchError(429, QStringLiteral("Too many searches; try again in a minute."));
    }
    // Every entry counts for every requested type: the gazetteer is too small to split by type.
    auto searching = m_searching.tryRun([gazetteer = &m_gazetteer, q, limit, proximity, autoComplete] {
        QJsonArray features;
        for (const Place *place : gazetteer->search(q, limit, proximity, autoComplete))
            features.append(feature(*place));
        return features;
    });
    // A full pool (32 jobs waiting or running) refuses at once, and a refused search is not
    // charged to the client's budget.
    if (!searching) {
        http::Response busy =
            searchError(503, QStringLiteral("Too many searches are running; try again shortly."));
        co_return std::move(busy.withHeader("Retry-After", "1"));
    }
    const auto [features, costMs] = co_await *searching;
    // A search measured at 0 ms is still charged 1 ms, so repeated cheap queries also use up the
    // budget.
    m_searchMs.record(client, QDateTime::currentMSecsSinceEpoch(), std::max<qint64>(1, costMs));
    co_return http::Response::json(QJsonObject{
        {"type", "FeatureCollection"},
        {"features", features},
        {"attribution", "Place data: the Zelvora development gazetteer."},
    });
}

} // namespace zelvora::server::emulation
