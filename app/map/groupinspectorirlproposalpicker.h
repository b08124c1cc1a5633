#pragma once
// The IRL proposal's place picker: a place search over the map service's forward search, its
// result list, and the map on which the destination pin is dropped. The picker keeps no pin of
// its own: it reports a chosen place and a new map centre to the group page.

#include "map/irlmapstate.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stdexcept>

namespace zelvora {

class AppTree;

/// One place of a search's answer.
struct AddressSearchResult {
    QString name;
    std::optional<QString> subtitle;
    LatLng location;
    bool operator==(const AddressSearchResult &) const = default;

    /// The place a feature of the answer describes; none when it has no usable position. Throws
    /// PlaceSearchFormatError when a coordinate is text that is not a number.
    static std::optional<AddressSearchResult> fromMapboxFeature(const QJsonValue &feature);
};

/// A search answer that cannot be read: the search failed.
struct PlaceSearchFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GroupInspectorIrlProposalPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::AppTree *tree READ tree WRITE setTree NOTIFY treeChanged)
    /// {latitude, longitude} or null.
    Q_PROPERTY(QVariant currentLocation READ currentLocation WRITE setCurrentLocation NOTIFY inputsChanged)
    Q_PROPERTY(QVariant destination READ destination WRITE setDestination NOTIFY inputsChanged)
    Q_PROPERTY(QVariant mapCenter READ mapCenter WRITE setMapCenter NOTIFY inputsChanged)
    Q_PROPERTY(QString searchText READ searchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    /// {name, subtitle}.
    Q_PROPERTY(QVariantList results READ resultList NOTIFY changed)
    Q_PROPERTY(double zoom READ zoom NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)
    Q_PROPERTY(bool canClear READ canClear NOTIFY changed)
    Q_PROPERTY(bool hasDestination READ hasDestination NOTIFY inputsChanged)
    Q_PROPERTY(zelvora::MapboxIrlMapState *mapState READ mapState CONSTANT)
public:
    static constexpr int requestTimeoutMs = 8000;
    static constexpr double startZoom = 14.4;
    static constexpr double chosenZoom = 17.2;

    explicit GroupInspectorIrlProposalPickerState(QObject *parent = nullptr);

    AppTree *tree() const;
    void setTree(AppTree *tree);
    QVariant currentLocation() const { return latLngVariant(m_currentLocation); }
    void setCurrentLocation(const QVariant &value);
    QVariant destination() const { return latLngVariant(m_destination); }
    void setDestination(const QVariant &value);
    QVariant mapCenter() const { return latLngVariant(m_mapCenter); }
    void setMapCenter(const QVariant &value);
    QString searchText() const { return m_searchText; }
    bool searching() const { return m_searching; }
    QString statusMessage() const { return m_statusMessage.value_or(QString()); }
    QVariantList resultList() const;
    const QList<AddressSearchResult> &results() const { return m_results; }
    double zoom() const { return m_zoom; }
    bool canSearch() const { return !m_searchText.trimmed().isEmpty() && !m_searching; }
    bool canClear() const { return !m_searchText.trimmed().isEmpty(); }
    bool hasDestination() const { return m_destination.has_value(); }
    MapboxIrlMapState *mapState() const { return m_map; }

    /// The field's text as typed (clears the list and the message; nothing is searched).
    Q_INVOKABLE void handleAddressSearchChanged(const QString &text) { _handleAddressSearchChanged(text); }
    /// The keyboard's search key and the go button.
    Q_INVOKABLE void searchAddress();
    Q_INVOKABLE void clearAddressSearch() { _clearAddressSearch(); }
    Q_INVOKABLE void selectAddressResult(int index) { _selectAddressResult(index); }
    /// A tap on the map.
    Q_INVOKABLE void dropPin(double latitude, double longitude);
    /// The user moved the map's camera there: it becomes the map's centre and zoom, so that a
    /// later pin does not throw the camera back.
    Q_INVOKABLE void cameraSettled(double latitude, double longitude, double zoom);

signals:
    void treeChanged();
    void inputsChanged();
    void searchTextChanged();
    void changed();
    /// Also asks the view to drop the field's focus.
    void resultChosen();
    void destinationSelected(double latitude, double longitude);
    void centerChanged(double latitude, double longitude);

private:
    void _handleAddressSearchChanged(const QString &text);
    void _clearAddressSearch();
    void _selectAddressResult(int index);
    friend class GroupInspectorIrlProposalPickerProbe;

    /// The search's address (host from the settings), its query keys in the service's order.
    static QUrl _searchUrl(const QString &host, const QString &text, const QString &accessToken,
                           const std::optional<LatLng> &currentLocation, const LatLng &mapCenter);
    /// The places of an answer body; throws PlaceSearchFormatError when it is not a JSON object
    /// or a coordinate cannot be read.
    static QList<AddressSearchResult> _parseResults(const QByteArray &body);
    QCoro::Task<> _searchAddress();

    void pushMap();

    QPointer<AppTree> m_tree;
    QNetworkAccessManager m_network;
    std::optional<LatLng> m_currentLocation;
    std::optional<LatLng> m_destination;
    LatLng m_mapCenter{40.7128, -74.006};
    QString m_searchText;
    QList<AddressSearchResult> m_results;
    bool m_searching = false;
    std::optional<QString> m_statusMessage;
    double m_zoom = startZoom;
    MapboxIrlMapState *m_map;
};

} // namespace zelvora
