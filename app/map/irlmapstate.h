#pragma once
// The map component's state (inputs in, camera requests and markers out, by the redraw rules),
// and the action map over it: the group and the hop made into map inputs, the camera-mode toggle
// and the people overlay.

#include "map/irlmap.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

struct AppSettings;

/// What the map's camera must do next: refit to the mode's frame, focus a person, or both.
class IrlMapCameraRequest {
    Q_GADGET
    QML_VALUE_TYPE(irlMapCameraRequest)
    /// False until the first request.
    Q_PROPERTY(bool valid MEMBER valid)
    Q_PROPERTY(bool refit MEMBER refit)
    Q_PROPERTY(bool focus MEMBER focus)
    /// How to refit: "setRange" (the centre and zoom) or "includeEveryone" (the points).
    Q_PROPERTY(QString mode MEMBER mode)
    Q_PROPERTY(double latitude MEMBER latitude)
    Q_PROPERTY(double longitude MEMBER longitude)
    Q_PROPERTY(double zoom MEMBER zoom)
    /// The places to include ({latitude, longitude} each): destination, people, viewer.
    Q_PROPERTY(QVariantList points MEMBER points)
    Q_PROPERTY(double focusLatitude MEMBER focusLatitude)
    Q_PROPERTY(double focusLongitude MEMBER focusLongitude)
public:
    bool valid = false;
    bool refit = false;
    bool focus = false;
    QString mode;
    double latitude = 0;
    double longitude = 0;
    double zoom = 0;
    QVariantList points;
    double focusLatitude = 0;
    double focusLongitude = 0;
    bool operator==(const IrlMapCameraRequest &) const = default;
};

/// The fixed texts of the MapboxIrlMap view.
class IrlMapTexts {
    Q_GADGET
    QML_VALUE_TYPE(irlMapTexts)
    Q_PROPERTY(QString unavailableTitle MEMBER unavailableTitle CONSTANT)
    Q_PROPERTY(QString unavailableMessage MEMBER unavailableMessage CONSTANT)
public:
    QString unavailableTitle = QStringLiteral("Map unavailable on this platform");
    QString unavailableMessage =
        QStringLiteral("The IRL map currently requires the mobile app on iPhone or Android.");
};

class MapboxIrlMapState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::IrlMapTexts texts READ texts CONSTANT)
    QML_UNCREATABLE("Owned by a map's state")
    Q_PROPERTY(QString serviceUrl READ serviceUrl NOTIFY sourceChanged)
    Q_PROPERTY(QString styleUrl READ styleUrl NOTIFY sourceChanged)
    Q_PROPERTY(QString accessToken READ accessToken NOTIFY sourceChanged)
    Q_PROPERTY(QString attribution READ attribution NOTIFY sourceChanged)
    /// What the camera must do next; `cameraRevision` counts the requests.
    Q_PROPERTY(zelvora::IrlMapCameraRequest cameraRequest READ cameraRequest NOTIFY cameraRequested)
    Q_PROPERTY(int cameraRevision READ cameraRevision NOTIFY cameraRequested)
    /// The drawn markers ({id, latitude, longitude, pictureUrl, seed, label}); replaced only when
    /// the redraw rules say so.
    Q_PROPERTY(QVariantList markers READ markers NOTIFY markersChanged)
    Q_PROPERTY(QVariant destination READ destination NOTIFY markersChanged)
    Q_PROPERTY(QVariant viewerMarker READ viewerMarker NOTIFY markersChanged)
    Q_PROPERTY(int markerRevision READ markerRevision NOTIFY markersChanged)
    /// The viewer's live-position indicator ({latitude, longitude}) while the viewer shares.
    Q_PROPERTY(QVariant viewerLive READ viewerLive NOTIFY viewerLiveChanged)
    Q_PROPERTY(int markerSize READ markerSize CONSTANT)
public:
    static IrlMapTexts texts() { return {}; }
    static const QString defaultStyleUrl;

    explicit MapboxIrlMapState(QObject *parent = nullptr);

    void setSource(const AppSettings &settings);
    void setInputs(const MapboxIrlMapInputs &inputs);
    const std::optional<MapboxIrlMapInputs> &inputs() const { return m_inputs; }

    QString serviceUrl() const { return m_serviceUrl; }
    QString styleUrl() const { return defaultStyleUrl; }
    QString accessToken() const { return m_accessToken; }
    QString attribution() const { return m_attribution; }
    IrlMapCameraRequest cameraRequest() const { return m_cameraRequest; }
    int cameraRevision() const { return m_cameraRevision; }
    QVariantList markers() const { return m_markers; }
    QVariant destination() const { return m_destination; }
    QVariant viewerMarker() const { return m_viewerMarker; }
    int markerRevision() const { return m_markerRevision; }
    QVariant viewerLive() const { return m_viewerLive; }
    int markerSize() const { return 28; }

signals:
    void sourceChanged();
    void cameraRequested();
    void markersChanged();
    void viewerLiveChanged();

private:
    std::optional<MapboxIrlMapInputs> m_inputs;
    QString m_serviceUrl;
    QString m_accessToken;
    QString m_attribution;
    IrlMapCameraRequest m_cameraRequest;
    int m_cameraRevision = 0;
    QVariantList m_markers;
    QVariant m_destination;
    QVariant m_viewerMarker;
    int m_markerRevision = 0;
    QVariant m_viewerLive;
};

/// {latitude, longitude} for QML; null for none.
QVariant latLngVariant(const std::optional<LatLng> &position);
/// A {latitude, longitude} map back; none for anything else.
std::optional<LatLng> latLngFromVariant(const QVariant &value);

class GroupInspectorIrlActionMapState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the group page's state")
    Q_PROPERTY(zelvora::MapboxIrlMapState *mapState READ mapState CONSTANT)
    Q_PROPERTY(bool showPeople READ showPeople NOTIFY changed)
    Q_PROPERTY(int cameraMode READ cameraMode NOTIFY changed)
    /// The overlay: {pictureUrl, seed, label, hasLocation, tooltip}.
    Q_PROPERTY(QVariantList people READ people NOTIFY changed)
public:
    explicit GroupInspectorIrlActionMapState(QObject *parent = nullptr);

    MapboxIrlMapState *mapState() const { return m_map; }
    void setInputs(const IrlActionMapInputs &inputs);
    const IrlActionMapBuild &currentBuild() const { return m_build; }

    bool showPeople() const { return m_showPeople; }
    int cameraMode() const { return int(m_cameraMode); }
    QVariantList people() const;

    /// A tap on a camera-mode button (also on the active one).
    Q_INVOKABLE void setCameraMode(int mode);
    /// A tap on a person of the overlay: the camera goes to them when their position is known.
    Q_INVOKABLE void focusPerson(int index);

signals:
    void changed();

private:
    void push();

    MapboxIrlMapState *m_map;
    IrlActionMapBuild m_build;
    bool m_showPeople = false;
    IrlMapCameraMode m_cameraMode = IrlMapCameraMode::setRange;
    int m_modeRevision = 0;
    std::optional<LatLng> m_focusTarget;
    int m_focusRevision = 0;
};

} // namespace zelvora
