pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The punctuality leaderboard: one rounded row per ranked member; a tap expands the row into
// the member's scored hops, each with its points and, when late, the penalty bar.
Item {
    id: tile

    required property GroupPunctualityTileState tileState

    implicitHeight: tileState.isEmpty ? emptyLabel.implicitHeight : rows.implicitHeight

    Text {
        id: emptyLabel

        objectName: "punctualityEmpty"
        x: tile.tileState.horizontalPadding
        width: tile.width - 2 * x
        visible: tile.tileState.isEmpty
        text: tile.tileState.emptyText
        wrapMode: Text.WordWrap
        color: Qt.rgba(1, 1, 1, 0.6)
        font.family: Theme.titleFamily
    }

    component PointsChip: Rectangle {
        required property string text
        required property color textColor

        implicitWidth: chipText.implicitWidth + 16
        implicitHeight: chipText.implicitHeight + 6
        radius: height / 2
        color: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.14)

        Text {
            id: chipText

            anchors.centerIn: parent
            text: parent.text
            color: parent.textColor
            font.family: Theme.titleFamily
            font.bold: true
            font.pixelSize: 12
        }
    }

    component HistoryEntry: Column {
        id: entryView

        required property var entry
        property string noShowText

        spacing: 4

        Item {
            width: entryView.width
            height: Math.max(entryTexts.implicitHeight, chip.implicitHeight)

            Column {
                id: entryTexts

                width: parent.width - chip.width - 8

                Text {
                    width: parent.width
                    text: entryView.entry.agenda
                    elide: Text.ElideRight
                    color: "white"
                    font.family: Theme.titleFamily
                    font.bold: true
                }
                Text {
                    text: entryView.entry.timeText
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.family: Theme.titleFamily
                    font.pixelSize: 12
                }
                Text {
                    visible: entryView.entry.isNoShow
                    text: entryView.noShowText
                    color: "#FF7A7A"
                    font.family: Theme.titleFamily
                    font.bold: true
                    font.pixelSize: 12
                }
            }
            PointsChip {
                id: chip

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: entryView.entry.pointsText
                textColor: entryView.entry.pointsColor
            }
        }

        Rectangle {
            visible: entryView.entry.hasPenalty
            width: entryView.width
            height: 10
            radius: 5
            color: Qt.rgba(1, 1, 1, 0.1)

            Rectangle {
                width: parent.width * (entryView.entry.penaltyFraction ?? 0)
                height: parent.height
                radius: 5
                color: "#FF7A7A"
            }
        }
        Text {
            visible: entryView.entry.hasPenalty
            width: entryView.width
            horizontalAlignment: Text.AlignRight
            text: entryView.entry.penaltyWindowText ?? ""
            color: Qt.rgba(1, 1, 1, 0.6)
            font.family: Theme.titleFamily
            font.pixelSize: 11
        }
        Text {
            visible: entryView.entry.hasPenalty
            width: entryView.width
            wrapMode: Text.WordWrap
            text: entryView.entry.penaltyText ?? ""
            color: Qt.rgba(1, 1, 1, 0.75)
            font.family: Theme.titleFamily
            font.pixelSize: 12
        }
    }

    Column {
        id: rows

        x: tile.tileState.horizontalPadding
        width: tile.width - 2 * x
        spacing: tile.tileState.rowSpacing
        visible: !tile.tileState.isEmpty

        Repeater {
            model: tile.tileState

            delegate: Rectangle {
                id: row

                required property int rank
                required property var groupUserId
                required property string uid
                required property string name
                required property var picture
                required property string totalText
                required property string scoredHopsText
                required property real borderWidth
                required property color borderColor
                required property bool expanded
                required property var history
                required property bool historyScrolls

                objectName: "punctualityRow" + rank
                width: rows.width
                height: content.height + 20
                radius: 16
                color: Qt.rgba(1, 1, 1, expanded ? 0.08 : 0.05)
                border.width: borderWidth
                border.color: borderColor

                Behavior on color {
                    ColorAnimation {
                        duration: tile.tileState.decorationDuration
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: tile.tileState.toggleExpanded(row.groupUserId)
                }

                Column {
                    id: content

                    x: 10
                    y: 10
                    width: row.width - 20

                    Row {
                        width: content.width
                        spacing: 10

                        Rectangle {
                            width: 26
                            height: 26
                            radius: 6
                            anchors.verticalCenter: parent.verticalCenter
                            color: Qt.rgba(1, 1, 1, 0.1)

                            Text {
                                anchors.centerIn: parent
                                text: row.rank
                                color: "white"
                                font.family: Theme.titleFamily
                                font.bold: true
                            }
                        }
                        ProfileDisplay {
                            anchors.verticalCenter: parent.verticalCenter
                            imageUrl: row.picture ?? ""
                            seed: row.uid
                            size: 30
                            rounded: true
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: content.width - 26 - 30 - totalChip.width - 20 - 4 * 10

                            Text {
                                width: parent.width
                                text: row.name
                                elide: Text.ElideRight
                                color: "white"
                                font.family: Theme.titleFamily
                                font.bold: true
                            }
                            Text {
                                text: row.scoredHopsText
                                color: Qt.rgba(1, 1, 1, 0.6)
                                font.family: Theme.titleFamily
                                font.pixelSize: 12
                            }
                        }
                        PointsChip {
                            id: totalChip

                            anchors.verticalCenter: parent.verticalCenter
                            text: row.totalText
                            textColor: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            text: "\u25BE"
                            color: Qt.rgba(1, 1, 1, 0.7)
                            rotation: row.expanded ? 180 : 0

                            Behavior on rotation {
                                NumberAnimation {
                                    duration: tile.tileState.arrowDuration
                                    easing.type: Easing.OutCubic
                                }
                            }
                        }
                    }

                    // The history: grows and fades in, sliding down from 5 % above.
                    Item {
                        id: historyBox

                        width: content.width
                        height: row.expanded ? historyContent.height + 10 : 0
                        opacity: row.expanded ? 1 : 0
                        clip: true

                        Behavior on height {
                            NumberAnimation {
                                duration: row.expanded ? tile.tileState.expandInDuration
                                                       : tile.tileState.expandOutDuration
                                easing.type: row.expanded ? Easing.OutCubic : Easing.InCubic
                            }
                        }
                        Behavior on opacity {
                            NumberAnimation {
                                duration: row.expanded ? tile.tileState.expandInDuration
                                                       : tile.tileState.expandOutDuration
                                easing.type: row.expanded ? Easing.OutCubic : Easing.InCubic
                            }
                        }

                        Item {
                            id: historyContent

                            y: 10 + (row.expanded ? 0 : -0.05 * height)
                            width: historyBox.width
                            height: row.historyScrolls ? tile.tileState.scrollingHistoryHeight
                                                       : shortHistory.implicitHeight

                            Behavior on y {
                                NumberAnimation {
                                    duration: row.expanded ? tile.tileState.expandInDuration
                                                           : tile.tileState.expandOutDuration
                                }
                            }

                            Column {
                                id: shortHistory

                                visible: !row.historyScrolls
                                width: parent.width
                                spacing: tile.tileState.historySpacing

                                Repeater {
                                    model: row.historyScrolls ? [] : row.history

                                    delegate: HistoryEntry {
                                        required property var modelData

                                        width: shortHistory.width
                                        entry: modelData
                                        noShowText: tile.tileState.texts.noShow
                                    }
                                }
                            }
                            ListView {
                                objectName: "scrollingHistory"
                                visible: row.historyScrolls
                                anchors.fill: parent
                                clip: true
                                spacing: tile.tileState.historySpacing
                                model: row.historyScrolls ? row.history : []

                                delegate: HistoryEntry {
                                    required property var modelData

                                    width: ListView.view.width
                                    entry: modelData
                                    noShowText: tile.tileState.texts.noShow
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
