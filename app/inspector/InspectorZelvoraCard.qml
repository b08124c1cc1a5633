pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The last stage's card: the flashing police light, the hop's time, the running clock since
// then and the agenda.
Column {
    id: card

    required property GroupInspectorScreenState screenState
    required property real tileWidth

    objectName: "zelvoraCard"
    spacing: 4

    Item { width: 1; height: 12 }

    PoliceLight {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 0.5 * card.tileWidth
        height: width
        source: "qrc:/qt/qml/Zelvora/assets/images/police_light.png"
        amplitude: 8
        minScale: 0.85
        maxScale: 1.025
    }

    Item { width: 1; height: 4 }

    Text {
        objectName: "cardTime"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: card.screenState.cardTimeText
        color: "white"
        font.family: Theme.titleFamily
        font.pixelSize: 16
    }

    UpdatingTime {
        anchors.horizontalCenter: parent.horizontalCenter
        time: card.screenState.elapsedSince
    }

    GroupInspectorAgendaSummary {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 0.8 * card.tileWidth
        agenda: card.screenState.hopAgenda
        gameCoverAsset: card.screenState.hopGameCoverAsset
    }
}
