import QtQuick
import QtQuick.Window
import Zelvora

// The application window. Its content is the current UI tree; a restart replaces the tree and
// everything in it.
Window {
    id: window

    width: 430
    height: 860
    minimumWidth: 360
    minimumHeight: 640
    visible: true
    title: "Zelvora"
    color: Theme.background

    Loader {
        anchors.fill: parent
        active: AppHost.tree !== null
        sourceComponent: Zelvora {
            tree: AppHost.tree
        }
    }
}
