pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A small status badge: the text in bold in `color` on a rounded box of the same colour at 20 %.
Item {
    id: badge

    property string text
    property color color: "white"

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 4

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(badge.color.r, badge.color.g, badge.color.b, 0.2 * badge.color.a)
    }

    Text {
        id: label

        anchors.centerIn: parent
        text: badge.text
        color: badge.color
        font.pixelSize: AppTextStyles.bodySmall.font.pixelSize
        font.bold: true
        maximumLineCount: 1
    }
}
