pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Zelvora

// "Mute Users": one tile per member, those not muted first, then the muted ones; tapping a
// tile emits its prepared selection, "Cancel" or dismissing the sheet emits `dismissed()`.
InspectorActionSheetScaffold {
    id: sheet

    /// groupInspectorMuteUserOption values, in the caller's order.
    property var options: []
    readonly property var orderedOptions: InspectorSheetFormat.muteSheetOrder(options)

    signal chosen(groupInspectorMuteUserSelection selection)

    title: "Mute Users"
    subtitle: "Mute someone in voice for 2 minutes."
    heightFactor: 0.84

    Repeater {
        model: sheet.orderedOptions

        InspectorActionSheetOptionTile {
            id: optionTile

            required property var modelData
            required property int index
            readonly property color accent: modelData.isMuted ? "#FF6B6B" : "#E7EDF6"

            objectName: "muteOption" + index
            title: modelData.title
            subtitle: modelData.subtitle
            backgroundColor: AppChrome.surface(modelData.isMuted ? 0.05 : 0.06)
            borderColor: modelData.isMuted ? Qt.rgba(accent.r, accent.g, accent.b, 0.24) : AppChrome.borderColor(0.12)
            onTapped: sheet.chosen(modelData.selection)

            leading: InspectorActionSheetAvatar {
                label: optionTile.modelData.title
                imageUrl: optionTile.modelData.pictureUrl
                avatarSeed: optionTile.modelData.avatarSeed
                backgroundColor: Qt.rgba(optionTile.accent.r, optionTile.accent.g, optionTile.accent.b,
                                         optionTile.modelData.isMuted ? 0.16 : 0.12)
                foregroundColor: optionTile.accent
            }

            trailing: Rectangle {
                readonly property bool muted: optionTile.modelData.isMuted

                objectName: "mutePill"
                implicitWidth: pillText.implicitWidth + 24
                implicitHeight: pillText.implicitHeight + 16
                radius: height / 2
                color: muted ? "#29FF6B6B" : AppChrome.surface(0.1)
                border.width: 1
                border.color: muted ? "#66FF6B6B" : AppChrome.borderColor(0.14)

                StyledText {
                    id: pillText

                    anchors.centerIn: parent
                    textStyle: AppTextStyles.labelMedium
                    color: parent.muted ? "#FFA7A7" : "#E7EDF6"
                    text: optionTile.modelData.actionText
                }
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
