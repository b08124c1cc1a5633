pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// One row of the arrival schedule: a pulsing dot for a member, the name, the member's presence
// and compliance badges, and the time. Rows alternate their background.
Rectangle {
    id: scheduleRow

    // Untyped on purpose: Qt 6.4's compiled code fails ("Type error") to read the badges' tones,
    // enumerations inside value types; untyped, the bindings run in the interpreter.
    required property var value
    required property int index

    objectName: "scheduleRow" + index
    height: 36
    radius: 12
    color: scheduleRow.index % 2 === 0 ? Qt.rgba(1, 1, 1, 0.08) : "transparent"

    // The badge accents by tone (InspectorBadgeTone order: green, grey, white, red, amber).
    function toneColor(tone: int): color {
        return ["#3DDC84", "#9AA3AF", "#FFFFFF", "#FF5C5C", "#FFB020"][tone] ?? "#FFFFFF";
    }

    Row {
        anchors.fill: parent
        anchors.margins: 4
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        Item {
            width: 8
            height: parent.height

            PulsingDot {
                anchors.centerIn: parent
                visible: scheduleRow.value.isMember
                time: scheduleRow.value.time
            }
        }

        Text {
            width: parent.width - 8 - badges.width - timeText.width - 3 * 8 - 16
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: scheduleRow.value.name
            elide: Text.ElideRight
            color: "white"
            font.family: Theme.titleFamily
            font.pixelSize: 15
        }

        Row {
            id: badges

            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            visible: scheduleRow.value.isMember

            GroupInspectorAttendanceBadge {
                text: scheduleRow.value.presence.text
                color: scheduleRow.toneColor(scheduleRow.value.presence.tone)
            }

            GroupInspectorAttendanceBadge {
                visible: scheduleRow.value.hasCompliance
                text: scheduleRow.value.compliance.text
                color: scheduleRow.toneColor(scheduleRow.value.compliance.tone)
            }
        }

        Item {
            width: 8
            height: 1
        }

        Text {
            id: timeText

            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: scheduleRow.value.timeText
            color: "white"
            font.family: Theme.titleFamily
            font.bold: true
            font.pixelSize: 15
        }
    }
}
