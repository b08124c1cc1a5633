pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The start-up screen: the police light turning once every four seconds above an activity
// indicator that is laid out even while hidden.
Rectangle {
    id: splash

    required property bool showActivity

    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 32

        Image {
            id: light

            readonly property real side: Math.min(0.75 * splash.width, 250)

            anchors.horizontalCenter: parent.horizontalCenter
            width: side
            height: side
            source: "qrc:/qt/qml/Zelvora/assets/images/police_light.png"
            sourceSize.width: 512
            sourceSize.height: 512
            fillMode: Image.PreserveAspectFit
            smooth: true
            opacity: 0.5

            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 4000
                loops: Animation.Infinite
                running: true
            }
        }

        ActivityIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            radius: 12
            color: Theme.text
            opacity: splash.showActivity ? 1 : 0
        }
    }
}
