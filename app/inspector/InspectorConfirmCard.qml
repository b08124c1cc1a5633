pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The second stage's card: the proposal's texts and, for an IRL hop, its destination map.
LiquidGlassContainer {
    id: card

    required property GroupInspectorScreenState screenState

    objectName: "confirmCard"
    borderRadius: 20
    height: confirmTexts.implicitHeight + 32 + (card.screenState.isIrl ? 288 : 0)

    InspectorCardTexts {
        id: confirmTexts

        x: 16
        y: 16
        width: parent.width - 32
        screenState: card.screenState
    }

    GroupInspectorIrlActionMap {
        x: 16
        y: confirmTexts.y + confirmTexts.implicitHeight + 8
        width: parent.width - 32
        visible: card.screenState.isIrl
        actionMap: card.screenState.irlCardMap
    }
}
