pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The IRL map: raster tiles with the destination pin, the members who share their position and
// the viewer drawn over them. The camera follows the state's requests (the redraw rules live in
// C++); a tap reports its position. Without a tile source the placeholder shows instead.
Item {
    id: root

    required property MapboxIrlMapState mapState
    property real markerSize: 28
    readonly property alias map: tiles
    signal tapped(real latitude, real longitude)
    /// The user moved the camera and let go (drag, wheel or pinch ended).
    signal cameraSettled(real latitude, real longitude, real zoom)

    clip: true

    function applyCamera() {
        const request = root.mapState.cameraRequest;
        if (!tiles.ready || !request.valid)
            return;
        if (request.refit) {
            if (request.mode === "includeEveryone" && request.points.length > 0)
                tiles.fitPoints(request.points, 48, 16);
            else
                tiles.setCamera(request.latitude, request.longitude, request.zoom);
        }
        if (request.focus)
            tiles.setCamera(request.focusLatitude, request.focusLongitude, tiles.zoom);
    }

    TiledMap {
        id: tiles

        objectName: "irlMapTiles"
        anchors.fill: parent
        serviceUrl: root.mapState.serviceUrl
        styleUrl: root.mapState.styleUrl
        accessToken: root.mapState.accessToken
        onTapped: (latitude, longitude) => root.tapped(latitude, longitude)
        onCameraMovedByUser: settleTimer.restart()
        // The camera is set once the first layout gave the map its size.
        property bool ready: false
        function firstLayout() {
            if (!ready && width > 0 && height > 0) {
                ready = true;
                root.applyCamera();
            }
        }
        onWidthChanged: firstLayout()
        onHeightChanged: firstLayout()

        PinchHandler {
            target: null
            property real lastScale: 1
            onActiveChanged: lastScale = 1
            onActiveScaleChanged: {
                tiles.zoomAround(Math.log2(activeScale / lastScale), centroid.position.x, centroid.position.y);
                lastScale = activeScale;
            }
        }
    }

    Timer {
        id: settleTimer

        interval: 300
        onTriggered: root.cameraSettled(tiles.centerLatitude, tiles.centerLongitude, tiles.zoom)
    }

    Connections {
        target: root.mapState
        function onCameraRequested() { root.applyCamera(); }
    }

    // Members who share their position.
    Repeater {
        model: root.mapState.markers

        delegate: Item {
            id: marker

            required property var modelData
            readonly property point at: (tiles.viewRevision, tiles.project(modelData.latitude, modelData.longitude))

            objectName: "irlMapParticipant_" + modelData.label
            x: at.x - width / 2
            y: at.y - height / 2
            width: root.markerSize + 4
            height: width
            visible: x > -width && y > -height && x < root.width && y < root.height

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "white"
            }
            ProfileDisplay {
                anchors.centerIn: parent
                size: root.markerSize
                rounded: true
                imageUrl: marker.modelData.pictureUrl
                meshGradientFallback: true
                seed: marker.modelData.seed
            }
            ToolTip.visible: hover.hovered
            ToolTip.text: marker.modelData.label
            HoverHandler { id: hover }
        }
    }

    // The viewer as a plain marker.
    Rectangle {
        readonly property var position: root.mapState.viewerMarker
        readonly property point at: position ? (tiles.viewRevision, tiles.project(position.latitude, position.longitude)) : Qt.point(-100, -100)

        objectName: "irlMapViewerMarker"
        visible: !!position
        x: at.x - width / 2
        y: at.y - height / 2
        width: 18
        height: 18
        radius: 9
        color: "#2F80ED"
        border.color: "white"
        border.width: 3
    }

    // The viewer's live position while sharing.
    Item {
        readonly property var position: root.mapState.viewerLive
        readonly property point at: position ? (tiles.viewRevision, tiles.project(position.latitude, position.longitude)) : Qt.point(-100, -100)

        objectName: "irlMapViewerLive"
        visible: !!position
        x: at.x - 20
        y: at.y - 20
        width: 40
        height: 40

        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: Qt.rgba(0.18, 0.5, 0.93, 0.25)
        }
        Rectangle {
            anchors.centerIn: parent
            width: 16
            height: 16
            radius: 8
            color: "#2F80ED"
            border.color: "white"
            border.width: 2
        }
    }

    // The destination pin, its tip on the spot.
    Item {
        readonly property var position: root.mapState.destination
        readonly property point at: position ? (tiles.viewRevision, tiles.project(position.latitude, position.longitude)) : Qt.point(-100, -100)

        objectName: "irlMapDestinationPin"
        visible: !!position
        x: at.x - width / 2
        y: at.y - height
        width: 30
        height: 40

        Rectangle {
            x: 3
            width: 24
            height: 24
            radius: 12
            color: "#FF3B5C"
            border.color: "white"
            border.width: 3
        }
        Rectangle {
            x: 13
            y: 22
            width: 4
            height: 18
            radius: 2
            color: "white"
        }
    }

    Text {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        text: root.mapState.attribution
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: 10
        style: Text.Outline
        styleColor: Qt.rgba(0, 0, 0, 0.6)
        visible: tiles.sourceState !== "unavailable"
    }

    // No tile source answers.
    Rectangle {
        objectName: "irlMapPlaceholder"
        anchors.fill: parent
        visible: tiles.sourceState === "unavailable"
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#263445" }
            GradientStop { position: 1; color: "#000000" }
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 6

            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "map"
                size: 32
                color: "white"
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.mapState.texts.unavailableTitle
                color: "white"
                font.family: Theme.titleFamily
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.mapState.texts.unavailableMessage
                color: Qt.rgba(1, 1, 1, 0.7)
                font.family: Theme.titleFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }
    }
}
