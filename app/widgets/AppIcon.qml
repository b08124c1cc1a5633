import QtQuick
import QtQuick.Shapes

// The app's own icons, drawn on a 24-unit grid and scaled to `size`: "person", "group",
// "groupAdd" and "chevronRight".
Item {
    id: icon

    required property string name
    property real size: 24
    property color color: "white"

    readonly property var solids: ({
            "person": "M16 8 A4 4 0 1 1 8 8 A4 4 0 1 1 16 8 Z M4 21 C4 16.5 7.5 14.5 12 14.5 C16.5 14.5 20 16.5 20 21 Z",
            "group": "M12.5 8 A3.5 3.5 0 1 1 5.5 8 A3.5 3.5 0 1 1 12.5 8 Z M2 20 C2 16.3 5 14.5 9 14.5 C13 14.5 16 16.3 16 20 Z M19.5 8.5 A3 3 0 1 1 13.5 8.5 A3 3 0 1 1 19.5 8.5 Z M15.5 14.2 C16 14.1 16.2 14 16.5 14 C19.6 14 22 15.6 22 19 L17.6 19 C17.5 17 16.8 15.4 15.5 14.2 Z",
            "groupAdd": "M11.5 8 A3.5 3.5 0 1 1 4.5 8 A3.5 3.5 0 1 1 11.5 8 Z M1 20 C1 16.3 4 14.5 8 14.5 C12 14.5 15 16.3 15 20 Z",
            "chevronRight": ""
        })
    readonly property var strokes: ({
            "person": "",
            "group": "",
            "groupAdd": "M19 6.5 L19 13.5 M15.5 10 L22.5 10",
            "chevronRight": "M9 5.5 L15.5 12 L9 18.5"
        })

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    layer.enabled: true
    layer.samples: 4
    layer.smooth: true

    Shape {
        width: 24
        height: 24
        scale: icon.size / 24
        transformOrigin: Item.TopLeft

        ShapePath {
            fillColor: icon.color
            fillRule: ShapePath.WindingFill
            strokeColor: "transparent"

            PathSvg {
                path: icon.solids[icon.name] ?? ""
            }
        }

        ShapePath {
            fillColor: "transparent"
            strokeColor: icon.color
            strokeWidth: 2.2
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin

            PathSvg {
                path: icon.strokes[icon.name] ?? ""
            }
        }
    }
}
