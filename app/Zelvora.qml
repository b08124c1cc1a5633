pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The root of one UI tree: the current screen, the input-blocking overlay and the alerts.
Item {
    id: root

    required property AppTree tree

    Component.onCompleted: root.tree.appManager.start()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    SplashScreen {
        anchors.fill: parent
        showActivity: root.tree.appManager.showActivity
    }

    LoadingShield {
        anchors.fill: parent
        active: root.tree.ui.overlayVisible
    }

    AlertHost {
        anchors.fill: parent
        ui: root.tree.ui
    }
}
