pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Zelvora

// "Sounds": the person's voice-cue sounds, each with its length, a preview, rename and delete,
// and the intro and outro roles; a name editor for a freshly uploaded clip; "Done" and "Upload".
// Every decision is the state's; this view draws it and forwards taps.
InspectorActionSheetScaffold {
    id: sheet

    required property UserSoundManagerSheetState sheetState

    objectName: "soundManagerSheet"
    title: sheet.sheetState.title
    subtitle: sheet.sheetState.subtitle
    heightFactor: 0.9
    onDismissed: {
        if (!sheet.sheetState.isBusy)
            sheet.sheetState.close();
    }
    Component.onCompleted: sheet.forceActiveFocus()

    component SoundNameEditor: Column {
        id: editor

        property string title
        property string text
        property bool busy
        property string fieldName

        signal edited(string text)
        signal save
        signal cancel

        spacing: 10
        bottomPadding: 14

        StyledText {
            objectName: editor.fieldName + "Title"
            width: parent.width
            textStyle: AppTextStyles.titleSmall
            text: editor.title
            elide: Text.ElideRight
        }

        TextField {
            objectName: editor.fieldName
            width: parent.width
            text: editor.text
            placeholderText: "Sound name"
            maximumLength: 40
            enabled: !editor.busy
            color: "white"
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.4)
            font.family: Theme.titleFamily
            font.pixelSize: 16
            onTextEdited: editor.edited(text)
            onAccepted: {
                if (!editor.busy)
                    editor.save();
            }
            Component.onCompleted: forceActiveFocus()

            background: Rectangle {
                implicitHeight: 46
                radius: 14
                color: AppChrome.surface()
                border.width: 1
                border.color: AppChrome.borderColor(0.18)
            }
        }

        Row {
            spacing: 10
            layoutDirection: Qt.RightToLeft
            width: parent.width

            InspectorActionSheetFooterButton {
                objectName: editor.fieldName + "Save"
                label: "Save"
                isPrimary: true
                enabled: !editor.busy
                onClicked: editor.save()
            }

            InspectorActionSheetFooterButton {
                objectName: editor.fieldName + "Cancel"
                label: "Cancel"
                enabled: !editor.busy
                onClicked: editor.cancel()
            }
        }
    }

    component RoleChip: Rectangle {
        id: chip

        property string label
        property string iconName
        property bool selected
        property bool busy

        signal toggled

        implicitWidth: chipRow.implicitWidth + 24
        implicitHeight: 34
        radius: 17
        color: chip.selected ? Qt.rgba(0xE7 / 255, 0xED / 255, 0xF6 / 255, 0.16) : "transparent"
        border.width: 1
        border.color: AppChrome.borderColor(chip.selected ? 0.3 : 0.14)
        opacity: !chip.selected && chip.busy ? 0.6 : 1

        Row {
            id: chipRow

            anchors.centerIn: parent
            spacing: 6

            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: chip.selected ? "checkCircle" : chip.iconName
                size: 16
                color: "#E7EDF6"
            }

            StyledText {
                anchors.verticalCenter: parent.verticalCenter
                textStyle: AppTextStyles.labelMedium
                font.weight: chip.selected ? Font.DemiBold : Font.Normal
                text: (chip.selected ? "Your " : "Set as ") + chip.label
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: !chip.busy
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.toggled()
        }
    }

    component IconButton: Rectangle {
        id: iconButton

        property string iconName
        property color iconColor: "#E7EDF6"

        signal tapped

        width: 36
        height: 36
        radius: 18
        color: Qt.rgba(1, 1, 1, tapArea.pressed ? 0.14 : 0.06)
        opacity: enabled ? 1 : 0.45

        AppIcon {
            anchors.centerIn: parent
            name: iconButton.iconName
            size: 18
            color: iconButton.iconColor
        }

        MouseArea {
            id: tapArea

            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: iconButton.tapped()
        }
    }

    MediaDevices {
        id: speakers
    }
    AudioOutput {
        id: previewOutput
    }
    MediaPlayer {
        id: preview

        source: sheet.sheetState.previewUrl
        // Without a sound device the player must have no output: Qt's FFmpeg renderer writes to
        // a sink that failed to open and crashes.
        audioOutput: speakers.audioOutputs.length > 0 ? previewOutput : null
        onSourceChanged: {
            if (String(preview.source) !== "")
                preview.play();
            else
                preview.stop();
        }
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.EndOfMedia || mediaStatus === MediaPlayer.InvalidMedia)
                sheet.sheetState.previewStopped();
        }
        onErrorOccurred: sheet.sheetState.previewStopped()
    }

    SoundNameEditor {
        objectName: "pendingSoundEditor"
        visible: sheet.sheetState.hasPending
        title: "Name Sound"
        fieldName: "pendingSoundName"
        text: sheet.sheetState.pendingName
        busy: sheet.sheetState.isBusy
        onEdited: text => sheet.sheetState.pendingName = text
        onSave: sheet.sheetState.savePendingSound()
        onCancel: sheet.sheetState.cancelPendingSound()
    }

    Repeater {
        model: sheet.sheetState.rows

        Column {
            id: row

            required property var modelData
            required property int index

            bottomPadding: 10

            SoundNameEditor {
                visible: row.modelData.isRenaming
                width: row.width
                title: sheet.sheetState.renameTitle
                fieldName: "renameSoundName"
                text: row.modelData.isRenaming ? sheet.sheetState.renameText : ""
                busy: sheet.sheetState.isBusy
                onEdited: text => sheet.sheetState.renameText = text
                onSave: sheet.sheetState.saveRename()
                onCancel: sheet.sheetState.cancelRename()
            }

            Rectangle {
                objectName: "soundTile" + row.index
                visible: !row.modelData.isRenaming
                width: row.width
                height: tileColumn.height + 24
                radius: 22
                color: AppChrome.surface()
                border.width: 1
                border.color: AppChrome.borderColor(0.1)

                Column {
                    id: tileColumn

                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 12

                    Item {
                        width: parent.width
                        height: 40

                        Rectangle {
                            id: wave

                            anchors.verticalCenter: parent.verticalCenter
                            width: 40
                            height: 40
                            radius: 20
                            color: Qt.rgba(0xE7 / 255, 0xED / 255, 0xF6 / 255, 0.12)

                            AppIcon {
                                anchors.centerIn: parent
                                name: "graphicEq"
                                size: 21
                                color: "#E7EDF6"
                            }
                        }

                        Column {
                            anchors.left: wave.right
                            anchors.leftMargin: 12
                            anchors.right: buttons.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2

                            StyledText {
                                objectName: "soundName" + row.index
                                width: parent.width
                                textStyle: AppTextStyles.titleSmall
                                text: row.modelData.title
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }

                            StyledText {
                                objectName: "soundDuration" + row.index
                                textStyle: AppTextStyles.bodySmall
                                color: Qt.rgba(1, 1, 1, 0.6)
                                text: row.modelData.duration
                            }
                        }

                        Row {
                            id: buttons

                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8

                            IconButton {
                                objectName: "soundPreview" + row.index
                                iconName: sheet.sheetState.previewSoundId === row.modelData.id ? "stop" : "play"
                                onTapped: sheet.sheetState.togglePreview(row.modelData.id)
                            }

                            IconButton {
                                objectName: "soundEdit" + row.index
                                iconName: "edit"
                                enabled: !sheet.sheetState.isBusy
                                onTapped: sheet.sheetState.beginRename(row.modelData.id)
                            }

                            IconButton {
                                objectName: "soundDelete" + row.index
                                iconName: "delete"
                                iconColor: "#FF6B6B"
                                enabled: !sheet.sheetState.isBusy
                                onTapped: sheet.sheetState.deleteSound(row.modelData.id)
                            }
                        }
                    }

                    Row {
                        spacing: 8

                        RoleChip {
                            objectName: "soundIntro" + row.index
                            label: "Intro"
                            iconName: "login"
                            selected: row.modelData.isIntro
                            busy: sheet.sheetState.isBusy
                            onToggled: sheet.sheetState.toggleIntro(row.modelData.id)
                        }

                        RoleChip {
                            objectName: "soundOutro" + row.index
                            label: "Outro"
                            iconName: "logout"
                            selected: row.modelData.isOutro
                            busy: sheet.sheetState.isBusy
                            onToggled: sheet.sheetState.toggleOutro(row.modelData.id)
                        }
                    }
                }
            }
        }
    }

    Row {
        objectName: "noSoundsMessage"
        visible: sheet.sheetState.rows.length === 0
        spacing: 10
        topPadding: 8

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "queueMusic"
            size: 20
            color: Qt.rgba(1, 1, 1, 0.6)
        }

        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            textStyle: AppTextStyles.bodyMedium
            color: Qt.rgba(1, 1, 1, 0.6)
            text: "No custom sounds uploaded."
        }
    }

    footer: [
        InspectorActionSheetFooterButton {
            objectName: "soundManagerDone"
            Layout.fillWidth: true
            label: "Done"
            enabled: !sheet.sheetState.isBusy
            onClicked: sheet.sheetState.close()
        },
        InspectorActionSheetFooterButton {
            objectName: "soundManagerUpload"
            Layout.fillWidth: true
            isPrimary: true
            label: sheet.sheetState.uploadLabel
            enabled: sheet.sheetState.uploadEnabled
            onClicked: sheet.sheetState.startUpload()
        }
    ]
}
