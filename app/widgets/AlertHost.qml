pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvora

// Shows the tree's current dialog (alert, choice or text prompt) as a modal dialog and hands
// the answer back.
Item {
    id: host

    required property UiServices ui
    readonly property var current: ui.currentDialog
    readonly property bool hasDialog: current.id !== undefined

    z: 2000

    function finish(button: int, accepted: bool) {
        const id = host.current.id;
        dialog.close();
        host.ui.answer(id, button, field.text, accepted);
    }

    // Reads the map itself: the hasDialog binding may not have caught up yet.
    onCurrentChanged: {
        if (host.current.id !== undefined) {
            field.text = host.current.text ?? "";
            dialog.open();
        }
    }

    Dialog {
        id: dialog

        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        modal: true
        closePolicy: Popup.NoAutoClose
        leftPadding: 20
        rightPadding: 20
        title: host.current.title ?? ""
        palette.window: Theme.offblack
        palette.windowText: Theme.text
        palette.text: Theme.text
        palette.base: Theme.greyblack
        palette.button: Theme.greyblack
        palette.buttonText: Theme.text

        background: Rectangle {
            color: Theme.offblack
            radius: 14
        }

        header: Label {
            text: dialog.title
            visible: text.length > 0
            color: AppTextStyles.titleLarge.color
            font: AppTextStyles.titleLarge.font
            lineHeight: AppTextStyles.titleLarge.lineHeight
            wrapMode: Text.Wrap
            padding: 20
            bottomPadding: 4
        }

        contentItem: ColumnLayout {
            spacing: 12

            Label {
                Layout.fillWidth: true
                text: host.current.message ?? ""
                visible: text.length > 0
                color: AppTextStyles.bodyMedium.color
                font: AppTextStyles.bodyMedium.font
                lineHeight: AppTextStyles.bodyMedium.lineHeight
                wrapMode: Text.Wrap
            }

            TextField {
                id: field

                Layout.fillWidth: true
                visible: host.current.kind === "prompt"
                placeholderText: host.current.placeholder ?? ""
                maximumLength: (host.current.maxLength ?? 0) > 0 ? host.current.maxLength : 32767
                color: Theme.text
                background: Rectangle {
                    color: Theme.greyblack
                    radius: 5
                }
                onAccepted: host.finish(1, true)
            }
        }

        footer: RowLayout {
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            Repeater {
                model: host.current.buttons ?? []

                delegate: Button {
                    required property string modelData
                    required property int index

                    Layout.bottomMargin: 16
                    Layout.rightMargin: index === (host.current.buttons.length - 1) ? 16 : 0
                    text: modelData
                    flat: true
                    onClicked: {
                        const isPrompt = host.current.kind === "prompt";
                        host.finish(index, !isPrompt || index === 1);
                    }
                }
            }
        }
    }
}
