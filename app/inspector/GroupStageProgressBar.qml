pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// How far the group's hop has come: a rounded bar 10 high and three quarters of `width` wide,
// centred, filled a quarter per stage; the fill eases to a new stage in 400 ms.
Item {
    id: bar

    required property int stage

    // The fraction drawn, easing towards the stage's fraction.
    property real shownFraction: barState.fraction

    implicitHeight: 10

    Behavior on shownFraction {
        NumberAnimation {
            duration: 400
            easing.type: Easing.OutExpo
        }
    }

    GroupStageProgressBarState {
        id: barState

        stage: bar.stage
    }

    Rectangle {
        id: track

        anchors.centerIn: parent
        width: 0.75 * bar.width
        height: 10
        radius: 999
        color: Qt.rgba(1, 1, 1, 0.2)

        Rectangle {
            objectName: "fill"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: track.width * bar.shownFraction
            radius: 999
            color: Qt.rgba(1, 1, 1, 0.75)
        }
    }
}
