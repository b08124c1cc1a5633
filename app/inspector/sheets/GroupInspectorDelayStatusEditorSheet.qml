pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvora

// "Delay Status": when the member will arrive relative to the hop time. A header card with the
// expected arrival, Late/Early and Minutes/Time controls, the minutes wheel or an exact-time
// picker, other attendees' live statuses to copy, and Cancel / Set Status. Everything it shows
// and decides comes from `sheetState`, which also closes the sheet (its `closed()` signal).
InspectorActionSheetScaffold {
    id: sheet

    required property GroupInspectorDelayStatusEditorSheetState sheetState

    title: sheet.sheetState.texts.title
    heightFactor: 0.95
    onDismissed: sheetState.cancel()

    component Segmented: Rectangle {
        id: control

        property var labels: []
        property int selectedIndex: 0
        property string objectPrefix

        signal activated(int index)

        height: 40
        radius: 14
        color: AppChrome.surface(0.06)
        border.width: 1
        border.color: AppChrome.borderColor(0.12)

        Rectangle {
            x: 3 + control.selectedIndex * (control.width - 6) / control.labels.length
            y: 3
            width: (control.width - 6) / control.labels.length
            height: control.height - 6
            radius: 11
            color: "#E7EDF6"

            Behavior on x {
                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
            }
        }

        Row {
            id: segments

            anchors.fill: parent
            anchors.margins: 3

            Repeater {
                model: control.labels

                Item {
                    required property string modelData
                    required property int index

                    objectName: control.objectPrefix + modelData
                    width: segments.width / control.labels.length
                    height: segments.height

                    StyledText {
                        anchors.centerIn: parent
                        textStyle: AppTextStyles.labelMedium
                        color: parent.index === control.selectedIndex ? "black" : "white"
                        text: parent.modelData
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: control.activated(parent.index)
                    }
                }
            }
        }
    }

    component Chip: Rectangle {
        property alias text: chipText.text

        implicitWidth: chipText.implicitWidth + 20
        implicitHeight: chipText.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.12)
        border.width: 1
        border.color: AppChrome.borderColor(0.2)

        StyledText {
            id: chipText

            anchors.centerIn: parent
            textStyle: AppTextStyles.labelMedium
        }
    }

    // Header card.
    Item {
        height: card.height + 14

        Rectangle {
            id: card

            width: parent.width
            height: cardTexts.height + 36
            radius: 22
            color: Theme.primary
            border.width: 1
            border.color: AppChrome.borderColor(0.16)
            clip: true

            Image {
                anchors.fill: parent
                anchors.margins: 1
                source: sheet.sheetState.backgroundMedia
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                opacity: 0.9
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: parent.radius
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.12) }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.62) }
                }
            }

            Column {
                id: cardTexts

                x: 18
                y: 18
                width: parent.width - 36
                spacing: 4

                StyledText {
                    textStyle: AppTextStyles.bodyMedium
                    color: Qt.rgba(1, 1, 1, 0.78)
                    text: sheet.sheetState.texts.expectedArrival
                }

                StyledText {
                    objectName: "delayArrival"
                    textStyle: AppTextStyles.headlineLarge
                    text: sheet.sheetState.arrivalTimeText
                }

                StyledText {
                    objectName: "delayLabel"
                    textStyle: AppTextStyles.labelLarge
                    text: sheet.sheetState.delayLabel
                }

                Flow {
                    width: parent.width
                    spacing: 8
                    topPadding: 6

                    Chip {
                        text: sheet.sheetState.hopTimeChipText
                    }

                    Chip {
                        text: sheet.sheetState.currentTimeChipText
                    }
                }
            }
        }
    }

    Segmented {
        objectName: "delayDirection"
        objectPrefix: "direction"
        labels: ["Late", "Early"]
        selectedIndex: sheet.sheetState.isEarly ? 1 : 0
        onActivated: index => sheet.sheetState.setEarly(index === 1)
    }

    Item {
        height: 10
    }

    Segmented {
        objectName: "delayMode"
        objectPrefix: "mode"
        labels: ["Minutes", "Time"]
        selectedIndex: sheet.sheetState.useExactTime ? 1 : 0
        onActivated: index => sheet.sheetState.setUseExactTime(index === 1)
    }

    Item {
        id: chooser

        // The wheel's labels, replaced only when they differ, so that the once-a-second refresh
        // does not reset the wheel.
        property var labels: sheet.sheetState.minuteOptionLabels
        // Set while the labels are replaced: the wheel's reset to the first item is not a choice
        // (the state then asks for the wheel to move to its selection).
        property bool replacing: false

        height: 180 + 20

        Connections {
            target: sheet.sheetState

            function onChanged() {
                const fresh = sheet.sheetState.minuteOptionLabels;
                if (JSON.stringify(fresh) !== JSON.stringify(chooser.labels)) {
                    chooser.replacing = true;
                    chooser.labels = fresh;
                    chooser.replacing = false;
                }
            }

            function onMoveWheelRequested(index, animated) {
                // Qt 6.4's qmltypes declare Qt.callLater as a QJSValue property, not a method.
                Qt.callLater(() => { // qmllint disable type
                    if (minuteWheel.visible && index < minuteWheel.count && minuteWheel.currentIndex !== index)
                        minuteWheel.currentIndex = index;
                });
            }
        }

        Tumbler {
            id: minuteWheel

            objectName: "delayMinutesWheel"
            y: 10
            width: parent.width
            height: 180
            visible: !sheet.sheetState.useExactTime && sheet.sheetState.emptyText === ""
            model: chooser.labels
            wrap: false
            visibleItemCount: 5
            Component.onCompleted: currentIndex = sheet.sheetState.initialWheelIndex
            onMovingChanged: {
                if (!moving)
                    sheet.sheetState.selectMinuteIndex(currentIndex);
            }
            onCurrentIndexChanged: {
                if (!moving && !chooser.replacing)
                    sheet.sheetState.selectMinuteIndex(currentIndex);
            }

            delegate: Text {
                required property string modelData
                required property int index

                text: modelData
                color: "white"
                font.pixelSize: 20
                font.bold: index === minuteWheel.currentIndex
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1 - Math.abs(Tumbler.displacement) / (minuteWheel.visibleItemCount / 2 + 0.5)
            }
        }

        Item {
            id: exactPicker

            // Re-created when the direction or the earliest choosable time changes.
            readonly property string key: sheet.sheetState.isEarly + "|" + sheet.sheetState.minimumExactTime
            property bool reloading: false
            readonly property bool active: !reloading && sheet.sheetState.useExactTime && sheet.sheetState.hasExactTimeRange

            y: 10 - 10
            width: parent.width
            height: childrenRect.height

            onKeyChanged: {
                reloading = true;
                // Qt 6.4's qmltypes declare Qt.callLater as a QJSValue property, not a method.
                Qt.callLater(() => exactPicker.reloading = false); // qmllint disable type
            }
            scale: 0.9

            // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
            // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
            Repeater {
                model: exactPicker.active ? 1 : 0

                DateTimeWheelPicker {
                    objectName: "delayTimePicker"
                    width: exactPicker.width
                    minimum: sheet.sheetState.minimumExactTime
                    maximum: sheet.sheetState.maximumExactTime
                    minuteStep: 5
                    value: sheet.sheetState.selectedTime
                    onPicked: picked => sheet.sheetState.pickTime(picked)
                }
            }
        }

        StyledText {
            objectName: "delayEmpty"
            anchors.centerIn: parent
            visible: text !== ""
            textStyle: AppTextStyles.bodyMedium
            color: Qt.rgba(1, 1, 1, 0.7)
            text: sheet.sheetState.emptyText
        }
    }

    InspectorActionSheetSectionHeader {
        visible: sheet.sheetState.copyOptionCount > 0
        bottomPadding: 10
        title: sheet.sheetState.texts.copyTitle
        subtitle: sheet.sheetState.texts.copySubtitle
    }

    Repeater {
        model: sheet.sheetState.copyOptionRows

        Item {
            id: copyTile

            required property var modelData
            required property int index

            objectName: "copyOption" + index
            height: 60 + 8

            GroupMemberTile {
                width: parent.width
                name: copyTile.modelData.name
                pictureUrl: copyTile.modelData.pictureUrl
                avatarSeed: copyTile.modelData.avatarSeed
                isSelf: false
                hasCurrentHop: true
                attendance: 1
                hasDelay: true
                delayMinutes: copyTile.modelData.delayMinutes
                hopTime: sheet.sheetState.hopTime
                stage: 3
                isGroupCreator: copyTile.modelData.isGroupCreator
            }

            MouseArea {
                width: parent.width
                height: 60
                cursorShape: Qt.PointingHandCursor
                onClicked: sheet.sheetState.chooseCopyOption(copyTile.index)
            }
        }
    }

    footer: [
        InspectorActionSheetFooterButton {
            objectName: "sheetCancel"
            Layout.fillWidth: true
            label: sheet.sheetState.texts.cancel
            onClicked: sheet.sheetState.cancel()
        },
        InspectorActionSheetFooterButton {
            objectName: "delaySave"
            Layout.fillWidth: true
            isPrimary: true
            enabled: sheet.sheetState.canSave
            label: sheet.sheetState.saveLabel
            onClicked: sheet.sheetState.save()
        }
    ]
}
