pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A 38 circle for a person in an action sheet: their picture clipped to the circle, or without
// one the initials of `label` in `foregroundColor` on `backgroundColor`.
Item {
    id: avatar

    property string label
    property string imageUrl
    property string avatarSeed
    property color backgroundColor: AppChrome.surface(0.12)
    property color foregroundColor: "white"

    width: 38
    height: 38

    Rectangle {
        id: circle

        anchors.fill: parent
        radius: width / 2
        color: avatar.backgroundColor
    }

    ProfileDisplay {
        anchors.fill: parent
        visible: avatar.imageUrl !== ""
        size: 38
        imageUrl: avatar.imageUrl
        seed: avatar.avatarSeed
        meshGradientFallback: true
        layer.enabled: visible
        layer.effect: ShapeMask {
            radius: avatar.width / 2
        }
    }

    StyledText {
        anchors.centerIn: parent
        visible: avatar.imageUrl === ""
        textStyle: AppTextStyles.titleSmall
        color: avatar.foregroundColor
        text: InspectorSheetFormat.initialsForLabel(avatar.label)
    }
}
