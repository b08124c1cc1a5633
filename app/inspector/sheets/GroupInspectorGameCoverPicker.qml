pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A horizontally scrolling row of game covers, 128 high: first "No Game", then one tile per
// option. The tile whose asset is `selectedAssetPath` is highlighted ("No Game" when it is
// empty). A tap reports the tile's asset, or "" for "No Game" and for a tap on the tile that is
// already selected (a second tap deselects). The owner keeps the selection.
Flickable {
    id: picker

    /// gameCoverOption values (GameCoverCatalog.options).
    property var options: []
    property string selectedAssetPath

    signal selected(string assetPath)

    implicitWidth: 400
    height: 128
    contentWidth: row.width
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    component CoverTile: Item {
        id: coverTile

        required property int index
        /// "" for the no-game tile.
        property string assetPath
        property string name
        readonly property bool isSelected: assetPath === picker.selectedAssetPath

        width: 96
        height: 128

        Rectangle {
            anchors.fill: parent
            radius: 18
            color: coverTile.isSelected ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 1, 1, 0.05)
            border.width: 1
            border.color: coverTile.isSelected ? Qt.rgba(1, 1, 1, 0.95) : Qt.rgba(1, 1, 1, 0.1)

            Behavior on color {
                ColorAnimation { duration: 180; easing.type: Easing.OutCubic }
            }
            Behavior on border.color {
                ColorAnimation { duration: 180; easing.type: Easing.OutCubic }
            }
        }

        Item {
            anchors.fill: parent
            anchors.margins: 3
            layer.enabled: true
            layer.effect: ShapeMask {
                radius: 15
            }

            Image {
                anchors.fill: parent
                visible: coverTile.assetPath !== ""
                source: visible ? "qrc:/qt/qml/Zelvora/" + coverTile.assetPath : ""
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 180
                sourceSize.height: 240
                asynchronous: true
            }

            GradientFill {
                anchors.fill: parent
                visible: coverTile.assetPath === ""
                stops: [{ position: 0, color: Qt.rgba(1, 1, 1, 0.08) }, { position: 1, color: Qt.rgba(1, 1, 1, 0.02) }]
            }

            AppIcon {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -12
                visible: coverTile.assetPath === ""
                name: "gamepadOff"
                size: 28
                color: Qt.rgba(1, 1, 1, 0.7)
            }

            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.06) }
                    GradientStop { position: 0.52; color: Qt.rgba(0, 0, 0, 0.55) }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.86) }
                }
            }

            Text {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                text: coverTile.name
                color: "white"
                font.bold: true
                font.pixelSize: 13
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: picker.selected(InspectorSheetFormat.coverPickerChoiceText(coverTile.assetPath,
                                                                                  picker.selectedAssetPath))
        }
    }

    Row {
        id: row

        spacing: 8

        CoverTile {
            objectName: "coverTile0"
            index: 0
            name: "No Game"
        }

        Repeater {
            model: picker.options

            CoverTile {
                required property var modelData

                objectName: "coverTile" + (index + 1)
                assetPath: modelData.assetPath
                name: modelData.name
            }
        }
    }
}
