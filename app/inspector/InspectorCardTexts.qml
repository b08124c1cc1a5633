pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// Who proposed the hop, its time and its agenda: the middle of the confirm and approaching cards.
Column {
    id: texts

    required property GroupInspectorScreenState screenState

    spacing: 4

    Text {
        objectName: "cardCreator"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: texts.screenState.cardCreatorText
        maximumLineCount: 2
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        color: "white"
        font.family: Theme.titleFamily
        font.pixelSize: 16
    }

    Text {
        objectName: "cardTime"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: texts.screenState.cardTimeText
        color: "white"
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 26
    }

    GroupInspectorAgendaSummary {
        width: parent.width
        agenda: texts.screenState.hopAgenda
        gameCoverAsset: texts.screenState.hopGameCoverAsset
    }
}
