pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// "Stage n", the stage progress bar and the stage's name, centred over the stage card.
Column {
    id: header

    required property GroupInspectorScreenState screenState
    required property real tileWidth

    spacing: 8

    Text {
        objectName: "stageHeader"
        anchors.horizontalCenter: parent.horizontalCenter
        text: header.screenState.stageHeaderText
        color: Qt.rgba(1, 1, 1, 0.74)
        font.family: Theme.titleFamily
        font.pixelSize: 16
    }

    GroupStageProgressBar {
        width: header.tileWidth
        anchors.horizontalCenter: parent.horizontalCenter
        stage: header.screenState.stage
    }

    Text {
        objectName: "stageName"
        anchors.horizontalCenter: parent.horizontalCenter
        width: header.tileWidth
        horizontalAlignment: Text.AlignHCenter
        text: header.screenState.stageName
        color: "white"
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 40
        lineHeight: 0.95
    }
}
