pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A person's picture in a `size` square: the picture, or without one a softly moving gradient
// in the person's seed colours or a person icon; optionally clipped to a rounded square.
Item {
    id: display

    property string imageUrl
    property string seed
    property real size: 40
    property bool rounded: false
    property bool meshGradientFallback: false

    width: size
    height: size

    ProfileDisplayState {
        id: displayState

        imageUrl: display.imageUrl
        seed: display.seed
        size: display.size
        rounded: display.rounded
        meshGradientFallback: display.meshGradientFallback
    }

    Item {
        id: content

        anchors.fill: parent
        layer.enabled: display.rounded
        layer.effect: ShapeMask {
            radius: displayState.cornerRadius
        }

        Image {
            anchors.fill: parent
            visible: displayState.showsPicture
            source: visible ? display.imageUrl : ""
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: true
            sourceSize.width: display.size * 2
            sourceSize.height: display.size * 2
        }

        ShaderEffect {
            id: gradient

            property real time
            property real frequency: displayState.gradientFrequency
            property real amplitude: displayState.gradientAmplitude
            property real speed: displayState.gradientSpeed
            property real grain: displayState.gradientGrain
            property color color0: displayState.palette.color0
            property color color1: displayState.palette.color1
            property color color2: displayState.palette.color2
            property color color3: displayState.palette.color3

            anchors.fill: parent
            visible: displayState.showsMeshGradient
            fragmentShader: "qrc:/qt/qml/Zelvora/shaders/meshgradient.frag.qsb"

            NumberAnimation on time {
                running: gradient.visible
                from: 0
                to: 1000
                duration: 1000 * 1000
                loops: Animation.Infinite
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: displayState.showsIcon
            color: Theme.greyblack

            AppIcon {
                anchors.centerIn: parent
                name: "person"
                size: displayState.iconSize
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
    }
}
