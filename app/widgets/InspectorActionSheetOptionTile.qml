import QtQuick
import Zelvora

// One choice of an action sheet: a rounded panel with a leading and a trailing part around the
// title over the subtitle. Tapping anywhere on it emits `tapped()`. Leaves 10 below it.
Item {
    id: tile

    property string title
    property string subtitle
    property Component leading: null
    property Component trailing: null
    property bool tappable: true
    property color backgroundColor: AppChrome.surface()
    property color borderColor: AppChrome.borderColor()

    signal tapped

    implicitWidth: 300
    implicitHeight: panel.height + 10

    Rectangle {
        id: panel

        width: parent.width
        height: Math.max(leadingLoader.height, texts.height, trailingLoader.height) + 24
        radius: 20
        color: tile.backgroundColor
        border.width: 1
        border.color: tile.borderColor
        opacity: tapArea.pressed ? 0.75 : 1

        Loader {
            id: leadingLoader

            x: 14
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: tile.leading
        }

        Column {
            id: texts

            anchors.left: leadingLoader.right
            anchors.leftMargin: tile.leading ? 12 : 0
            anchors.right: trailingLoader.left
            anchors.rightMargin: tile.trailing ? 8 : 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            StyledText {
                width: parent.width
                textStyle: AppTextStyles.titleSmall
                text: tile.title
                elide: Text.ElideRight
            }

            StyledText {
                width: parent.width
                visible: text !== ""
                textStyle: AppTextStyles.bodyMedium
                color: Qt.rgba(1, 1, 1, 0.72)
                text: tile.subtitle
                wrapMode: Text.Wrap
            }
        }

        Loader {
            id: trailingLoader

            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: tile.trailing
        }

        MouseArea {
            id: tapArea

            anchors.fill: parent
            enabled: tile.tappable
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.tapped()
        }
    }
}
