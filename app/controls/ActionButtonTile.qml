pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A 60-high action of the inspector: an icon in a 38-wide box, the title over the subtitle. A
// tappable tile is a brighter panel; one that is not is dimmed and ignores taps. Set `width`.
Item {
    id: tile

    property string title
    property string subtitle
    /// An AppIcon name, drawn when `iconDelegate` is not set.
    property string icon
    /// Replaces the icon (for example a live indicator).
    property Component iconDelegate: null
    property bool tappable: true

    signal tapped

    readonly property real chromeAlpha: tappable ? 0.15 : 0.05

    implicitWidth: 240
    height: 60

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: AppChrome.surface(tile.chromeAlpha)
        border.color: AppChrome.borderColor(tile.chromeAlpha)
        border.width: 1
        opacity: tapArea.pressed ? 0.7 : 1
    }

    Item {
        id: iconBox

        x: 16
        width: 38
        height: parent.height

        AppIcon {
            anchors.centerIn: parent
            visible: tile.iconDelegate === null
            name: tile.icon
        }

        Item {
            anchors.centerIn: parent
            width: childrenRect.width
            height: childrenRect.height

            // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
            // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
            Repeater {
                model: tile.iconDelegate !== null ? 1 : 0
                delegate: tile.iconDelegate
            }
        }
    }

    Column {
        anchors.left: iconBox.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        StyledText {
            width: parent.width
            textStyle: AppTextStyles.labelLarge
            text: tile.title
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        StyledText {
            width: parent.width
            visible: text !== ""
            textStyle: AppTextStyles.bodyMedium
            text: tile.subtitle
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    MouseArea {
        id: tapArea

        objectName: "tapArea"
        anchors.fill: parent
        enabled: tile.tappable
        cursorShape: tile.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.tapped()
    }
}
