// The IRL map's rules: what a group and its hop put on the map (destination, sharers, the
// viewer, people, the camera), when a change of inputs reframes the camera or redraws markers,
// and the camera-mode toggle and people overlay of the action map.

#include "map/irlmap.h"
#include "map/irlmapstate.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;

namespace {

// userId is always id + 100, and the picture URL is derived from the id. A stored position is set
// only when one is given, and the uid stays empty unless passed.
GroupUser member(qint64 id, const QString &name, bool sharing, std::optional<LatLng> stored,
                 const QString &uid = {}) {
    GroupUser u;
    u.id = id;
    u.userId = 100 + id;
    u.groupName = name;
    u.isLocationSharingEnabled = sharing;
    if (stored) {
        u.locationLatitude = stored->latitude;
        u.locationLongitude = stored->longitude;
    }
    User user;
    user.uid = uid;
    user.picture = QStringLiteral("https://pics.test/%1.png").arg(id);
    u.user = user;
    return u;
}

// Builds IRL hop inputs. The pin sits at (50, 14) only when asked for, the default centre is (1,
// 2), and the viewer is group user 1 unless another id is given. The display name falls back to
// "Anonymous".
IrlActionMapInputs inputs(bool showPeople, bool withDestination, std::optional<LatLng> live,
                          QList<GroupUser> users, std::optional<qint64> viewer = 1) {
    IrlActionMapInputs in;
    in.group.groupUsers = users;
    HopSession hop;
    hop.isIrl = true;
    if (withDestination) {
        hop.destinationLatitude = 50.0;
        hop.destinationLongitude = 14.0;
    }
    in.hop = hop;
    in.currentLocation = live;
    in.viewerGroupUserId = viewer;
    in.defaultCenter = {1, 2};
    in.showPeople = showPeople;
    in.displayName = [](const GroupUser &u) { return u.groupName.value_or(QStringLiteral("Anonymous")); };
    return in;
}

// Reduces markers to their ids, keeping order, so the comparison checks both which markers appear
// and their sequence.
QList<qint64> ids(const QList<IrlMapParticipantMarker> &markers) {
    QList<qint64> out;
    for (const auto &m : markers)
        out.append(m.id);
    return out;
}

// The seed and label are fixed here, and an empty picture becomes no picture, so only the id, the
// position and the picture vary between tests.
IrlMapParticipantMarker marker(qint64 id, double lat, double lon, const QString &picture = {}) {
    return {id,
            {lat, lon},
            picture.isEmpty() ? std::nullopt : std::optional<QString>(picture),
            QStringLiteral("seed"),
            QStringLiteral("Label")};
}

} // namespace

Q_DECLARE_METATYPE(LatLng)
Q_DECLARE_METATYPE(IrlActionMapInputs)
Q_DECLARE_METATYPE(std::optional<LatLng>)
Q_DECLARE_METATYPE(MapboxIrlMapInputs)
Q_DECLARE_METATYPE(IrlMapRedraw)

class TestIrlMap : public QObject {
    Q_OBJECT
private slots:
    // The columns are the expected participant ids, where the viewer's own plain marker goes,
    // whether the viewer counts as sharing, the camera centre and zoom, and how many people rows
    // carry a position.
    void whatTheGroupPutsOnTheMap_data() {
        QTest::addColumn<IrlActionMapInputs>("in");
        QTest::addColumn<QList<qint64>>("participants");
        QTest::addColumn<std::optional<LatLng>>("viewerMarker");
        QTest::addColumn<bool>("viewerSharing");
        QTest::addColumn<LatLng>("center");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("peopleWithLocation");

        const LatLng live{50.01, 14.01};
        const LatLng stored{50.02, 14.02};
        // Member 1 is the viewer. Member 2 shares with a position, member 3 has a position but is
        // not sharing, and member 4 shares without a position. So among the others only member 2
        // ever becomes a participant, and member 3's position is never counted.
        const auto others = [&](bool viewerShares, std::optional<LatLng> viewerStored) {
            return QList<GroupUser>{
                member(1, "Me", viewerShares, viewerStored), member(2, "Sharer", true, LatLng{50.1, 14.1}),
                member(3, "Hidden", false, LatLng{50.2, 14.2}), member(4, "NoFix", true, std::nullopt)};
        };
        // The viewer shares and the live position is known: only the live indicator, no marker.
        QTest::newRow("live sharing viewer")
            << inputs(true, true, live, others(true, stored)) << QList<qint64>{2} << std::optional<LatLng>()
            << true << LatLng{50.0, 14.0} << 15.6 << 2;
        // A live position but sharing off: a plain marker at the live position.
        QTest::newRow("live, not sharing")
            << inputs(true, true, live, others(false, std::nullopt)) << QList<qint64>{2}
            << std::optional<LatLng>(live) << false << LatLng{50.0, 14.0} << 15.6 << 2;
        // No live position: the stored one, drawn as a plain marker.
        QTest::newRow("stored only") << inputs(true, false, std::nullopt, others(true, stored))
                                     << QList<qint64>{2} << std::optional<LatLng>(stored) << true << stored
                                     << 14.6 << 2;
        // No destination, no viewer position: the first sharer frames the map.
        QTest::newRow("first sharer")
            << inputs(true, false, std::nullopt, others(false, std::nullopt)) << QList<qint64>{2}
            << std::optional<LatLng>() << false << LatLng{50.1, 14.1} << 14.6 << 1;
        // With only the viewer, not sharing and with no position, the map falls back to the
        // default centre (1, 2). The zoom is 14.6, as in every row without a pin; rows with a pin
        // use 15.6 and centre on it.
        QTest::newRow("nobody anywhere")
            << inputs(true, false, std::nullopt, {member(1, "Me", false, std::nullopt)}) << QList<qint64>{}
            << std::optional<LatLng>() << false << LatLng{1, 2} << 14.6 << 0;
        // Only the destination matters: no people, default centre unless there is a pin.
        QTest::newRow("people hidden") << inputs(false, false, live, others(true, stored)) << QList<qint64>{}
                                       << std::optional<LatLng>() << false << LatLng{1, 2} << 14.6 << 0;
        // With people hidden, the viewer's live and stored positions are ignored. The centre is
        // the pin when there is one and the default centre otherwise.
        QTest::newRow("people hidden, pin")
            << inputs(false, true, live, others(true, stored)) << QList<qint64>{} << std::optional<LatLng>()
            << false << LatLng{50.0, 14.0} << 15.6 << 0;
        // An unknown viewer id: everyone who shares is a participant.
        QTest::newRow("viewer unknown")
            << inputs(true, false, std::nullopt, others(true, stored), 99) << QList<qint64>{1, 2}
            << std::optional<LatLng>() << false << stored << 14.6 << 2;
    }
    void whatTheGroupPutsOnTheMap() {
        QFETCH(IrlActionMapInputs, in);
        QFETCH(QList<qint64>, participants);
        QFETCH(std::optional<LatLng>, viewerMarker);
        QFETCH(bool, viewerSharing);
        QFETCH(LatLng, center);
        QFETCH(double, zoom);
        QFETCH(int, peopleWithLocation);
        const IrlActionMapBuild b = GroupInspectorIrlActionMap::build(in);
        QCOMPARE(ids(b.participants), participants);
        QCOMPARE(b.viewerMarkerLocation, viewerMarker);
        QCOMPARE(b.viewerSharing, viewerSharing);
        QCOMPARE(b.center, center);
        QCOMPARE(b.zoom, zoom);
        // When people are shown, the list holds every group member, with or without a position;
        // when they are hidden, it is empty.
        QCOMPARE(int(b.people.size()), in.showPeople ? int(in.group.groupUsers->size()) : 0);
        QCOMPARE(int(std::count_if(b.people.begin(), b.people.end(),
                                   [](const MapPerson &p) { return p.location.has_value(); })),
                 peopleWithLocation);
    }

    void markersCarryTheMembersLooks() {
        auto users = QList<GroupUser>{member(1, "Me", true, LatLng{1, 1}),
                                      member(2, "Ann", true, LatLng{2, 2}, "u-2")};
        // Once the id is cleared, the marker's id comes from userId, 100 + 2 = 102, and the uid
        // "u-2" seeds the picture.
        users[1].id.reset(); // no id: the user id stands in
        const IrlActionMapBuild b =
            GroupInspectorIrlActionMap::build(inputs(true, false, std::nullopt, users));
        QCOMPARE(b.participants.size(), qsizetype(1));
        QCOMPARE(b.participants[0].id, qint64(102));
        QCOMPARE(b.participants[0].seed, QStringLiteral("u-2"));
        QCOMPARE(b.participants[0].label, QStringLiteral("Ann"));
        QCOMPARE(b.participants[0].pictureUrl,
                 std::optional<QString>(QStringLiteral("https://pics.test/2.png")));
        // Without a uid the display name seeds the fallback picture.
        QCOMPARE(b.people[0].seed, QStringLiteral("Me"));
    }

    void redrawRules_data() {
        QTest::addColumn<MapboxIrlMapInputs>("next");
        QTest::addColumn<IrlMapRedraw>("expected");
        QTest::addColumn<bool>("cameraReframes"); // refit or focus

        // The rows below show the four redraw flags: the first is raised by changes that frame the
        // camera, the second by a focus request, the third by a sharing switch, and the fourth
        // matches redrawMarkers.
        MapboxIrlMapInputs base;
        base.center = {50, 14};
        base.zoom = 15.6;
        base.destination = LatLng{50, 14};
        base.participants = {marker(2, 50.1, 14.1, "a.png")};
        base.viewerLocation = LatLng{50.2, 14.2};
        // The base is kept in a member because redrawRules runs after this data function and
        // compares every row against the same base.
        m_base = base;

        const auto with = [&](auto change) {
            MapboxIrlMapInputs next = base;
            change(next);
            return next;
        };
        QTest::newRow("nothing changed") << base << IrlMapRedraw{false, false, false, false} << false;
        // A move of 0.000005 degrees is ignored, while 0.0001 both refits and redraws markers, so
        // the movement threshold lies between those two values.
        QTest::newRow("member moves 0.000005")
            << with([](auto &n) { n.participants[0].location.latitude += 0.000005; })
            << IrlMapRedraw{false, false, false, false} << false;
        QTest::newRow("member moves 0.0001")
            << with([](auto &n) { n.participants[0].location.latitude += 0.0001; })
            << IrlMapRedraw{true, false, false, true} << true;
        // A picture change redraws markers but leaves the camera alone. Pictures are compared
        // after trimming blanks, so " a.png " equals "a.png".
        QTest::newRow("picture only")
            << with([](auto &n) { n.participants[0].pictureUrl = QStringLiteral("b.png"); })
            << IrlMapRedraw{false, false, false, true} << false;
        QTest::newRow("picture with blanks is the same")
            << with([](auto &n) { n.participants[0].pictureUrl = QStringLiteral(" a.png "); })
            << IrlMapRedraw{false, false, false, false} << false;
        QTest::newRow("member joins") << with([](auto &n) { n.participants.append(marker(3, 1, 1)); })
                                      << IrlMapRedraw{true, false, false, true} << true;
        // A new mode revision reframes even when the mode itself is the same.
        QTest::newRow("same mode tapped again") << with([](auto &n) { n.cameraModeRevision = 1; })
                                                << IrlMapRedraw{true, false, false, false} << true;
        QTest::newRow("other mode") << with([](auto &n) {
            n.cameraMode = IrlMapCameraMode::includeEveryone;
            n.cameraModeRevision = 1;
        }) << IrlMapRedraw{true, false, false, false}
                                    << true;
        // Zoom is compared exactly, so even a tiny difference causes a refit.
        QTest::newRow("zoom differs a little")
            << with([](auto &n) { n.zoom = 15.6000001; }) << IrlMapRedraw{true, false, false, false} << true;
        // Moving the viewer's position reframes but draws no marker. A plain viewer marker
        // appearing, or the pin moving, also redraws markers.
        QTest::newRow("viewer moves") << with([](auto &n) { n.viewerLocation->longitude += 0.001; })
                                      << IrlMapRedraw{true, false, false, false} << true;
        QTest::newRow("viewer marker appears") << with([](auto &n) {
            n.viewerMarkerLocation = LatLng{3, 3};
        }) << IrlMapRedraw{true, false, false, true}
                                               << true;
        QTest::newRow("pin moves") << with([](auto &n) {
            n.destination = LatLng{50.001, 14};
        }) << IrlMapRedraw{true, false, false, true}
                                   << true;
        // A focus request with a target and a new revision raises only the focus flag.
        QTest::newRow("focus request") << with([](auto &n) {
            n.focusTarget = LatLng{50.1, 14.1};
            n.focusRevision = 1;
        }) << IrlMapRedraw{false, true, false, false}
                                       << true;
        // A new focus revision without a target changes nothing.
        QTest::newRow("focus revision without target") << with([](auto &n) { n.focusRevision = 1; })
                                                       << IrlMapRedraw{false, false, false, false} << false;
        // Switching sharing on raises only its own flag; it touches neither the camera nor the
        // markers.
        QTest::newRow("sharing switched on") << with([](auto &n) { n.viewerSharing = true; })
                                             << IrlMapRedraw{false, false, true, false} << false;
    }
    void redrawRules() {
        QFETCH(MapboxIrlMapInputs, next);
        QFETCH(IrlMapRedraw, expected);
        QFETCH(bool, cameraReframes);
        QCOMPARE(MapboxIrlMap::redraw(m_base, next), expected);
        // The state hands the view a camera request exactly when the rules reframe or focus, and
        // new markers exactly when they redraw.
        MapboxIrlMapState state;
        // The base is set before the spies are attached, so they count only the reaction to the
        // change from base to next.
        state.setInputs(m_base);
        QSignalSpy camera(&state, &MapboxIrlMapState::cameraRequested);
        QSignalSpy markers(&state, &MapboxIrlMapState::markersChanged);
        state.setInputs(next);
        QCOMPARE(camera.count(), cameraReframes ? 1 : 0);
        QCOMPARE(markers.count(), expected.redrawMarkers ? 1 : 0);
    }

    void theFirstInputsDrawEverything() {
        MapboxIrlMapState state;
        MapboxIrlMapInputs in;
        in.center = {1, 2};
        in.zoom = 14.6;
        // With no earlier inputs to compare against, the camera and marker revisions both start at
        // 1 and the camera gets a setRange request at the given zoom. With no destination, the
        // destination value is null.
        state.setInputs(in);
        QCOMPARE(state.cameraRevision(), 1);
        QCOMPARE(state.cameraRequest().mode, QStringLiteral("setRange"));
        QCOMPARE(state.cameraRequest().zoom, 14.6);
        QCOMPARE(state.markerRevision(), 1);
        QVERIFY(state.destination().isNull());
    }

    void theToggleAndTheOverlay() {
        GroupInspectorIrlActionMapState map;
        map.setInputs(
            inputs(true, true, std::nullopt,
                   {member(1, "Me", false, std::nullopt), member(2, "Ann", true, LatLng{50.1, 14.1})}));
        MapboxIrlMapState *state = map.mapState();
        // This is the baseline revision, and each check below counts increments from it.
        const int revision = state->cameraRevision();

        // Tapping the active mode reframes again; the other mode frames everyone.
        map.setCameraMode(int(IrlMapCameraMode::setRange));
        QCOMPARE(state->cameraRevision(), revision + 1);
        // includeEveryone frames the pin and each located participant. The viewer here has neither
        // a position nor sharing, so it adds no point.
        map.setCameraMode(int(IrlMapCameraMode::includeEveryone));
        QCOMPARE(state->cameraRevision(), revision + 2);
        QCOMPARE(state->cameraRequest().mode, QStringLiteral("includeEveryone"));
        QCOMPARE(state->cameraRequest().points.size(), qsizetype(2)); // pin and Ann

        // People: the one without a position cannot be tapped; the other focuses the camera.
        const QVariantList people = map.people();
        // Tooltips are built from the display name: a person without a position reads "location
        // off", and one with a position offers to be shown on the map.
        QCOMPARE(people[0].toMap().value("tooltip").toString(), QStringLiteral("Me location off"));
        QCOMPARE(people[1].toMap().value("tooltip").toString(), QStringLiteral("Show Ann on map"));
        // Focusing a person without a position is ignored and leaves the revision unchanged. A
        // person with a position raises one revision with a focus request at their latitude, not a
        // refit.
        map.focusPerson(0);
        QCOMPARE(state->cameraRevision(), revision + 2);
        map.focusPerson(1);
        QCOMPARE(state->cameraRevision(), revision + 3);
        QVERIFY(state->cameraRequest().focus);
        QVERIFY(!state->cameraRequest().refit);
        QCOMPARE(state->cameraRequest().focusLatitude, 50.1);
        QCOMPARE(irlMapCameraModeText(IrlMapCameraMode::includeEveryone),
                 QStringLiteral("IrlMapCameraMode.includeEveryone"));
    }

private:
    // Base inputs written by redrawRules_data and shared by every redrawRules row.
    MapboxIrlMapInputs m_base;
};

QTEST_MAIN(TestIrlMap)
#include "tst_irl_map.moc"
