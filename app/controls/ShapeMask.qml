pragma ComponentBehavior: Bound
import QtQuick

// `source` (a texture provider: a layer, a ShaderEffectSource or an Image) cut to the item's
// rounded rectangle, optionally fading in from the left edge and out towards the right. As an
// item's `layer.effect` the layer sets `source` itself.
ShaderEffect {
    property Item source: null
    /// Corner radius in pixels; half the smaller side or more for a circle or a capsule.
    property real radius: 0
    /// Fractions of the width over which the left edge fades in and the right edge fades out.
    property real fadeIn: 0
    property real fadeOut: 0
    readonly property size size: Qt.size(width, height)

    fragmentShader: "qrc:/qt/qml/Zelvora/shaders/shapemask.frag.qsb"
}
