pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The third stage's card: the grey police light over the hop's texts.
Column {
    id: card

    required property GroupInspectorScreenState screenState
    required property real tileWidth

    objectName: "approachingCard"
    spacing: 4

    Item { width: 1; height: 12 }

    PoliceLight {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 0.4 * card.tileWidth
        height: width
        source: "qrc:/qt/qml/Zelvora/assets/images/grey_police_light.png"
        amplitude: 3
        minScale: 0.9
        maxScale: 1.0
        opacity: 0.85
    }

    Item { width: 1; height: 12 }

    InspectorCardTexts {
        width: parent.width
        screenState: card.screenState
    }
}
