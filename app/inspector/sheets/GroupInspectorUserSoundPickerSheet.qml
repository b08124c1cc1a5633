pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Zelvora

// "Play Sound": one tile per sound in the given order; tapping one emits its index, "Cancel" or
// dismissing the sheet emits `dismissed()`.
InspectorActionSheetScaffold {
    id: sheet

    /// inspectorSoundRow values (or objects with `title` and `subtitle`).
    property var sounds: []

    signal chosen(int index)

    title: "Play Sound"
    subtitle: "Choose a custom sound to play in this hop voice channel."
    heightFactor: 0.84

    Repeater {
        model: sheet.sounds

        InspectorActionSheetOptionTile {
            required property var modelData
            required property int index

            objectName: "soundOption" + index
            title: modelData.title
            subtitle: modelData.subtitle
            onTapped: sheet.chosen(index)

            leading: Rectangle {
                width: 38
                height: 38
                radius: 19
                color: Qt.rgba(0xE7 / 255, 0xED / 255, 0xF6 / 255, 0.12)

                AppIcon {
                    anchors.centerIn: parent
                    name: "graphicEq"
                    size: 21
                    color: "#E7EDF6"
                }
            }

            trailing: AppIcon {
                name: "play"
                color: "#E7EDF6"
            }
        }
    }

    footer: InspectorActionSheetFooterButton {
        objectName: "sheetCancel"
        Layout.fillWidth: true
        label: "Cancel"
        onClicked: sheet.dismissed()
    }
}
