pragma ComponentBehavior: Bound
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

        Item {
            id: leadingLoader

            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height

            // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
            // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
            Repeater {
                model: tile.leading !== null ? 1 : 0
                delegate: tile.leading
            }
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

        Item {
            id: trailingLoader

            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height

            Repeater {
                model: tile.trailing !== null ? 1 : 0
                delegate: tile.trailing
            }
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
