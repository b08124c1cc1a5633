import QtQuick
import QtQuick.Controls
import Zelvora

// A group's page: its name and a back button.
Rectangle {
    id: page

    required property AppTree tree
    // The route's arguments: {groupId}.
    property var routeArguments: ({})

    color: Theme.background

    GroupInspectorScreenState {
        id: pageState

        tree: page.tree
        groupId: page.routeArguments.groupId ?? 0
    }

    // Absorbs pointer input so nothing below the page reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    RoundButton {
        id: backButton

        objectName: "backButton"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.topMargin: 28
        width: 44
        height: 44
        onClicked: pageState.back()

        background: Rectangle {
            radius: width / 2
            color: Theme.greyblack
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)
        }

        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: "chevronRight"
                size: 22
                rotation: 180
            }
        }
    }

    Text {
        objectName: "groupTitle"
        anchors.centerIn: parent
        width: parent.width - 48
        text: pageState.groupName
        color: Theme.text
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 28
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
