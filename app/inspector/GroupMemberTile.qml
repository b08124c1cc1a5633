pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// One member of a group in a 60-high bar: their picture blurred behind the row, the picture
// again fading out at the left, the name and, while they attend with a delay, a line scrolling
// how late or early they will be and when they arrive; at the right their answer for the current
// hop. The signed-in member is outlined, the group's creator crowned. Set `width`.
Item {
    id: tile

    property string name
    property string pictureUrl
    property string avatarSeed
    property bool isSelf: false
    property bool hasCurrentHop: false
    /// -1: no attendance in the current hop; 0: not attending; 1: attending.
    property int attendance: -1
    property bool hasDelay: false
    /// Negative: early.
    property int delayMinutes: 0
    /// The hop's agreed time; invalid: the arrival counts from now.
    property date hopTime
    property int stage: 0
    property bool isGroupCreator: false

    readonly property bool showsDelayLine: hasDelay && attendance === 1
    readonly property var answer: GroupMemberTileFormat.answerLabel(hasCurrentHop, attendance, stage)

    implicitWidth: 320
    height: 60

    Rectangle {
        id: shape

        anchors.fill: parent
        radius: 20
        color: Theme.primary
    }

    Item {
        id: content

        anchors.fill: parent
        layer.enabled: true
        layer.effect: ShapeMask {
            radius: shape.radius
        }

        ProfileDisplay {
            id: backdropPicture

            anchors.fill: parent
            size: 60
            imageUrl: tile.pictureUrl
            seed: tile.avatarSeed
            meshGradientFallback: true
            layer.enabled: true
            layer.smooth: true
            layer.effect: BlurEffect {
                deviation: 8
            }
        }

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.5)
        }

        ProfileDisplay {
            id: picture

            width: 60
            height: 60
            size: 60
            imageUrl: tile.pictureUrl
            seed: tile.avatarSeed
            layer.enabled: true
            layer.effect: ShapeMask {
                fadeOut: 0.25
            }
        }

        Column {
            anchors.left: picture.right
            anchors.leftMargin: 8
            anchors.right: answerBox.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            StyledText {
                objectName: "memberName"
                width: parent.width
                textStyle: AppTextStyles.titleSmall
                text: tile.name !== "" ? tile.name : "Anonymous"
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Item {
                id: marquee

                objectName: "delayLine"
                readonly property string text: tile.showsDelayLine
                                               ? GroupMemberTileFormat.marqueeText(tile.hopTime, tile.delayMinutes, new Date())
                                               : ""
                readonly property real period: lineText.implicitWidth + 18

                visible: tile.showsDelayLine
                width: parent.width
                height: lineText.implicitHeight
                clip: true
                layer.enabled: visible
                layer.effect: ShapeMask {
                    fadeIn: 0.15
                    fadeOut: 0.15
                }

                Row {
                    id: strip

                    spacing: 18

                    NumberAnimation on x {
                        running: marquee.visible && marquee.period > 18
                        from: 0
                        to: -marquee.period
                        duration: marquee.period / 25 * 1000
                        loops: Animation.Infinite
                    }

                    StyledText {
                        id: lineText

                        textStyle: AppTextStyles.bodyMedium
                        lineHeight: 1.25
                        text: marquee.text
                    }

                    StyledText {
                        textStyle: AppTextStyles.bodyMedium
                        lineHeight: 1.25
                        text: marquee.text
                    }
                }
            }
        }

        Text {
            id: answerBox

            objectName: "answerLabel"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: tile.hasCurrentHop ? 104 : 0
            visible: tile.hasCurrentHop
            horizontalAlignment: Text.AlignRight
            color: "white"
            font.pixelSize: 14
            font.bold: true
            text: tile.answer.text
            opacity: tile.answer.dimmed ? 0.5 : 1
            elide: Text.ElideRight
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 20
        visible: tile.isSelf
        color: "transparent"
        border.width: 2
        border.color: "#E7EDF6"
    }

    AppIcon {
        objectName: "creatorCrown"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        visible: tile.isGroupCreator
        name: "crown"
        size: 12
        color: Qt.rgba(1, 1, 1, 0.85)
    }
}
