pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The name of the hop's game from the cover catalog, centred; an empty box for a cover the
// catalog does not know.
Text {
    property string gameCoverAsset

    text: InspectorSheetFormat.gameLabel(gameCoverAsset)
    visible: text !== ""
    height: visible ? implicitHeight : 0
    horizontalAlignment: Text.AlignHCenter
    color: Qt.rgba(1, 1, 1, 0.78)
    font.pixelSize: AppTextStyles.bodyMedium.font.pixelSize
    font.weight: Font.DemiBold
}
