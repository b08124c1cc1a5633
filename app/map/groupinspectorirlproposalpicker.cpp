/*
 * The place picker's search and map inputs. A search builds a forward-search address from the
 * settings' host and token, biased toward the viewer's position or else the map centre, sends it,
 * and turns each feature of the answer into a result, dropping features without a position. A
 * chosen result, a map tap or a settled camera keep no pin here: they emit destinationSelected and
 * centerChanged for the page. pushMap copies centre, zoom, destination and viewer marker into the
 * map state after each input setter and after a chosen result. m_searching keeps a second search
 * from starting until the first answer has been handled.
 */
#include "map/groupinspectorirlproposalpicker.h"

#include "core/appservices.h"
#include "core/apptree.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

namespace zelvora {

namespace {

// A number as a real; a text read as a decimal number (a text that is no number fails the
// search); anything else none.
std::optional<double> _toDouble(const QJsonValue &v) {
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        // Throwing instead of returning none makes one bad coordinate fail the whole answer:
        // nothing between here and _searchAddress catches it, so the user sees "Place search
        // failed." rather than a shorter list.
        if (!ok)
            throw PlaceSearchFormatError("a coordinate is not a number");
        return d;
    }
    return std::nullopt;
}

// The first value, in the order given, that is text with something besides spaces; it comes back
// trimmed.
std::optional<QString> _firstTextValue(std::initializer_list<QJsonValue> values) {
    for (const QJsonValue &v : values)
        if (v.isString() && !v.toString().trimmed().isEmpty())
            return v.toString().trimmed();
    return std::nullopt;
}

std::optional<LatLng> _coordinatesFromProperties(const QJsonObject &properties) {
    const QJsonValue coordinatesValue = properties.value(QLatin1String("coordinates"));
    if (!coordinatesValue.isObject())
        return std::nullopt;
    const QJsonObject c = coordinatesValue.toObject();
    // The first key present with a non-null value; when none is, the empty value is neither number
    // nor text, so _toDouble gives none.
    const auto pick = [&](std::initializer_list<const char *> keys) -> QJsonValue {
        for (const char *key : keys)
            if (c.contains(QLatin1String(key)) && !c.value(QLatin1String(key)).isNull())
                return c.value(QLatin1String(key));
        return QJsonValue();
    };
    // Both halves are needed; {"lat": "48.85", "lon": 2.35} gives 48.85, 2.35, the text read as a
    // number.
    const std::optional<double> latitude = _toDouble(pick({"latitude", "lat"}));
    const std::optional<double> longitude = _toDouble(pick({"longitude", "lng", "lon"}));
    if (!latitude || !longitude)
        return std::nullopt;
    return LatLng{*latitude, *longitude};
}

std::optional<LatLng> _coordinatesFromGeometry(const QJsonValue &geometry) {
    if (!geometry.isObject())
        return std::nullopt;
    const QJsonValue coordinates = geometry.toObject().value(QLatin1String("coordinates"));
    if (!coordinates.isArray() || coordinates.toArray().size() < 2)
        return std::nullopt;
    // GeoJSON positions put longitude first, so index 0 is the longitude and index 1 the latitude.
    const std::optional<double> longitude = _toDouble(coordinates.toArray().at(0));
    const std::optional<double> latitude = _toDouble(coordinates.toArray().at(1));
    if (!latitude || !longitude)
        return std::nullopt;
    return LatLng{*latitude, *longitude};
}

// The shortest text that reads back as the same double, so -74.006 is sent as "-74.006" with no
// padding digits.
QString shortest(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<AddressSearchResult> AddressSearchResult::fromMapboxFeature(const QJsonValue &feature) {
    if (!feature.isObject())
        return std::nullopt;
    const QJsonObject f = feature.toObject();
    const QJsonObject properties = f.value(QLatin1String("properties")).isObject()
                                       ? f.value(QLatin1String("properties")).toObject()
                                       : QJsonObject();
    // Coordinates in the properties win; the geometry is read only when they give no position.
    std::optional<LatLng> location = _coordinatesFromProperties(properties);
    if (!location)
        location = _coordinatesFromGeometry(f.value(QLatin1String("geometry")));
    if (!location)
        return std::nullopt;
    AddressSearchResult r;
    r.location = *location;
    // A feature with no usable name still becomes a result, under the fixed "Address result".
    r.name = _firstTextValue({properties.value(QLatin1String("name_preferred")),
                              properties.value(QLatin1String("name")),
                              properties.value(QLatin1String("full_address"))})
                 .value_or(QStringLiteral("Address result"));
    r.subtitle = _firstTextValue({properties.value(QLatin1String("full_address")),
                                  properties.value(QLatin1String("place_formatted"))});
    // A feature with only full_address gets it as its name, and the equal subtitle is dropped so
    // it is not shown twice.
    if (r.subtitle == r.name)
        r.subtitle.reset();
    return r;
}

GroupInspectorIrlProposalPickerState::GroupInspectorIrlProposalPickerState(QObject *parent)
    : QObject(parent)
    , m_map(new MapboxIrlMapState(this)) {
    // Gives the map the default centre and startZoom before any setter runs.
    pushMap();
}

AppTree *GroupInspectorIrlProposalPickerState::tree() const {
    return m_tree;
}

void GroupInspectorIrlProposalPickerState::setTree(AppTree *tree) {
    if (tree == m_tree)
        return;
    m_tree = tree;
    // A null tree keeps the map's earlier source.
    if (m_tree)
        m_map->setSource(m_tree->services()->settings());
    emit treeChanged();
}

void GroupInspectorIrlProposalPickerState::setCurrentLocation(const QVariant &value) {
    const std::optional<LatLng> next = latLngFromVariant(value);
    if (next == m_currentLocation)
        return;
    m_currentLocation = next;
    pushMap();
    emit inputsChanged();
}

void GroupInspectorIrlProposalPickerState::setDestination(const QVariant &value) {
    const std::optional<LatLng> next = latLngFromVariant(value);
    if (next == m_destination)
        return;
    m_destination = next;
    pushMap();
    emit inputsChanged();
}

void GroupInspectorIrlProposalPickerState::setMapCenter(const QVariant &value) {
    const std::optional<LatLng> next = latLngFromVariant(value);
    // Unlike location and destination, where null clears the value, a null or unreadable centre is
    // ignored and the old one kept.
    if (!next || *next == m_mapCenter)
        return;
    m_mapCenter = *next;
    pushMap();
    emit inputsChanged();
}

void GroupInspectorIrlProposalPickerState::pushMap() {
    MapboxIrlMapInputs in;
    in.center = m_mapCenter;
    in.zoom = m_zoom;
    in.cameraMode = IrlMapCameraMode::setRange;
    in.destination = m_destination;
    in.viewerMarkerLocation = m_currentLocation;
    in.viewerSharing = false;
    m_map->setInputs(in);
}

QVariantList GroupInspectorIrlProposalPickerState::resultList() const {
    QVariantList list;
    for (const AddressSearchResult &r : m_results)
        list.append(QVariantMap{{QStringLiteral("name"), r.name},
                                {QStringLiteral("subtitle"), r.subtitle.value_or(QString())}});
    return list;
}

QUrl GroupInspectorIrlProposalPickerState::_searchUrl(const QString &host, const QString &text,
                                                      const QString &accessToken,
                                                      const std::optional<LatLng> &currentLocation,
                                                      const LatLng &mapCenter) {
    QUrl url(host);
    QString base = url.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + QStringLiteral("/search/searchbox/v1/forward"));
    // The viewer's own position beats the map centre; the proximity key takes them as
    // "longitude,latitude".
    const LatLng near = currentLocation.value_or(mapCenter);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), QString::fromUtf8(QUrl::toPercentEncoding(text.trimmed())));
    query.addQueryItem(QStringLiteral("access_token"),
                       QString::fromUtf8(QUrl::toPercentEncoding(accessToken)));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("8"));
    query.addQueryItem(QStringLiteral("auto_complete"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("types"), QStringLiteral("poi,address"));
    query.addQueryItem(QStringLiteral("proximity"),
                       shortest(near.longitude) + u',' + shortest(near.latitude));
    url.setQuery(query);
    return url;
}

QList<AddressSearchResult> GroupInspectorIrlProposalPickerState::_parseResults(const QByteArray &body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Only a body that is not a JSON object throws; an object without a features array gives an
    // empty list, reported as "No matching place found."
    if (!document.isObject())
        throw PlaceSearchFormatError("the answer is not a JSON object");
    const QJsonValue features = document.object().value(QLatin1String("features"));
    QList<AddressSearchResult> results;
    if (!features.isArray())
        return results;
    for (const QJsonValue &feature : features.toArray())
        if (auto r = AddressSearchResult::fromMapboxFeature(feature))
            results.append(*r);
    return results;
}

void GroupInspectorIrlProposalPickerState::_handleAddressSearchChanged(const QString &text) {
    // The text is stored and announced only when it differs, but the list and the message are
    // cleared on every call.
    if (text != m_searchText) {
        m_searchText = text;
        emit searchTextChanged();
    }
    m_results.clear();
    m_statusMessage.reset();
    emit changed();
}

void GroupInspectorIrlProposalPickerState::searchAddress() {
    _searchAddress();
}

QCoro::Task<> GroupInspectorIrlProposalPickerState::_searchAddress() {
    // Blank text, a search already running or no tree: the call does nothing.
    if (m_searchText.trimmed().isEmpty() || m_searching || !m_tree)
        co_return;
    m_searching = true;
    m_statusMessage.reset();
    m_results.clear();
    emit changed();

    const AppSettings &settings = m_tree->services()->settings();
    QNetworkRequest request(_searchUrl(settings.placeSearchUrl, m_searchText, settings.placeSearchToken,
                                       m_currentLocation, m_mapCenter));
    request.setTransferTimeout(requestTimeoutMs);
    // Taken before the wait so that isMounted can tell afterwards whether the picker still exists.
    const Context context(this);
    const QPointer<QNetworkReply> reply = m_network.get(request);
    co_await reply.data();
    // The picker went away meanwhile (its network manager took the answer with it).
    if (!isMounted(context) || !reply)
        co_return;
    std::optional<QList<AddressSearchResult>> results;
    {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a 2xx answer without a network error is parsed; any other leaves results
        // empty-handed, which becomes the failure message.
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
            try {
                results = _parseResults(reply->readAll());
            } catch (const PlaceSearchFormatError &) {
            }
        }
    }
    // Freed through the event loop, after the body has already been read.
    reply->deleteLater();
    if (results) {
        m_results = *results;
        m_statusMessage = m_results.isEmpty()
                              ? std::optional<QString>(QStringLiteral("No matching place found."))
                              : std::nullopt;
    } else {
        m_statusMessage = QStringLiteral("Place search failed.");
    }
    m_searching = false;
    emit changed();
}

void GroupInspectorIrlProposalPickerState::_clearAddressSearch() {
    m_searchText.clear();
    emit searchTextChanged();
    m_results.clear();
    m_statusMessage.reset();
    emit changed();
}

void GroupInspectorIrlProposalPickerState::_selectAddressResult(int index) {
    if (index < 0 || index >= m_results.size())
        return;
    // A copy, because the list it comes from is cleared below.
    const AddressSearchResult result = m_results[index];
    m_searchText = result.name;
    emit searchTextChanged();
    emit resultChosen();
    m_results.clear();
    m_statusMessage.reset();
    // The map zooms in on the chosen place, but m_destination is not set here; the place leaves
    // only through destinationSelected.
    m_zoom = chosenZoom;
    emit changed();
    pushMap();
    emit destinationSelected(result.location.latitude, result.location.longitude);
    emit centerChanged(result.location.latitude, result.location.longitude);
}

// Changes no state; the page decides what to do with the tapped position.
void GroupInspectorIrlProposalPickerState::dropPin(double latitude, double longitude) {
    emit destinationSelected(latitude, longitude);
}

void GroupInspectorIrlProposalPickerState::cameraSettled(double latitude, double longitude, double zoom) {
    // The camera is already there: the map's inputs follow without asking it to move.
    m_zoom = zoom;
    // No pushMap here: the stored centre and zoom reach the map's inputs with the next push, such
    // as when a destination is set.
    m_mapCenter = LatLng{latitude, longitude};
    emit changed();
    emit centerChanged(latitude, longitude);
}

} // namespace zelvora
