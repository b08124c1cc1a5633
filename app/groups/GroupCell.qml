pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// One square of the groups grid: an existing group (its picture or looping video behind its
// name, member badge, chevron or the pulsing alarm when its hop has reached the agreed time) or
// the create-group cell. Enters with a fade and an upward slide, later for later positions.
Item {
    id: cell

    required property int index
    required property bool isCreateCell
    required property string name
    required property int memberCount
    required property bool showsAlarm
    /// The group's id and picture text (image or video address); unused by the create cell.
    property double groupId: 0
    property string picture
    /// The tree's provider of background players; lends the cell its videos.
    property BackgroundVideoProvider videoProvider: null

    // 0 → 1 during the entrance: opacity and a slide up from a quarter of the height.
    property real entrance: 0
    /// The group's name, the shared element of the flight into the group's page.
    readonly property Text nameItem: nameText
    /// Set while the name flies to or from the page: the flying copy is drawn instead.
    property bool nameHidden: false

    signal tapped

    opacity: entrance
    transform: Translate {
        y: (1 - cell.entrance) * cell.height / 4
    }

    GroupCellState {
        id: cellState

        index: cell.index
        cellWidth: cell.width
        groupId: cell.isCreateCell ? 0 : cell.groupId
        media: cell.isCreateCell ? "" : cell.picture
        videoProvider: cell.isCreateCell ? null : cell.videoProvider
    }

    SequentialAnimation {
        running: true

        PauseAnimation {
            duration: cellState.entranceDelay
        }

        NumberAnimation {
            target: cell
            property: "entrance"
            from: 0
            to: 1
            duration: cellState.entranceDuration
            easing.type: Easing.OutCirc
        }
    }

    Rectangle {
        id: base

        anchors.fill: parent
        radius: cellState.cornerRadius
        color: Theme.primary
    }

    // The group's picture or video, cut to the cell's rounded square. (The mask is applied as
    // the item's own layer: an effect over a hidden source item stops following a video.)
    BackgroundMediaView {
        objectName: "cellBackground"
        anchors.fill: parent
        visible: !cell.isCreateCell && (cellState.backgroundPlayer !== null || String(cellState.backgroundImage) !== "")
        image: cellState.backgroundImage
        player: cellState.backgroundPlayer
        layer.enabled: visible
        layer.effect: ShapeMask {
            radius: cellState.cornerRadius
        }
    }


    // Existing group.
    Item {
        anchors.fill: parent
        visible: !cell.isCreateCell

        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: cellState.cornerRadius - 1
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: Qt.rgba(0, 0, 0, 0.3)
                }
                GradientStop {
                    position: 1
                    color: Qt.rgba(0, 0, 0, 0.8)
                }
            }
        }

        Text {
            id: nameText

            anchors.centerIn: parent
            width: parent.width - 28
            opacity: cell.nameHidden ? 0 : 1
            text: cell.name
            color: Theme.text
            font.family: Theme.titleFamily
            font.bold: true
            font.pixelSize: Math.max(16, Math.min(22, cell.width * 0.11))
            lineHeight: 1.05
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Rectangle {
            id: memberBadge

            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 12
            height: 26
            width: badgeRow.implicitWidth + 16
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.12)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)

            Row {
                id: badgeRow

                anchors.centerIn: parent
                spacing: 5

                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "group"
                    size: 15
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: cell.memberCount
                    color: Theme.text
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
        }

        Rectangle {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            width: 26
            height: 26
            radius: 13
            visible: !cell.showsAlarm
            color: Qt.rgba(1, 1, 1, 0.12)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)

            AppIcon {
                anchors.centerIn: parent
                name: "chevronRight"
                size: 16
            }
        }

        Text {
            id: alarm

            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 8
            anchors.bottomMargin: 4
            visible: cell.showsAlarm
            text: cellState.alarmText
            font.pixelSize: 34

            SequentialAnimation on scale {
                running: alarm.visible
                loops: Animation.Infinite

                NumberAnimation {
                    from: 0.85
                    to: 1.025
                    duration: 450
                    easing.type: Easing.InOutSine
                }

                NumberAnimation {
                    from: 1.025
                    to: 0.85
                    duration: 450
                    easing.type: Easing.InOutSine
                }
            }

            SequentialAnimation on rotation {
                running: alarm.visible
                loops: Animation.Infinite

                NumberAnimation {
                    from: 0
                    to: 8
                    duration: 70
                }

                NumberAnimation {
                    from: 8
                    to: -8
                    duration: 140
                }

                NumberAnimation {
                    from: -8
                    to: 0
                    duration: 70
                }

                PauseAnimation {
                    duration: 620
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: cellState.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
    }

    // Create-group cell.
    Column {
        anchors.centerIn: parent
        visible: cell.isCreateCell
        spacing: 10

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: cellState.createCircleSize
            height: width
            radius: width / 2
            color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.16)

            AppIcon {
                anchors.centerIn: parent
                name: "groupAdd"
                size: cellState.createIconSize
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: cellState.createTitle
            color: Theme.text
            font.family: Theme.titleFamily
            font.bold: true
            font.pixelSize: 16
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: cellState.createSubtitle
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: 13
        }
    }

    TapHandler {
        onTapped: cell.tapped()
    }
}
