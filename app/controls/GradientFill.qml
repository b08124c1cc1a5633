pragma ComponentBehavior: Bound
import QtQuick

// A gradient of up to four stops over the item, cut to its rounded rectangle: linear from
// `start` to `end`, or radial around `center` out to `horizontalRadius` and `verticalRadius`.
// Points and radii are in pixels of the item.
ShaderEffect {
    id: fill

    /// Up to four stops in ascending order: [{ position: 0, color: "white" }, …].
    property var stops: []
    property bool radial: false
    property point start: Qt.point(0, 0)
    property point end: Qt.point(width, height)
    property point center: Qt.point(width / 2, height / 2)
    property real horizontalRadius: width / 2
    property real verticalRadius: height / 2
    /// Corner radius of the filled shape; 0 for a plain rectangle.
    property real radius: 0

    readonly property size size: Qt.size(width, height)
    readonly property real shapeRadius: radius
    readonly property real radialMode: radial ? 1 : 0
    readonly property point startPoint: radial ? center : start
    readonly property point endPoint: radial ? Qt.point(horizontalRadius, verticalRadius) : end
    readonly property vector4d positions: Qt.vector4d(_position(0), _position(1), _position(2), _position(3))
    readonly property color color0: _color(0)
    readonly property color color1: _color(1)
    readonly property color color2: _color(2)
    readonly property color color3: _color(3)

    function _stop(i: int): var {
        const n = Math.min(stops.length, 4);
        return n === 0 ? { position: 0, color: "transparent" } : stops[Math.min(i, n - 1)];
    }
    function _position(i: int): real {
        return _stop(i).position;
    }
    function _color(i: int): color {
        return _stop(i).color;
    }

    fragmentShader: "qrc:/qt/qml/Zelvora/shaders/gradient.frag.qsb"
}
