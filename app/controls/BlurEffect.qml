pragma ComponentBehavior: Bound
import QtQuick

// A Gaussian blur of `source` (a texture provider: a layer, a ShaderEffectSource or an Image)
// over the item: a horizontal pass into a texture of its own, then a vertical pass. The
// deviation is in pixels of the item. As an item's `layer.effect` the layer sets `source`
// itself; give that layer `layer.smooth: true` (each read takes two texels at once).
Item {
    id: blur

    property Item source: null
    property real deviation: 0

    ShaderEffect {
        id: across

        readonly property Item source: blur.source
        readonly property size texel: Qt.size(1 / Math.max(1, width), 0)
        readonly property real deviation: blur.deviation

        anchors.fill: parent
        fragmentShader: "qrc:/qt/qml/Zelvora/shaders/blur.frag.qsb"
    }

    ShaderEffectSource {
        id: acrossTexture

        anchors.fill: parent
        sourceItem: across
        hideSource: true
        visible: false
        smooth: true
    }

    ShaderEffect {
        readonly property Item source: acrossTexture
        readonly property size texel: Qt.size(0, 1 / Math.max(1, height))
        readonly property real deviation: blur.deviation

        anchors.fill: parent
        fragmentShader: "qrc:/qt/qml/Zelvora/shaders/blur.frag.qsb"
    }
}
