pragma ComponentBehavior: Bound
import QtQuick

// The police light of the last two stages, rocking and breathing without end.
Image {
    id: light

    required property real amplitude
    required property real minScale
    required property real maxScale

    fillMode: Image.PreserveAspectFit
    smooth: true

    SequentialAnimation on rotation {
        loops: Animation.Infinite

        PauseAnimation { duration: 250 }
        NumberAnimation { from: -light.amplitude; to: light.amplitude; duration: 500; easing.type: Easing.InOutSine }
        NumberAnimation { from: light.amplitude; to: -light.amplitude; duration: 500; easing.type: Easing.InOutSine }
    }

    SequentialAnimation on scale {
        loops: Animation.Infinite

        PauseAnimation { duration: 250 }
        NumberAnimation { from: light.minScale; to: light.maxScale; duration: 1000; easing.type: Easing.InOutSine }
        NumberAnimation { from: light.maxScale; to: light.minScale; duration: 1000; easing.type: Easing.InOutSine }
    }
}
