pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvora

// The tree's progress dialog: modal, no way to dismiss it; only the operation that opened it
// closes it. A fraction below zero runs the bar as an indeterminate animation.
Item {
    id: host

    required property UiServices ui
    readonly property progressDialogView dialogState: host.ui.progressDialog
    readonly property bool open: host.dialogState.open
    readonly property real fraction: host.dialogState.fraction

    z: 1900

    onOpenChanged: open ? dialog.open() : dialog.close()

    Dialog {
        id: dialog

        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        modal: true
        closePolicy: Popup.NoAutoClose

        background: Rectangle {
            color: Theme.offblack
            radius: 14
        }

        // A child rather than the contentItem: the bar's ids would force the deferred
        // contentItem to be made at once.
        ColumnLayout {
            width: parent ? parent.width : 0
            spacing: 10

            Label {
                Layout.fillWidth: true
                text: host.dialogState.title
                color: Theme.text
                font.family: Theme.titleFamily
                font.bold: true
                font.pixelSize: 22
                wrapMode: Text.Wrap
            }

            Label {
                Layout.fillWidth: true
                text: host.dialogState.message
                visible: text.length > 0
                color: Theme.text
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }

            // The bar: a filled share, or a segment sweeping across while the size is unknown.
            Rectangle {
                id: track

                Layout.fillWidth: true
                Layout.topMargin: 6
                implicitHeight: 6
                radius: 3
                color: Theme.greyblack
                clip: true

                Rectangle {
                    visible: host.fraction >= 0
                    width: track.width * Math.max(0, Math.min(1, host.fraction))
                    height: track.height
                    radius: track.radius
                    color: Theme.text

                    Behavior on width {
                        NumberAnimation {
                            duration: 120
                        }
                    }
                }

                Rectangle {
                    id: sweep

                    visible: host.fraction < 0
                    width: track.width * 0.3
                    height: track.height
                    radius: track.radius
                    color: Theme.text

                    NumberAnimation on x {
                        running: sweep.visible && host.open
                        loops: Animation.Infinite
                        from: -sweep.width
                        to: track.width
                        duration: 1200
                        easing.type: Easing.InOutQuad
                    }
                }
            }

            Label {
                Layout.fillWidth: true
                text: host.dialogState.label
                visible: text.length > 0
                color: Theme.text
                opacity: 0.7
                font.pixelSize: 12
                horizontalAlignment: Text.AlignRight
            }
        }
    }
}
