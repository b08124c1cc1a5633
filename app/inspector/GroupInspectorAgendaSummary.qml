pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The hop's agenda, centred in at most two lines ("No agenda", dimmed and in italics, when it is
// blank), and below it the game's name when the hop's cover is in the catalog.
Column {
    id: summary

    property string agenda
    property string gameCoverAsset

    readonly property var model: InspectorSheetFormat.agendaSummary(agenda, gameCoverAsset)

    spacing: 4

    Text {
        objectName: "agendaText"
        width: summary.width
        text: summary.model.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        lineHeight: AppTextStyles.bodyLarge.lineHeight
        color: summary.model.isPlaceholder ? Qt.rgba(1, 1, 1, 0.5) : "white"
        font.pixelSize: AppTextStyles.bodyLarge.font.pixelSize
        font.bold: true
        font.italic: summary.model.isPlaceholder
    }

    GroupInspectorGameLabel {
        objectName: "gameLabel"
        width: summary.width
        visible: summary.model.hasGameLabel
        gameCoverAsset: summary.gameCoverAsset
    }
}
