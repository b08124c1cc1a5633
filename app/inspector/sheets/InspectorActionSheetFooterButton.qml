pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A footer button of an action sheet: primary (light fill, black label) or secondary (faint
// fill, white label, outline). A disabled button is drawn at 45 % and ignores taps.
Item {
    id: button

    property string label
    property bool isPrimary: false

    signal clicked

    implicitWidth: text.implicitWidth + 40
    implicitHeight: text.implicitHeight + 32
    opacity: enabled ? 1 : 0.45

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: button.isPrimary ? "#E7EDF6" : AppChrome.surface()
        border.width: button.isPrimary ? 0 : 1
        border.color: AppChrome.borderColor(0.12)
        opacity: tapArea.pressed ? 0.75 : 1
    }

    StyledText {
        id: text

        anchors.centerIn: parent
        textStyle: AppTextStyles.labelLarge
        color: button.isPrimary ? "black" : "white"
        text: button.label
    }

    MouseArea {
        id: tapArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
