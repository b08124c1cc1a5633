pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// Shows the tree's dialogs (alerts, choices, text prompts) one at a time as a modal dialog and
// hands each answer back. The dialog draws a copy of the request it opened with, and takes the
// next request only once it has fully closed: its content is never rebuilt while the popup
// lays it out or runs a transition.
Item {
    id: host

    required property UiServices ui
    /// The request on screen; kept while the dialog closes.
    property dialogRequest shown
    readonly property bool hasDialog: dialog.visible

    z: 2000

    function fieldTexts(): var {
        const texts = [];
        for (let i = 0; i < fields.count; ++i)
            texts.push(fields.itemAt(i)?.text ?? "");
        return texts;
    }

    // A second press while the dialog closes answers an id that is no longer waiting, which
    // the service ignores.
    function finish(button: int) {
        if (!dialog.visible || !host.shown.valid)
            return;
        const id = host.shown.id;
        const texts = host.fieldTexts();
        dialog.close();
        host.ui.answer(id, button, texts);
    }

    // Enter: the request's default button.
    function confirm() {
        host.finish(host.shown.defaultButton);
    }

    function showNext() {
        const next = host.ui.currentDialog;
        if (dialog.visible) {
            // Answered elsewhere (or dismissed) while on screen: close, then show what follows.
            if (next.id !== host.shown.id)
                dialog.close();
            return;
        }
        if (!next.valid)
            return;
        host.shown = next;
        // Fields typed into earlier keep their text when the next request has equal fields.
        for (let i = 0; i < fields.count; ++i)
            fields.itemAt(i).text = host.shown.fields[i].text;
        dialog.open();
    }

    Component.onCompleted: host.showNext()

    Connections {
        target: host.ui

        function onCurrentDialogChanged() {
            host.showNext();
        }
    }

    Dialog {
        id: dialog

        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        leftPadding: 20
        rightPadding: 20
        font: AppTextStyles.bodyMedium.font
        title: host.shown.title
        palette.window: Theme.offblack
        palette.windowText: Theme.text
        palette.text: Theme.text
        palette.base: Theme.greyblack
        palette.button: Theme.greyblack
        palette.buttonText: Theme.text

        onOpened: {
            const first = fields.itemAt(0);
            if (first)
                first.forceActiveFocus();
            else
                buttonRow.forceActiveFocus();
        }
        // Qt 6.4's qmltypes declare Qt.callLater as a QJSValue property, not a method.
        onClosed: Qt.callLater(host.showNext) // qmllint disable type

        background: Rectangle {
            color: Theme.offblack
            radius: 14
        }

        header: Label {
            objectName: "alertTitle"
            text: dialog.title
            visible: text.length > 0
            color: AppTextStyles.titleLarge.color
            font: AppTextStyles.titleLarge.font
            lineHeight: AppTextStyles.titleLarge.lineHeight
            wrapMode: Text.Wrap
            padding: 20
            bottomPadding: 4
        }

        // Positioners, not layouts: the fields and buttons are repeated per request, and a
        // layout keeps a removed repeater item in its cache until its next rebuild. A child
        // rather than the contentItem: the fields' id would force the deferred contentItem.
        Column {
            width: parent ? parent.width : 0
            spacing: 0

            Label {
                objectName: "alertMessage"
                width: parent.width
                text: host.shown.message
                visible: text.length > 0
                horizontalAlignment: Text.AlignHCenter
                color: AppTextStyles.bodyMedium.color
                font: AppTextStyles.bodyMedium.font
                lineHeight: AppTextStyles.bodyMedium.lineHeight
                wrapMode: Text.Wrap
            }

            Repeater {
                id: fields

                model: host.shown.fields

                delegate: TextField {
                    required property dialogField modelData
                    required property int index

                    objectName: "alertField" + index
                    width: parent ? parent.width : 0
                    text: modelData.text
                    placeholderText: modelData.placeholder
                    maximumLength: modelData.maxLength
                    echoMode: modelData.obscureText ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "•"
                    inputMethodHints: modelData.inputMethodHints
                    font: AppTextStyles.bodyMedium.font
                    color: Theme.text
                    placeholderTextColor: Theme.hint
                    // The gap above the field is drawn inside it, as the positioner has one
                    // spacing for all.
                    topInset: index === 0 ? host.shown.firstFieldGap : 12
                    topPadding: topInset + 8
                    background: Rectangle {
                        color: Theme.greyblack
                        radius: 5
                    }
                    onAccepted: host.confirm()
                }
            }
        }

        footer: Item {
            id: buttonRow

            implicitHeight: buttons.implicitHeight + 16
            Keys.onReturnPressed: host.confirm()
            Keys.onEnterPressed: host.confirm()

            Row {
                id: buttons

                anchors.right: parent.right
                anchors.rightMargin: 16
                spacing: 8

                Repeater {
                    model: host.shown.buttons

                    delegate: Button {
                        required property string modelData
                        required property int index

                        objectName: "alertButton" + index
                        text: modelData
                        font: AppTextStyles.bodyMedium.font
                        flat: true
                        onClicked: host.finish(index)
                    }
                }
            }
        }
    }
}
