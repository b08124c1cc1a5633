pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Zelvora

// The inspector's bottom sheet: fills its parent with a dim layer and raises a rounded dark panel
// over the lower `heightFactor` of it with a grab handle, the title and subtitle, the children
// (stretched to the panel's width) in a scrolling area and the footer buttons in a row.
// Clicking the dim layer, pressing Escape or dragging the panel's top part down emits
// `dismissed()`; the owner closes the sheet.
Item {
    id: sheet

    property string title
    property string subtitle
    property real heightFactor: 0.84
    default property alias content: body.data
    /// The footer's buttons, side by side; set Layout.fillWidth on those that share the row.
    property alias footer: footerRow.data

    signal dismissed

    // How far the panel is dragged down.
    property real dragOffset: 0

    focus: true
    Keys.onEscapePressed: sheet.dismissed()

    Rectangle {
        objectName: "sheetDim"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55 * (1 - Math.min(1, sheet.dragOffset / Math.max(1, panel.height))))

        MouseArea {
            anchors.fill: parent
            onClicked: sheet.dismissed()
        }
    }

    Rectangle {
        id: panel

        objectName: "sheetPanel"
        x: 10
        y: sheet.height * (1 - sheet.heightFactor) + 10 + sheet.dragOffset
        width: sheet.width - 20
        height: sheet.height * sheet.heightFactor - 10
        radius: 34
        color: Qt.rgba(0x0B / 255, 0x0D / 255, 0x11 / 255, 0.98)
        border.width: 1
        border.color: AppChrome.borderColor(0.12)

        // Clicks on the panel stay on the panel.
        MouseArea {
            anchors.fill: parent
        }

        Item {
            id: header

            width: parent.width
            height: headerColumn.y + headerColumn.height + 4

            Rectangle {
                objectName: "grabHandle"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                width: 44
                height: 5
                radius: 2.5
                color: Qt.rgba(1, 1, 1, 0.18)
            }

            Column {
                id: headerColumn

                x: 18
                y: 12 + 5 + 18
                width: parent.width - 36
                spacing: 6

                StyledText {
                    width: parent.width
                    textStyle: AppTextStyles.titleLarge
                    text: sheet.title
                    wrapMode: Text.Wrap
                }

                StyledText {
                    width: parent.width
                    visible: sheet.subtitle !== ""
                    textStyle: AppTextStyles.bodyMedium
                    color: Qt.rgba(1, 1, 1, 0.74)
                    text: sheet.subtitle
                    wrapMode: Text.Wrap
                }
            }

            DragHandler {
                id: drag

                target: null
                xAxis.enabled: false
                onTranslationChanged: sheet.dragOffset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (active)
                        return;
                    if (sheet.dragOffset > Math.min(120, panel.height / 4))
                        sheet.dismissed();
                    else
                        settle.start();
                }
            }

            NumberAnimation {
                id: settle

                target: sheet
                property: "dragOffset"
                to: 0
                duration: 220
                easing.type: Easing.OutCubic
            }
        }

        Flickable {
            id: scroller

            x: 18
            y: header.height + 18
            width: parent.width - 36
            height: footerRow.y - 14 - 24 - y
            contentWidth: width
            contentHeight: body.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: body

                width: scroller.width
                onChildrenChanged: {
                    for (let i = 0; i < children.length; ++i)
                        children[i].width = Qt.binding(() => body.width);
                }
            }
        }

        RowLayout {
            id: footerRow

            x: 18
            width: parent.width - 36
            y: parent.height - 18 - height
            spacing: 10
        }
    }
}
