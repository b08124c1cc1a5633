pragma ComponentBehavior: Bound
import QtQuick

// While active, absorbs every pointer event over the window and shows a small activity
// indicator near the top-right corner. Keyboard input is not blocked.
Item {
    id: shield

    required property bool active

    visible: active
    z: 1000

    MouseArea {
        anchors.fill: parent
        enabled: shield.active
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onWheel: wheel => wheel.accepted = true
    }

    ActivityIndicator {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 64
        anchors.rightMargin: 22
        radius: 10
        running: shield.active
    }
}
