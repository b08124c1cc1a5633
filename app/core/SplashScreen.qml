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
            // One side for both: binding the height to the width of the same size loops.
            readonly property int pixels: Math.min(512, Math.ceil(side * Screen.devicePixelRatio))

            anchors.horizontalCenter: parent.horizontalCenter
            width: side
            height: side
            // Decoded at the size it is drawn, and only while the splash shows: once it has faded
            // out, neither the picture nor its texture stays behind.
            source: splash.visible ? "qrc:/qt/qml/Zelvora/assets/images/police_light.png" : ""
            cache: false
            sourceSize.width: light.pixels
            sourceSize.height: light.pixels
            fillMode: Image.PreserveAspectFit
            smooth: true
            opacity: 0.5

            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 4000
                loops: Animation.Infinite
                // A running animation keeps the window drawing frames, even under a hidden item.
                running: splash.visible
            }
        }

        ActivityIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            radius: 12
            color: Theme.text
            opacity: splash.showActivity ? 1 : 0
            running: splash.showActivity
        }
    }
}
