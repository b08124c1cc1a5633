pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The inspector's settings menu: the state's menu items with their dividers, destructive ones
// in red, disabled ones dimmed.
Popup {
    id: menu

    required property GroupInspectorScreenState screenState

    objectName: "settingsMenu"
    width: 240
    padding: 6
    modal: true
    dim: false

    background: Rectangle {
        radius: 14
        color: "#16191F"
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }

    // A child rather than the contentItem: the ids in its rows would otherwise force the
    // deferred contentItem to be made at once.
    Column {
        Repeater {
            model: menu.screenState.menuModel

            Column {
                id: menuEntry

                // Untyped on purpose: Qt 6.4's compiled code fails ("Type error") to read the tile's action, an
                // enumeration inside a value type; untyped, the handler runs in the interpreter.
                required property var value

                width: 228

                Rectangle {
                    visible: menuEntry.value.dividerBefore
                    width: parent.width
                    height: 9
                    color: "transparent"

                    Rectangle {
                        anchors.centerIn: parent
                        width: parent.width - 8
                        height: 1
                        color: Qt.rgba(1, 1, 1, 0.12)
                    }
                }

                Rectangle {
                    objectName: "menu_" + menuEntry.value.title.replace(/ /g, "")
                    width: parent.width
                    height: 40
                    radius: 10
                    color: entryArea.containsMouse && menuEntry.value.enabled ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                    opacity: menuEntry.value.enabled ? 1 : 0.4

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 10
                        spacing: 10

                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: menuEntry.value.icon
                            size: 18
                            color: menuEntry.value.destructive ? "#FF6B6B" : "white"
                        }

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: menuEntry.value.title
                            color: menuEntry.value.destructive ? "#FF6B6B" : "white"
                            font.family: Theme.titleFamily
                            font.pixelSize: 15
                        }
                    }

                    MouseArea {
                        id: entryArea

                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: menuEntry.value.enabled
                        onClicked: {
                            menu.close();
                            menu.screenState.activateAction(menuEntry.value.action);
                        }
                    }
                }
            }
        }
    }
}
