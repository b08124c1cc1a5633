pragma ComponentBehavior: Bound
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

    // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
    // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
    Repeater {
        model: AppHost.tree !== null ? 1 : 0

        Zelvora {
            width: window.width
            height: window.height
            tree: AppHost.tree
        }
    }
}
