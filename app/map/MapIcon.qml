pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// The place picker's and map's small icons on a 24-unit grid: "search", "searchOff", "place",
// "close", "locationOff", "range" and "everyone".
Item {
    id: icon

    required property string name
    property real size: 20
    property color color: "white"

    readonly property var paths: ({
            "search": "M15.5 10 A5.5 5.5 0 1 1 4.5 10 A5.5 5.5 0 1 1 15.5 10 M14 14 L20 20",
            "searchOff": "M15.5 10 A5.5 5.5 0 1 1 4.5 10 A5.5 5.5 0 1 1 15.5 10 M14 14 L20 20 M3 3 L21 21",
            "place": "M12 21 C12 21 5 14 5 9.5 A7 7 0 0 1 19 9.5 C19 14 12 21 12 21 Z M14.5 9.5 A2.5 2.5 0 1 1 9.5 9.5 A2.5 2.5 0 1 1 14.5 9.5",
            "close": "M6 6 L18 18 M18 6 L6 18",
            "go": "M5 12 L19 12 M13 6 L19 12 L13 18",
            "locationOff": "M12 21 C12 21 5 14 5 9.5 A7 7 0 0 1 19 9.5 C19 14 12 21 12 21 Z M3 3 L21 21",
            "range": "M4 9 L4 4 L9 4 M15 4 L20 4 L20 9 M20 15 L20 20 L15 20 M9 20 L4 20 L4 15",
            "everyone": "M10 8 A3 3 0 1 1 4 8 A3 3 0 1 1 10 8 M2 19 C2 15 4.5 13.5 7 13.5 C9.5 13.5 12 15 12 19 M20 8 A3 3 0 1 1 14 8 A3 3 0 1 1 20 8 M12 19 C12 15 14.5 13.5 17 13.5 C19.5 13.5 22 15 22 19"
        })

    width: size
    height: size

    Shape {
        anchors.fill: parent
        scale: icon.size / 24
        transformOrigin: Item.TopLeft

        ShapePath {
            strokeColor: icon.color
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] ?? "" }
        }
    }
}
