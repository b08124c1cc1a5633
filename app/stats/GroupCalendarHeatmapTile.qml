pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zelvora

// The hop calendar: a month per page (swipe, mouse wheel or the header's arrows), days shaded by
// their number of hops against the month's busiest day, and the legend of the shades.
Item {
    id: tile

    required property GroupCalendarHeatmapTileState tileState

    // The app's window is its screen on the desktop (Screen reads 0 until the item is shown).
    // Reading tileState.tileWidth here makes the binding follow it: the call alone would not.
    readonly property real calendarWidth: tileState.tileWidth >= 0 ? tileState.calendarWidth(width, Window.width > 0 ? Window.width : Screen.width) : 0
    readonly property real cellWidth: calendarWidth / 7
    readonly property real cellHeight: tileState.rowHeight(calendarWidth)
    // Pixels the page moves for one notch of an upright wheel over the calendar.
    readonly property real wheelStep: 60

    // The scrolling page the tile sits on, if any.
    function enclosingPage(): Flickable {
        for (let item = tile.parent; item; item = item.parent) {
            if (item instanceof Flickable)
                return item as Flickable;
        }
        return null;
    }

    implicitHeight: column.implicitHeight

    component Chevron: AbstractButton {
        id: chevron

        required property string glyph
        required property string tip

        implicitWidth: 36
        implicitHeight: 36
        ToolTip.visible: hovered
        ToolTip.text: tip
        contentItem: Text {
            text: chevron.glyph
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: chevron.enabled ? "white" : Qt.rgba(1, 1, 1, 0.25)
            font.pixelSize: 22
        }
    }

    Column {
        id: column

        anchors.horizontalCenter: parent.horizontalCenter
        width: tile.calendarWidth
        spacing: 8

        Item {
            width: column.width
            height: 36

            Chevron {
                objectName: "previousMonth"
                anchors.left: parent.left
                glyph: "\u2039"
                tip: "Previous month"
                enabled: tile.tileState.canGoPrevious
                onClicked: tile.tileState.changeMonth(-1)
            }
            Text {
                objectName: "visibleMonthTitle"
                anchors.centerIn: parent
                text: tile.tileState.visibleMonthTitle
                color: "white"
                font.family: Theme.titleFamily
                font.bold: true
                font.pixelSize: 16
            }
            Chevron {
                objectName: "nextMonth"
                anchors.right: parent.right
                glyph: "\u203A"
                tip: "Next month"
                enabled: tile.tileState.canGoNext
                onClicked: tile.tileState.changeMonth(1)
            }
        }

        Rectangle {
            anchors.right: parent.right
            width: badgeText.implicitWidth + 14
            height: badgeText.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.08)

            Text {
                id: badgeText

                anchors.centerIn: parent
                text: tile.tileState.monthTotalText
                color: Qt.rgba(1, 1, 1, 0.8)
                font.family: Theme.titleFamily
                font.pixelSize: 11
            }
        }

        Row {
            Repeater {
                model: tile.tileState.weekdayLabels

                delegate: Text {
                    required property string modelData

                    width: tile.cellWidth
                    height: tile.tileState.weekdayRowHeight(tile.calendarWidth)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: modelData
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.family: Theme.titleFamily
                    font.pixelSize: 11
                }
            }
        }

        ListView {
            id: pages

            objectName: "calendarPages"
            width: column.width
            height: tile.cellHeight * tile.tileState.visibleWeekRows
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            highlightMoveDuration: tile.tileState.pageDuration
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: tile.tileState

            // A swipe settled on a page.
            onMovementEnded: tile.tileState.reportPageChanged(currentIndex)
            Component.onCompleted: {
                positionViewAtIndex(tile.tileState.visiblePage, ListView.Beginning);
                currentIndex = tile.tileState.visiblePage;
                tile.tileState.calendarCreated();
                tile.tileState.pageRequested.connect(page => {
                    pages.currentIndex = page;
                    tile.tileState.reportPageChanged(page);
                });
                tile.tileState.visibleMonthChanged.connect(() => {
                    if (pages.currentIndex !== tile.tileState.visiblePage)
                        pages.currentIndex = tile.tileState.visiblePage;
                });
            }

            // A sideways wheel or swipe pages the months. The list would take an upright wheel
            // for itself, so that one is handed to the page around the tile, which scrolls on
            // under the pointer.
            WheelHandler {
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onWheel: event => {
                    const sideways = Math.abs(event.angleDelta.x) > Math.abs(event.angleDelta.y);
                    if (sideways) {
                        tile.tileState.changeMonth(event.angleDelta.x > 0 ? -1 : 1);
                        return;
                    }
                    const page = tile.enclosingPage();
                    if (!page)
                        return;
                    const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * tile.wheelStep;
                    const bottom = Math.max(0, page.contentHeight - page.height);
                    page.contentY = Math.max(0, Math.min(bottom, page.contentY - step));
                }
            }

            delegate: Grid {
                id: monthPage

                required property var cells

                width: pages.width
                columns: 7

                Repeater {
                    model: monthPage.cells

                    delegate: Item {
                        id: cell

                        required property var modelData

                        width: tile.cellWidth
                        height: tile.cellHeight

                        Rectangle {
                            readonly property real side: tile.tileState.daySide(cell.width, cell.height)

                            visible: cell.modelData.day > 0
                            anchors.centerIn: parent
                            width: side
                            height: side
                            radius: 10
                            color: cell.modelData.fillColor ?? "transparent"
                            border.width: 2
                            border.color: cell.modelData.borderColor ?? "transparent"

                            Text {
                                x: 6
                                y: 4
                                text: cell.modelData.day
                                color: cell.modelData.dayNumberColor ?? "white"
                                font.family: Theme.titleFamily
                                font.bold: cell.modelData.isToday ?? false
                                font.pixelSize: 12
                            }
                            Text {
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.margins: 5
                                text: cell.modelData.countText ?? ""
                                color: Qt.rgba(1, 1, 1, 0.5)
                                font.family: Theme.titleFamily
                                font.bold: true
                                font.pixelSize: 10
                            }
                        }
                    }
                }
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 6

            Repeater {
                model: tile.tileState.legendColors

                delegate: Rectangle {
                    required property color modelData

                    width: 12
                    height: 12
                    radius: 3
                    color: modelData
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                }
            }
        }
    }
}
