pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The IRL proposal's destination: a place search with its results, and the map where the pin
// is dropped by a tap. The chosen pin and centre go back to the page through the two signals.
Column {
    id: picker

    required property AppTree tree
    property var currentLocation: null
    property var destination: null
    property var mapCenter: null
    property real borderRadius: 20
    // The page's scrolling view: the search field is brought into view when it gains focus.
    property Flickable scrollView: null
    signal destinationSelected(real latitude, real longitude)
    signal centerChanged(real latitude, real longitude)

    spacing: 8

    GroupInspectorIrlProposalPickerState {
        id: pickerState

        tree: picker.tree
        currentLocation: picker.currentLocation
        destination: picker.destination
        mapCenter: picker.mapCenter
        onDestinationSelected: (latitude, longitude) => picker.destinationSelected(latitude, longitude)
        onCenterChanged: (latitude, longitude) => picker.centerChanged(latitude, longitude)
        onResultChosen: searchField.focus = false
        onSearchTextChanged: if (searchField.text !== searchText) searchField.text = searchText
    }

    Text {
        text: "IRL Hop • Destination Pin"
        color: "white"
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 16
    }

    Rectangle {
        width: picker.width
        height: 48
        radius: 24
        color: Qt.rgba(1, 1, 1, 0.1)
        border.color: Qt.rgba(1, 1, 1, 0.15)

        MapIcon {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            color: Qt.rgba(1, 1, 1, 0.7)
        }

        TextField {
            id: searchField

            objectName: "placeSearchField"
            x: 40
            width: parent.width - x - trailing.width - 8
            anchors.verticalCenter: parent.verticalCenter
            placeholderText: "Search place or address"
            enabled: !pickerState.searching
            color: "white"
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.5)
            font.family: Theme.titleFamily
            inputMethodHints: Qt.ImhNoPredictiveText
            background: null
            onTextEdited: pickerState.handleAddressSearchChanged(text)
            onAccepted: pickerState.searchAddress()
            onActiveFocusChanged: if (activeFocus) focusTimer.restart()
        }

        // The field scrolls to 24 % from the top of the page once the keyboard had time to open.
        Timer {
            id: focusTimer

            interval: 280
            onTriggered: {
                const view = picker.scrollView;
                if (!view || !searchField.activeFocus)
                    return;
                const fieldY = searchField.mapToItem(view.contentItem, 0, 0).y;
                const target = Math.max(0, Math.min(fieldY - 0.24 * view.height,
                                                    view.contentHeight - view.height));
                scrollAnimation.to = target;
                scrollAnimation.restart();
            }
        }

        NumberAnimation {
            id: scrollAnimation

            target: picker.scrollView
            property: "contentY"
            duration: 280
            easing.type: Easing.OutCubic
        }

        Row {
            id: trailing

            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            BusyIndicator {
                width: 28
                height: 28
                visible: pickerState.searching
                running: visible
            }
            ToolButton {
                objectName: "placeSearchClear"
                width: 32
                height: 32
                visible: !pickerState.searching && pickerState.canClear
                ToolTip.text: "Clear place search"
                ToolTip.visible: hovered
                onClicked: {
                    pickerState.clearAddressSearch();
                    searchField.text = "";
                }
                contentItem: MapIcon { name: "close"; size: 16; color: "white" }
            }
            ToolButton {
                objectName: "placeSearchGo"
                width: 32
                height: 32
                visible: !pickerState.searching
                enabled: pickerState.canSearch
                opacity: enabled ? 1 : 0.4
                ToolTip.text: "Search place or address"
                ToolTip.visible: hovered
                onClicked: pickerState.searchAddress()
                contentItem: MapIcon { name: "go"; size: 18; color: "white" }
            }
        }
    }

    // The results, or the status message.
    Item {
        width: picker.width
        height: pickerState.results.length > 0 ? Math.min(resultsColumn.implicitHeight, 230)
              : pickerState.statusMessage !== "" ? statusRow.implicitHeight + 24 : 0
        visible: height > 0
        clip: true

        Behavior on height { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Qt.rgba(0.05, 0.06, 0.09, 0.92)
            border.color: Qt.rgba(1, 1, 1, 0.08)
        }

        Flickable {
            anchors.fill: parent
            visible: pickerState.results.length > 0
            contentHeight: resultsColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: resultsColumn

                width: parent.width

                Repeater {
                    model: pickerState.results

                    delegate: Item {
                        id: row

                        required property var modelData
                        required property int index

                        objectName: "placeResult_" + index
                        width: resultsColumn.width
                        height: 56

                        Rectangle {
                            width: parent.width - 24
                            x: 12
                            height: 1
                            color: Qt.rgba(1, 1, 1, 0.08)
                            visible: row.index > 0
                        }
                        MapIcon {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            name: "place"
                            color: "#FF6B81"
                        }
                        Column {
                            x: 44
                            width: parent.width - x - 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2

                            Text {
                                width: parent.width
                                text: row.modelData.name
                                color: "white"
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: Theme.titleFamily
                                font.bold: true
                            }
                            Text {
                                width: parent.width
                                visible: text !== ""
                                text: row.modelData.subtitle
                                color: Qt.rgba(1, 1, 1, 0.6)
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: Theme.titleFamily
                                font.pixelSize: 12
                            }
                        }
                        TapHandler {
                            onTapped: pickerState.selectAddressResult(row.index)
                        }
                    }
                }
            }
        }

        Row {
            id: statusRow

            x: 14
            y: 12
            width: parent.width - 28
            spacing: 10
            visible: pickerState.results.length === 0 && pickerState.statusMessage !== ""

            MapIcon {
                name: "searchOff"
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            Text {
                objectName: "placeSearchStatus"
                width: parent.width - 30
                text: pickerState.statusMessage
                color: "white"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: Theme.titleFamily
            }
        }
    }

    Rectangle {
        width: picker.width
        height: 260
        radius: picker.borderRadius
        color: "#0d1b2a"
        clip: true

        MapboxIrlMap {
            id: proposalMap

            objectName: "irlProposalMap"
            anchors.fill: parent
            mapState: pickerState.mapState
            onTapped: (latitude, longitude) => pickerState.dropPin(latitude, longitude)
            onCameraSettled: (latitude, longitude, zoom) => pickerState.cameraSettled(latitude, longitude, zoom)
        }

        Rectangle {
            x: 10
            y: 10
            width: hint.implicitWidth + 16
            height: hint.implicitHeight + 8
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.7)
            visible: !pickerState.hasDestination

            Text {
                id: hint

                anchors.centerIn: parent
                text: "Tap to drop destination pin"
                color: "white"
                font.family: Theme.titleFamily
                font.pixelSize: 12
            }
        }
    }
}
