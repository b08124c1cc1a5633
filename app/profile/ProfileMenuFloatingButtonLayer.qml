pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The floating profile button at the bottom right, over every screen, and the account menu it
// opens above itself. Which entries show, when the button shows and what each entry does are
// decided by the layer's state; this view only draws them.
Item {
    id: layer

    required property AppTree tree
    /// The window's bottom safe-area inset (none on the desktop).
    property real bottomInset: 0

    ProfileMenuFloatingButtonLayerState {
        id: layerState

        tree: layer.tree
        onShowMenuRequested: {
            menu.chosen = "";
            menu.open();
        }
    }

    AbstractButton {
        id: button

        objectName: "profileMenuButton"
        width: 56
        height: 56
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: layerState.margin
        anchors.bottomMargin: layerState.margin + layer.bottomInset
        // A bottom sheet is a modal screen of its own: the button stays under it.
        visible: layerState.buttonVisible && !layer.tree.modalSheetOpen
        enabled: layerState.buttonEnabled
        opacity: layerState.buttonOpacity
        Accessible.role: Accessible.Button
        Accessible.name: "Profile menu"
        onClicked: layerState.openProfileMenu()

        Behavior on opacity {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutCubic
            }
        }

        contentItem: Item {
            ProfileDisplay {
                anchors.fill: parent
                size: 56
                imageUrl: layerState.picture
                seed: layerState.seed
                layer.enabled: true
                layer.effect: ShapeMask {
                    radius: 28
                }
            }
        }

        background: Rectangle {
            radius: width / 2
            color: Theme.greyblack
        }
    }

    Popup {
        id: menu

        /// The key of the entry chosen while open; its action runs once the menu has closed.
        property string chosen

        objectName: "profileMenu"
        width: 260
        x: button.x + button.width - width
        y: Math.max(8, button.y - height - 8)
        padding: 6
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: layerState.menuClosed(menu.chosen)

        background: Rectangle {
            radius: 14
            color: "#16191F"
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }

        // Positioners, not layouts: the entries change from one opening to the next. A child
        // rather than the contentItem: the ids in its rows would force the deferred contentItem.
        Column {
            Repeater {
                model: layerState.menuItems

                Rectangle {
                    id: entry

                    required property var modelData

                    objectName: "profileMenuItem_" + entry.modelData.key
                    width: 248
                    height: 40
                    radius: 10
                    color: entryArea.containsMouse ? Qt.rgba(1, 1, 1, 0.08) : "transparent"

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 10
                        spacing: 10

                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: entry.modelData.icon
                            size: 18
                            color: entry.modelData.destructive ? "#FF6B6B" : "white"
                        }

                        Text {
                            objectName: "profileMenuTitle_" + entry.modelData.key
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.title
                            color: entry.modelData.destructive ? "#FF6B6B" : "white"
                            font.family: Theme.titleFamily
                            font.pixelSize: 15
                        }
                    }

                    MouseArea {
                        id: entryArea

                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            menu.chosen = entry.modelData.key;
                            menu.close();
                        }
                    }
                }
            }
        }
    }

    // The sound manager sheet while the state holds one; a fresh view for every opening.
    Repeater {
        model: layerState.soundManager ? [layerState.soundManager] : []

        UserSoundManagerSheet {
            required property UserSoundManagerSheetState modelData

            width: layer.width
            height: layer.height
            sheetState: modelData
        }
    }

    LoadingShield {
        anchors.fill: parent
        active: layerState.isBusy
    }

    // How far the upload of a new sound has come.
    Rectangle {
        id: uploadPanel

        readonly property real progress: layerState.soundManager ? layerState.soundManager.uploadProgress : -1

        objectName: "soundUploadProgress"
        visible: layerState.isBusy && progress >= 0
        anchors.centerIn: parent
        width: 260
        height: 78
        radius: 18
        z: 1001
        color: "#16191F"
        border.color: Qt.rgba(1, 1, 1, 0.12)

        Column {
            anchors.centerIn: parent
            width: parent.width - 36
            spacing: 10

            StyledText {
                objectName: "soundUploadProgressLabel"
                textStyle: AppTextStyles.labelLarge
                text: "Uploading sound… " + Math.round(Math.max(0, uploadPanel.progress) * 100) + "%"
            }

            Rectangle {
                width: parent.width
                height: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, 0.12)

                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, uploadPanel.progress))
                    height: parent.height
                    radius: 3
                    color: "#E7EDF6"
                }
            }
        }
    }
}
