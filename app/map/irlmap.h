#pragma once
// The IRL map's inputs and rules: what the group and the hop put on the map (destination,
// members sharing their position, the viewer, the people overlay), and when the map reframes its
// camera or redraws its markers as those inputs change.

#include "core/latlng.h"
#include "records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zelvora {

namespace IrlMapCameraModeNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(IrlMapCameraMode)
enum class IrlMapCameraMode { setRange, includeEveryone };
Q_ENUM_NS(IrlMapCameraMode)
} // namespace IrlMapCameraModeNs
using IrlMapCameraMode = IrlMapCameraModeNs::IrlMapCameraMode;

/// "IrlMapCameraMode.setRange" and so on.
QString irlMapCameraModeText(IrlMapCameraMode mode);
/// "Set range" / "Include everyone".
QString irlMapCameraModeLabel(IrlMapCameraMode mode);

/// A member drawn on the map.
struct IrlMapParticipantMarker {
    qint64 id = 0;
    LatLng location;
    std::optional<QString> pictureUrl;
    QString seed;
    QString label;
    bool operator==(const IrlMapParticipantMarker &) const = default;
};

/// An entry of the people overlay.
struct MapPerson {
    std::optional<QString> pictureUrl;
    QString seed;
    QString label;
    std::optional<LatLng> location;
    bool operator==(const MapPerson &) const = default;
};

/// What the map component is given.
struct MapboxIrlMapInputs {
    LatLng center;
    double zoom = 14.4;
    int markerSize = 28;
    IrlMapCameraMode cameraMode = IrlMapCameraMode::setRange;
    int cameraModeRevision = 0;
    std::optional<LatLng> destination;
    QList<IrlMapParticipantMarker> participants;
    std::optional<LatLng> viewerLocation;
    std::optional<LatLng> viewerMarkerLocation;
    bool viewerSharing = false;
    std::optional<LatLng> focusTarget;
    int focusRevision = 0;
};

/// What a change of inputs makes the map do.
struct IrlMapRedraw {
    bool refit = false;
    bool focus = false;
    bool viewerSharingChanged = false;
    bool redrawMarkers = false;
    bool operator==(const IrlMapRedraw &) const = default;
};

class MapboxIrlMap {
public:
    static constexpr double sameTolerance = 0.00001;
    /// The redraw rules; with no previous inputs (the first frame) everything is drawn.
    static IrlMapRedraw redraw(const std::optional<MapboxIrlMapInputs> &previous,
                               const MapboxIrlMapInputs &next);

private:
    static bool _sameLatLng(const std::optional<LatLng> &a, const std::optional<LatLng> &b);
    static bool _sameParticipantMarkerLocations(const QList<IrlMapParticipantMarker> &a,
                                                const QList<IrlMapParticipantMarker> &b);
    static QString _participantVisualKey(const IrlMapParticipantMarker &m);
    static QStringList _participantVisualKeys(const QList<IrlMapParticipantMarker> &list);
    static bool _sameStringList(const QStringList &a, const QStringList &b);
};

/// What the group and the hop give the map.
struct IrlActionMapInputs {
    Group group;
    std::optional<HopSession> hop;
    std::optional<LatLng> currentLocation;
    std::optional<qint64> viewerGroupUserId;
    LatLng defaultCenter{40.7128, -74.006};
    bool showPeople = false;
    /// The group page's display name of a member.
    std::function<QString(const GroupUser &)> displayName;
};

struct IrlActionMapBuild {
    std::optional<LatLng> destination;
    QList<IrlMapParticipantMarker> participants;
    std::optional<LatLng> viewerLocation;
    std::optional<LatLng> viewerMarkerLocation;
    bool viewerSharing = false;
    bool liveSharing = false;
    QList<MapPerson> people;
    LatLng center;
    double zoom = 14.6;
};

class GroupInspectorIrlActionMap {
public:
    static IrlActionMapBuild build(const IrlActionMapInputs &in);
};

} // namespace zelvora
