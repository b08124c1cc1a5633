/*
 * Turns a group, its hop and the viewer's position into what the IRL map shows, and decides which
 * parts of the map must change when those inputs change. GroupInspectorIrlActionMap::build depends
 * only on its inputs: it picks the viewer's membership, the destination, the members sharing a
 * stored position, the people overlay and a starting camera. MapboxIrlMap::redraw compares two
 * successive MapboxIrlMapInputs and reports four flags: refit the camera, focus a person, update
 * the viewer's sharing indicator, or rebuild the markers. Coordinates are compared within
 * sameTolerance, so smaller jitter changes nothing.
 */
#include "map/irlmap.h"

#include <cmath>

namespace zelvora {

namespace {

// Only a pair of coordinates counts; a member with just one of the two set has no position.
std::optional<LatLng> storedLocation(const GroupUser &u) {
    if (u.locationLatitude && u.locationLongitude)
        return LatLng{*u.locationLatitude, *u.locationLongitude};
    return std::nullopt;
}

// An unset flag counts as not sharing.
bool shares(const GroupUser &u) {
    return u.isLocationSharingEnabled.value_or(false);
}

// The linked user's uid is preferred; without a user, or with an empty uid, the display label is
// the seed.
QString seedOf(const GroupUser &u, const QString &label) {
    if (u.user && !u.user->uid.isEmpty())
        return u.user->uid;
    return label;
}

std::optional<QString> pictureOf(const GroupUser &u) {
    return u.user ? u.user->picture : std::nullopt;
}

} // namespace

QString irlMapCameraModeText(IrlMapCameraMode mode) {
    return mode == IrlMapCameraMode::setRange ? QStringLiteral("IrlMapCameraMode.setRange")
                                              : QStringLiteral("IrlMapCameraMode.includeEveryone");
}

QString irlMapCameraModeLabel(IrlMapCameraMode mode) {
    return mode == IrlMapCameraMode::setRange ? QStringLiteral("Set range")
                                              : QStringLiteral("Include everyone");
}

// Two absent values are equal, and one absent with one present are not. Otherwise each axis may
// differ by up to sameTolerance: 40.712800 against 40.712805 differs by 0.000005 and counts as the
// same.
bool MapboxIrlMap::_sameLatLng(const std::optional<LatLng> &a, const std::optional<LatLng> &b) {
    if (!a || !b)
        return !a && !b;
    return std::abs(a->latitude - b->latitude) <= sameTolerance &&
           std::abs(a->longitude - b->longitude) <= sameTolerance;
}

// Order matters, so the same markers in a different order count as moved, as does a changed id at
// the same index.
bool MapboxIrlMap::_sameParticipantMarkerLocations(const QList<IrlMapParticipantMarker> &a,
                                                   const QList<IrlMapParticipantMarker> &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || !_sameLatLng(a[i].location, b[i].location))
            return false;
    return true;
}

// Joins everything that changes a marker's look with '|'. Id 7 with no picture, seed "abc" and
// label "Ana" gives "7||abc|Ana". The picture is trimmed, so surrounding whitespace alone does not
// restyle.
QString MapboxIrlMap::_participantVisualKey(const IrlMapParticipantMarker &m) {
    return QString::number(m.id) + u'|' + m.pictureUrl.value_or(QString()).trimmed() + u'|' + m.seed + u'|' +
           m.label;
}

QStringList MapboxIrlMap::_participantVisualKeys(const QList<IrlMapParticipantMarker> &list) {
    QStringList keys;
    for (const IrlMapParticipantMarker &m : list)
        keys.append(_participantVisualKey(m));
    return keys;
}

bool MapboxIrlMap::_sameStringList(const QStringList &a, const QStringList &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

IrlMapRedraw MapboxIrlMap::redraw(const std::optional<MapboxIrlMapInputs> &previous,
                                  const MapboxIrlMapInputs &next) {
    if (!previous)
        return {true, next.focusTarget.has_value() && next.focusRevision != 0, true, true};
    const MapboxIrlMapInputs &old = *previous;
    const bool moved = !_sameParticipantMarkerLocations(old.participants, next.participants);
    const bool restyled =
        !_sameStringList(_participantVisualKeys(old.participants), _participantVisualKeys(next.participants));
    // Every camera input counts, cameraModeRevision included, so tapping the already active mode
    // still refits. Both viewer positions count as well.
    bool refit = old.cameraMode != next.cameraMode || old.cameraModeRevision != next.cameraModeRevision ||
                 !_sameLatLng(old.center, next.center) || old.zoom != next.zoom ||
                 !_sameLatLng(old.destination, next.destination) ||
                 !_sameLatLng(old.viewerMarkerLocation, next.viewerMarkerLocation) ||
                 !_sameLatLng(old.viewerLocation, next.viewerLocation);
    // Moved participants refit even when the camera inputs are unchanged.
    if (!refit)
        refit = moved;
    IrlMapRedraw r;
    r.refit = refit;
    // Focus fires once per new revision; a later change that keeps the revision does not refocus.
    r.focus = old.focusRevision != next.focusRevision && next.focusTarget.has_value();
    r.viewerSharingChanged = old.viewerSharing != next.viewerSharing;
    // Markers depend on the destination, the viewer's static marker and the participants'
    // positions and looks. Changes to the camera or to viewerLocation alone leave them untouched.
    r.redrawMarkers =
        !(_sameLatLng(old.destination, next.destination) &&
          _sameLatLng(old.viewerMarkerLocation, next.viewerMarkerLocation) && !moved && !restyled);
    return r;
}

IrlActionMapBuild GroupInspectorIrlActionMap::build(const IrlActionMapInputs &in) {
    IrlActionMapBuild b;
    const auto name = [&](const GroupUser &u) {
        // Without a displayName callback, the member's groupName is the label, or an empty string
        // when that is unset.
        return in.displayName ? in.displayName(u) : u.groupName.value_or(QString());
    };
    const QList<GroupUser> users = in.group.groupUsers.value_or(QList<GroupUser>());
    // 1. The viewer's membership.
    const GroupUser *viewer = nullptr;
    // The loop does not stop at a match, so with duplicate ids the last member wins. viewer points
    // into the local users copy and is valid only during this call.
    if (in.viewerGroupUserId)
        for (const GroupUser &u : users)
            if (u.id == in.viewerGroupUserId)
                viewer = &u;
    // 2. The destination.
    if (in.hop && in.hop->destinationLatitude && in.hop->destinationLongitude)
        b.destination = LatLng{*in.hop->destinationLatitude, *in.hop->destinationLongitude};
    // 3.–4. The sharers and the viewer's stored position.
    QList<const GroupUser *> sharers;
    if (in.showPeople)
        for (const GroupUser &u : users)
            if (shares(u) && storedLocation(u))
                sharers.append(&u);
    std::optional<LatLng> stored;
    if (in.showPeople && viewer && shares(*viewer))
        stored = storedLocation(*viewer);
    // 5.–6.
    const std::optional<LatLng> viewerLocation = in.currentLocation ? in.currentLocation : stored;
    // Needs all four: people shown, a known viewer, sharing on, and a live position.
    b.liveSharing = in.showPeople && viewer && shares(*viewer) && in.currentLocation;
    // 7. The people overlay.
    if (in.showPeople) {
        for (const GroupUser &u : users) {
            MapPerson person;
            person.label = name(u);
            person.pictureUrl = pictureOf(u);
            person.seed = seedOf(u, person.label);
            // The viewer is placed at viewerLocation even without sharing, since that can come
            // from the device alone. Others get a position only while sharing.
            if (viewer && u.id == viewer->id && viewerLocation)
                person.location = viewerLocation;
            else if (shares(u))
                person.location = storedLocation(u);
            b.people.append(person);
        }
    }
    // 8. The others who share.
    for (const GroupUser *u : sharers) {
        // The viewer is drawn through the viewer fields, not as a participant.
        if (viewer && u->id == viewer->id)
            continue;
        IrlMapParticipantMarker m;
        // Members without an id fall back to userId.
        m.id = u->id.value_or(u->userId);
        // Every sharer was picked for having a stored position, so this always holds a value.
        m.location = *storedLocation(*u);
        m.pictureUrl = pictureOf(*u);
        m.label = name(*u);
        m.seed = seedOf(*u, m.label);
        b.participants.append(m);
    }
    // 9.–10. The camera.
    if (b.destination)
        b.center = *b.destination;
    else if (in.showPeople && viewerLocation)
        b.center = *viewerLocation;
    else if (in.showPeople && !sharers.isEmpty())
        b.center = *storedLocation(*sharers.first());
    else
        b.center = in.defaultCenter;
    // The centre falls back in this order: destination, viewer, first sharer, defaultCenter. A
    // destination zooms closer, 15.6 against 14.6.
    b.zoom = b.destination ? 15.6 : 14.6;
    // 11.
    if (in.showPeople) {
        b.viewerLocation = viewerLocation;
        // The static marker is withheld while live sharing; MapboxIrlMapState then shows the
        // viewer through viewerLive.
        if (viewerLocation && !b.liveSharing)
            b.viewerMarkerLocation = viewerLocation;
        b.viewerSharing = viewer && shares(*viewer);
    }
    return b;
}

} // namespace zelvora
