pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Zelvora

// The application window; the screen shown inside it follows the start-up state.
Window {
    id: root

    width: 430
    height: 860
    minimumWidth: 360
    minimumHeight: 640
    visible: true
    title: "Zelvora"
    color: Theme.background

    SplashScreen {
        anchors.fill: parent
        showActivity: true
    }
}
