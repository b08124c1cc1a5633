pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// An IRL hop's map on the group page: the destination, the members who share their position and
// the viewer; with people shown, the camera-mode toggle and the people overlay on top.
Rectangle {
    id: stack

    required property GroupInspectorIrlActionMapState actionMap
    property real borderRadius: 20

    height: 280
    radius: borderRadius
    color: "#0d1b2a"
    clip: true

    MapboxIrlMap {
        objectName: "irlActionMap"
        anchors.fill: parent
        mapState: stack.actionMap.mapState
    }

    // The camera-mode toggle (modes in IrlMapCameraMode's order).
    Row {
        x: 10
        y: 10
        spacing: 6
        visible: stack.actionMap.showPeople

        Repeater {
            model: [
                { mode: 0, key: "setRange", label: "Set range", icon: "range" },
                { mode: 1, key: "includeEveryone", label: "Include everyone", icon: "everyone" }
            ]

            delegate: Rectangle {
                id: modeButton

                required property var modelData
                readonly property bool active: stack.actionMap.cameraMode === modelData.mode

                objectName: "irlMapMode_" + modelData.key
                width: 32
                height: 32
                radius: 10
                color: active ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.6)

                MapIcon {
                    anchors.centerIn: parent
                    name: modeButton.modelData.icon
                    size: 18
                    color: modeButton.active ? "black" : Qt.rgba(1, 1, 1, 0.55)
                }
                ToolTip.text: modelData.label
                ToolTip.visible: modeHover.hovered
                HoverHandler { id: modeHover }
                TapHandler { onTapped: stack.actionMap.setCameraMode(modeButton.modelData.mode) }
            }
        }
    }

    // The people overlay.
    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        width: peopleFlow.width + 12
        height: peopleFlow.implicitHeight + 12
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.6)
        visible: stack.actionMap.showPeople && stack.actionMap.people.length > 0

        Flow {
            id: peopleFlow

            x: 6
            y: 6
            width: Math.min(implicitWidthFor, 0.6 * stack.width - 20)
            readonly property real implicitWidthFor: stack.actionMap.people.length * 34 - 6
            spacing: 6
            layoutDirection: Qt.RightToLeft

            Repeater {
                model: stack.actionMap.people

                delegate: Item {
                    id: person

                    required property var modelData
                    required property int index

                    objectName: "irlMapPerson_" + modelData.label
                    width: 28
                    height: 28

                    ProfileDisplay {
                        anchors.fill: parent
                        size: 28
                        rounded: true
                        imageUrl: person.modelData.pictureUrl
                        meshGradientFallback: true
                        seed: person.modelData.seed
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.6)
                        visible: !person.modelData.hasLocation
                    }
                    Rectangle {
                        x: parent.width - 10
                        y: -4
                        width: 14
                        height: 14
                        radius: 7
                        color: "#111"
                        visible: !person.modelData.hasLocation

                        MapIcon {
                            anchors.centerIn: parent
                            name: "locationOff"
                            size: 10
                            color: "white"
                        }
                    }
                    ToolTip.text: modelData.tooltip
                    ToolTip.visible: personHover.hovered
                    HoverHandler { id: personHover }
                    TapHandler {
                        enabled: person.modelData.hasLocation
                        onTapped: stack.actionMap.focusPerson(person.index)
                    }
                }
            }
        }
    }
}
