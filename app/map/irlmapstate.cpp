/*
 * Holds the map component's state for QML, and the group page's action map that feeds it.
 * MapboxIrlMapState::setInputs runs the redraw rules against the previous inputs. It turns their
 * flags into a camera request, a live-position value and marker lists, each with its own signal;
 * the camera and the markers also get revision counters. GroupInspectorIrlActionMapState keeps the
 * last build, the camera-mode toggle and the focus target. Every change goes through push, which
 * assembles fresh MapboxIrlMapInputs for the owned map state.
 */
#include "map/irlmapstate.h"

#include "core/appsettings.h"

namespace zelvora {

const QString MapboxIrlMapState::defaultStyleUrl = QStringLiteral("mapbox://styles/mapbox/standard");

// An absent position becomes an empty QVariant.
QVariant latLngVariant(const std::optional<LatLng> &position) {
    if (!position)
        return {};
    return QVariantMap{{QStringLiteral("latitude"), position->latitude},
                       {QStringLiteral("longitude"), position->longitude}};
}

// Both keys must be present and convert to numbers: {latitude: "abc", longitude: 2} gives none.
std::optional<LatLng> latLngFromVariant(const QVariant &value) {
    const QVariantMap map = value.toMap();
    if (!map.contains(QStringLiteral("latitude")) || !map.contains(QStringLiteral("longitude")))
        return std::nullopt;
    bool latOk = false, lonOk = false;
    const double latitude = map.value(QStringLiteral("latitude")).toDouble(&latOk);
    const double longitude = map.value(QStringLiteral("longitude")).toDouble(&lonOk);
    if (!latOk || !lonOk)
        return std::nullopt;
    return LatLng{latitude, longitude};
}

MapboxIrlMapState::MapboxIrlMapState(QObject *parent)
    : QObject(parent) {}

void MapboxIrlMapState::setSource(const AppSettings &settings) {
    m_serviceUrl = settings.mapTilesUrl;
    // The access token is taken from placeSearchToken.
    m_accessToken = settings.placeSearchToken;
    m_attribution = settings.mapAttribution;
    emit sourceChanged();
}

void MapboxIrlMapState::setInputs(const MapboxIrlMapInputs &next) {
    // Redraw must compare against m_inputs before it is replaced. On the first call m_inputs is
    // empty, so everything is drawn.
    const IrlMapRedraw r = MapboxIrlMap::redraw(m_inputs, next);
    m_inputs = next;
    if (r.refit || r.focus) {
        IrlMapCameraRequest request;
        request.valid = true;
        request.refit = r.refit;
        request.focus = r.focus;
        if (r.refit) {
            // The mode is a bare name, without the prefix that irlMapCameraModeText adds.
            request.mode = next.cameraMode == IrlMapCameraMode::setRange ? QStringLiteral("setRange")
                                                                         : QStringLiteral("includeEveryone");
            request.latitude = next.center.latitude;
            request.longitude = next.center.longitude;
            request.zoom = next.zoom;
            // Points are gathered only for a refit, in this order: destination, participants,
            // viewer. The static viewer marker is not among them.
            if (next.destination)
                request.points.append(latLngVariant(next.destination));
            for (const IrlMapParticipantMarker &m : next.participants)
                request.points.append(latLngVariant(m.location));
            if (next.viewerLocation)
                request.points.append(latLngVariant(next.viewerLocation));
        }
        if (r.focus) {
            request.focusLatitude = next.focusTarget->latitude;
            request.focusLongitude = next.focusTarget->longitude;
        }
        m_cameraRequest = request;
        // The revision rises even when the request equals the last one, so each request is
        // distinguishable.
        ++m_cameraRevision;
        emit cameraRequested();
    }
    // Carries the viewer's position only while viewerSharing is set; otherwise it is empty.
    const QVariant live = next.viewerSharing ? latLngVariant(next.viewerLocation) : QVariant();
    // Also emits when the position changes while sharing stays the same, a case that
    // viewerSharingChanged does not cover.
    if (r.viewerSharingChanged || live != m_viewerLive) {
        m_viewerLive = live;
        emit viewerLiveChanged();
    }
    if (r.redrawMarkers) {
        // Markers are replaced wholesale; the destination and the viewer marker are refreshed with
        // them under the same signal and revision.
        m_markers.clear();
        for (const IrlMapParticipantMarker &m : next.participants)
            m_markers.append(QVariantMap{{QStringLiteral("id"), m.id},
                                         {QStringLiteral("latitude"), m.location.latitude},
                                         {QStringLiteral("longitude"), m.location.longitude},
                                         {QStringLiteral("pictureUrl"), m.pictureUrl.value_or(QString())},
                                         {QStringLiteral("seed"), m.seed},
                                         {QStringLiteral("label"), m.label}});
        m_destination = latLngVariant(next.destination);
        m_viewerMarker = latLngVariant(next.viewerMarkerLocation);
        ++m_markerRevision;
        emit markersChanged();
    }
}

GroupInspectorIrlActionMapState::GroupInspectorIrlActionMapState(QObject *parent)
    : QObject(parent)
    , m_map(new MapboxIrlMapState(this)) {}

void GroupInspectorIrlActionMapState::setInputs(const IrlActionMapInputs &inputs) {
    // Rebuilds from scratch; the camera mode, its revision and the focus target carry over into
    // the push.
    m_build = GroupInspectorIrlActionMap::build(inputs);
    m_showPeople = inputs.showPeople;
    push();
    emit changed();
}

QVariantList GroupInspectorIrlActionMapState::people() const {
    QVariantList list;
    for (const MapPerson &p : m_build.people) {
        // hasLocation and the tooltip both follow whether the person has a position, the same test
        // focusPerson applies.
        list.append(QVariantMap{
            {QStringLiteral("pictureUrl"), p.pictureUrl.value_or(QString())},
            {QStringLiteral("seed"), p.seed},
            {QStringLiteral("label"), p.label},
            {QStringLiteral("hasLocation"), p.location.has_value()},
            {QStringLiteral("tooltip"), p.location
                                            ? QStringLiteral("Show ") + p.label + QStringLiteral(" on map")
                                            : p.label + QStringLiteral(" location off")},
        });
    }
    return list;
}

void GroupInspectorIrlActionMapState::setCameraMode(int mode) {
    // Any value other than includeEveryone falls back to setRange. The revision rises on every
    // tap, so tapping the active mode still refits.
    m_cameraMode = mode == int(IrlMapCameraMode::includeEveryone) ? IrlMapCameraMode::includeEveryone
                                                                  : IrlMapCameraMode::setRange;
    ++m_modeRevision;
    push();
    emit changed();
}

void GroupInspectorIrlActionMapState::focusPerson(int index) {
    // Out-of-range indices and people without a position are ignored.
    if (index < 0 || index >= m_build.people.size() || !m_build.people[index].location)
        return;
    m_focusTarget = m_build.people[index].location;
    // The new revision is what makes redraw report focus. changed is not emitted, since neither
    // the overlay nor the mode changed.
    ++m_focusRevision;
    push();
}

void GroupInspectorIrlActionMapState::push() {
    // markerSize keeps its default. The focus target and revision are resent on every push, so
    // redraw sees no new focus unless focusPerson raised the revision.
    MapboxIrlMapInputs in;
    in.center = m_build.center;
    in.zoom = m_build.zoom;
    in.cameraMode = m_cameraMode;
    in.cameraModeRevision = m_modeRevision;
    in.destination = m_build.destination;
    in.participants = m_build.participants;
    in.viewerLocation = m_build.viewerLocation;
    in.viewerMarkerLocation = m_build.viewerMarkerLocation;
    in.viewerSharing = m_build.viewerSharing;
    in.focusTarget = m_focusTarget;
    in.focusRevision = m_focusRevision;
    m_map->setInputs(in);
}

} // namespace zelvora
