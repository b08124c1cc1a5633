pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// A small spinning arc in the text colour.
Item {
    id: indicator

    property bool running: true
    property color color: "white"
    property real radius: 10

    implicitWidth: radius * 2
    implicitHeight: radius * 2

    Shape {
        anchors.fill: parent

        ShapePath {
            strokeColor: indicator.color
            strokeWidth: Math.max(2, indicator.radius / 4)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: indicator.radius
                centerY: indicator.radius
                radiusX: indicator.radius - 2
                radiusY: indicator.radius - 2
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: indicator.running && indicator.visible
        }
    }
}
