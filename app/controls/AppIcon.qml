pragma ComponentBehavior: Bound
import QtQuick

// The app's own icons, drawn on a 24-unit grid and scaled to `size`. Each icon is a filled part,
// a stroked part, or both; the names are the keys of `solids` and `strokes`. Icons listed in
// `evenOdd` cut holes into their filled part (a gear's hub, a controller's buttons).
// An icon is a small SVG picture made from those paths and rasterised at the icon's pixel size,
// not a Shape item: a Shape whose scene-graph node is dropped and rebuilt (a popup closing and
// opening again) can be drawn from a stale node by Qt 6.4's shape renderers and crash the app.
Item {
    id: icon

    required property string name
    property real size: 24
    property color color: "white"

    readonly property var solids: ({
            "person": "M16 8 A4 4 0 1 1 8 8 A4 4 0 1 1 16 8 Z M4 21 C4 16.5 7.5 14.5 12 14.5 C16.5 14.5 20 16.5 20 21 Z",
            "group": "M12.5 8 A3.5 3.5 0 1 1 5.5 8 A3.5 3.5 0 1 1 12.5 8 Z M2 20 C2 16.3 5 14.5 9 14.5 C13 14.5 16 16.3 16 20 Z M19.5 8.5 A3 3 0 1 1 13.5 8.5 A3 3 0 1 1 19.5 8.5 Z M15.5 14.2 C16 14.1 16.2 14 16.5 14 C19.6 14 22 15.6 22 19 L17.6 19 C17.5 17 16.8 15.4 15.5 14.2 Z",
            "groupAdd": "M11.5 8 A3.5 3.5 0 1 1 4.5 8 A3.5 3.5 0 1 1 11.5 8 Z M1 20 C1 16.3 4 14.5 8 14.5 C12 14.5 15 16.3 15 20 Z",
            "flag": "M5 4 L18.5 4 L15.8 8.5 L18.5 13 L5 13 Z",
            "edit": "M3.5 20.5 L4.4 16.2 L15.3 5.3 L18.7 8.7 L7.8 19.6 Z M16.7 3.9 L18 2.6 C18.6 2 19.4 2 20 2.6 L21.4 4 C22 4.6 22 5.4 21.4 6 L20.1 7.3 Z",
            "discord": "M7.2 6.5 L16.8 6.5 C19.9 6.5 22 9.6 22 14.4 C22 16.8 21.1 18 19.8 18 C18.4 18 17.6 16.6 16.3 15.2 L7.7 15.2 C6.4 16.6 5.6 18 4.2 18 C2.9 18 2 16.8 2 14.4 C2 9.6 4.1 6.5 7.2 6.5 Z M9.6 10.9 A1.6 1.6 0 1 0 6.4 10.9 A1.6 1.6 0 1 0 9.6 10.9 Z M17.6 10.9 A1.6 1.6 0 1 0 14.4 10.9 A1.6 1.6 0 1 0 17.6 10.9 Z",
            "queueMusic": "M19 17 A2.6 2.6 0 1 1 13.8 17 A2.6 2.6 0 1 1 19 17 Z",
            "editNote": "M10.5 21.5 L11 18.8 L18.4 11.4 L20.6 13.6 L13.2 21 Z M19.5 10.3 L20.3 9.5 C20.7 9.1 21.3 9.1 21.7 9.5 L22.5 10.3 C22.9 10.7 22.9 11.3 22.5 11.7 L21.7 12.5 Z",
            "micOff": "M15 11 C15 12.7 13.7 14 12 14 C10.3 14 9 12.7 9 11 L9 5 C9 3.3 10.3 2 12 2 C13.7 2 15 3.3 15 5 Z",
            "flare": "M15.2 12 A3.2 3.2 0 1 1 8.8 12 A3.2 3.2 0 1 1 15.2 12 Z",
            "sportsScore": "M5 4 L9 4 L9 8 L5 8 Z M13 4 L17 4 L17 8 L13 8 Z M9 8 L13 8 L13 12 L9 12 Z M17 8 L20.5 8 L20.5 12 L17 12 Z M5 12 L9 12 L9 15.5 L5 15.5 Z M13 12 L17 12 L17 15.5 L13 15.5 Z",
            "tune": "M17.3 6 A2.3 2.3 0 1 1 12.7 6 A2.3 2.3 0 1 1 17.3 6 Z M10.3 12 A2.3 2.3 0 1 1 5.7 12 A2.3 2.3 0 1 1 10.3 12 Z M16.3 18 A2.3 2.3 0 1 1 11.7 18 A2.3 2.3 0 1 1 16.3 18 Z",
            "settings": "M18.84 9.19 L21.80 10.01 L21.80 13.99 L18.84 14.81 L18.83 14.85 L20.33 17.53 L17.53 20.33 L14.85 18.83 L14.81 18.84 L13.99 21.80 L10.01 21.80 L9.19 18.84 L9.15 18.83 L6.47 20.33 L3.67 17.53 L5.17 14.85 L5.16 14.81 L2.20 13.99 L2.20 10.01 L5.16 9.19 L5.17 9.15 L3.67 6.47 L6.47 3.67 L9.15 5.17 L9.19 5.16 L10.01 2.20 L13.99 2.20 L14.81 5.16 L14.85 5.17 L17.53 3.67 L20.33 6.47 L18.83 9.15 Z M15.2 12 A3.2 3.2 0 1 0 8.8 12 A3.2 3.2 0 1 0 15.2 12 Z",
            "image": "M5.5 18 L9.5 12 L12.5 15.5 L14.8 12.8 L18.5 18 Z M17.2 8.2 A1.7 1.7 0 1 1 13.8 8.2 A1.7 1.7 0 1 1 17.2 8.2 Z",
            "imageOff": "M5.5 18 L9.5 12 L12.5 15.5 L14.8 12.8 L18.5 18 Z",
            "warning": "M13.2 17.2 A1.2 1.2 0 1 1 10.8 17.2 A1.2 1.2 0 1 1 13.2 17.2 Z",
            "play": "M8 4.8 L19.5 12 L8 19.2 Z",
            "switchAccount": "M14 8.5 A3 3 0 1 1 8 8.5 A3 3 0 1 1 14 8.5 Z M4 19.5 C4 16.2 7 14.5 11 14.5 C12.3 14.5 13.5 14.7 14.5 15.1 L14.5 19.5 Z",
            "stop": "M7 7 L17 7 L17 17 L7 17 Z",
            "crown": "M3.2 17.5 L2 7 L7.6 11 L12 3.8 L16.4 11 L22 7 L20.8 17.5 Z M3.2 19.3 L20.8 19.3 L20.8 21.3 L3.2 21.3 Z"
        })
    readonly property var strokes: ({
            "groupAdd": "M19 6.5 L19 13.5 M15.5 10 L22.5 10",
            "chevronRight": "M9 5.5 L15.5 12 L9 18.5",
            "flag": "M5 21 L5 3.5",
            "eventAvailable": "M4.5 6 L19.5 6 L19.5 20.5 L4.5 20.5 Z M4.5 10 L19.5 10 M8 3.5 L8 6.5 M16 3.5 L16 6.5 M9 15.2 L11.2 17.4 L15.4 13.2",
            "eventBusy": "M4.5 6 L19.5 6 L19.5 20.5 L4.5 20.5 Z M4.5 10 L19.5 10 M8 3.5 L8 6.5 M16 3.5 L16 6.5 M9.8 13 L14.2 17.4 M14.2 13 L9.8 17.4",
            "pendingActions": "M7.5 4.5 L5 4.5 L5 21 L11.5 21 M16.5 4.5 L19 4.5 L19 11 M9 3 L15 3 L15 6 L9 6 Z M21.2 17 A4.2 4.2 0 1 1 12.8 17 A4.2 4.2 0 1 1 21.2 17 M17 14.8 L17 17 L18.6 18.2",
            "map": "M3 6 L9 4 L15 6 L21 4 L21 18 L15 20 L9 18 L3 20 Z M9 4 L9 18 M15 6 L15 20",
            "queueMusic": "M3 6 L15 6 M3 11 L15 11 M3 16 L10 16 M19 17 L19 4.5 L22 6",
            "logout": "M10 4 L5 4 L5 20 L10 20 M16 8 L20 12 L16 16 M20 12 L10 12",
            "editNote": "M3 6 L15 6 M3 11 L15 11 M3 16 L8 16",
            "micOff": "M5.5 11 C5.5 14.6 8.4 17.5 12 17.5 C15.6 17.5 18.5 14.6 18.5 11 M12 17.5 L12 21.5 M4 3 L20 21",
            "flare": "M12 2 L12 5.5 M12 18.5 L12 22 M2 12 L5.5 12 M18.5 12 L22 12 M4.9 4.9 L7.4 7.4 M16.6 16.6 L19.1 19.1 M4.9 19.1 L7.4 16.6 M16.6 7.4 L19.1 4.9",
            "block": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M5.7 5.7 L18.3 18.3",
            "sportsScore": "M5 21 L5 3.5 M5 4 L20.5 4 L20.5 15.5 L5 15.5",
            "tune": "M4 6 L12.7 6 M17.3 6 L20 6 M4 12 L5.7 12 M10.3 12 L20 12 M4 18 L11.7 18 M16.3 18 L20 18",
            "segment": "M3 6 L21 6 M9 12 L21 12 M3 18 L21 18",
            "image": "M4 4 L20 4 L20 20 L4 20 Z",
            "imageOff": "M4 6.5 L4 20 L17.5 20 M8.5 4 L20 4 L20 15.5 M3 3 L21 21",
            "exit": "M14 4 L5 4 L5 20 L14 20 M14 4 L14 8.5 M14 15.5 L14 20 M10 12 L21 12 M18 9 L21 12 L18 15",
            "warning": "M12 3 L22 20 L2 20 Z M12 9.5 L12 13.8",
            "delete": "M4 6 L20 6 M9 6 L9 3.5 L15 3.5 L15 6 M6 6 L7 21 L17 21 L18 6 M10 10 L10 17 M14 10 L14 17",
            "add": "M12 5 L12 19 M5 12 L19 12",
            "arrowBack": "M20 12 L4.5 12 M10.5 6 L4.5 12 L10.5 18",
            "graphicEq": "M4 10 L4 14 M8 6.5 L8 17.5 M12 3 L12 21 M16 7 L16 17 M20 10 L20 14",
            "alternateEmail": "M15.5 12 A3.5 3.5 0 1 1 8.5 12 A3.5 3.5 0 1 1 15.5 12 M15.5 8.5 L15.5 13.5 C15.5 15.4 16.6 16.4 18 16.4 C19.8 16.4 21 14.8 21 12 A9 9 0 1 0 16.5 19.8",
            "emailRead": "M3 10 L12 4 L21 10 L21 20 L3 20 Z M3 10 L12 15.5 L21 10",
            "switchAccount": "M17 10.5 L21.5 10.5 M19.5 8.5 L21.5 10.5 L19.5 12.5 M21.5 16.5 L17 16.5 M19 14.5 L17 16.5 L19 18.5",
            "linkOff": "M9.5 7 L7 7 A5 5 0 0 0 7 17 L9.5 17 M14.5 7 L17 7 A5 5 0 0 1 20.3 15.7 M8 12 L10.5 12 M3 3 L21 21",
            "login": "M14 4 L19 4 L19 20 L14 20 M8 8 L12 12 L8 16 M12 12 L3 12",
            "checkCircle": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M8 12.3 L10.8 15 L16 9.5",
            "gamepadOff": "M7.2 6.5 L16.8 6.5 C19.9 6.5 22 9.6 22 14.4 C22 16.8 21.1 18 19.8 18 C18.4 18 17.6 16.6 16.3 15.2 L7.7 15.2 C6.4 16.6 5.6 18 4.2 18 C2.9 18 2 16.8 2 14.4 C2 9.6 4.1 6.5 7.2 6.5 Z M3 3 L21 21"
        })
    readonly property var evenOdd: ["discord", "settings"]

    /// The icon as an SVG document in the icon's colour.
    readonly property string svg: {
        const solid = icon.solids[icon.name] ?? "";
        const stroke = icon.strokes[icon.name] ?? "";
        const paint = "rgb(" + Math.round(icon.color.r * 255) + "," + Math.round(icon.color.g * 255) + ","
            + Math.round(icon.color.b * 255) + ")";
        let body = "";
        if (solid !== "")
            body += '<path d="' + solid + '" fill="' + paint + '" fill-opacity="' + icon.color.a + '" fill-rule="'
                + (icon.evenOdd.indexOf(icon.name) >= 0 ? "evenodd" : "nonzero") + '"/>';
        if (stroke !== "")
            body += '<path d="' + stroke + '" fill="none" stroke="' + paint + '" stroke-opacity="' + icon.color.a
                + '" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>';
        return '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">' + body + '</svg>';
    }

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        anchors.fill: parent
        sourceSize.width: Math.max(1, Math.ceil(icon.size * Screen.devicePixelRatio))
        sourceSize.height: Math.max(1, Math.ceil(icon.size * Screen.devicePixelRatio))
        smooth: true
        asynchronous: false
        cache: true
        source: "data:image/svg+xml;utf8," + encodeURIComponent(icon.svg)
    }
}
