pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The crop tool: the picture fitted on a dark page, the region with its four corner handles and
// a movable body, the aspect presets, "Cancel" and "Done". The region maths and the rendering of
// the cropped picture live in the session.
Rectangle {
    id: view

    required property ImageCropSession session

    color: "#F2050608"
    visible: session.active
    z: 1800

    component DragArea: MouseArea {
        required property int edges
        property point last

        cursorShape: edges === 0 ? Qt.SizeAllCursor : Qt.CrossCursor
        onPressed: mouse => last = mapToItem(stage, mouse.x, mouse.y)
        onPositionChanged: mouse => {
            const p = mapToItem(stage, mouse.x, mouse.y);
            view.session.drag(edges, p.x - last.x, p.y - last.y);
            last = p;
        }
    }

    component Handle: Rectangle {
        required property int edges
        required property real cx
        required property real cy

        x: cx - 14
        y: cy - 14
        width: 28
        height: 28
        radius: 14
        color: "white"
        border.color: "#333"

        DragArea {
            anchors.fill: parent
            edges: parent.edges
        }
    }

    // Absorbs pointer input for the page below.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Text {
        id: title

        objectName: "cropTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        text: view.session.title
        color: "white"
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 20
    }

    Item {
        id: stage

        anchors.fill: parent
        anchors.topMargin: 64
        anchors.bottomMargin: 150
        anchors.leftMargin: 24
        anchors.rightMargin: 24

        Binding {
            target: view.session
            property: "viewSize"
            value: Qt.size(stage.width, stage.height)
        }

        Image {
            x: view.session.imageRect.x
            y: view.session.imageRect.y
            width: view.session.imageRect.width
            height: view.session.imageRect.height
            source: view.session.active ? view.session.source : ""
            fillMode: Image.Stretch
            autoTransform: true
            asynchronous: true
            smooth: true
        }

        // The shade outside the region.
        Item {
            anchors.fill: parent

            readonly property rect r: view.session.regionRect

            Rectangle { x: 0; y: 0; width: parent.width; height: parent.r.y; color: "#99000000" }
            Rectangle { x: 0; y: parent.r.y + parent.r.height; width: parent.width; height: parent.height - y; color: "#99000000" }
            Rectangle { x: 0; y: parent.r.y; width: parent.r.x; height: parent.r.height; color: "#99000000" }
            Rectangle { x: parent.r.x + parent.r.width; y: parent.r.y; width: parent.width - x; height: parent.r.height; color: "#99000000" }
        }

        Rectangle {
            id: frame

            objectName: "cropRegion"
            x: view.session.regionRect.x
            y: view.session.regionRect.y
            width: view.session.regionRect.width
            height: view.session.regionRect.height
            color: "transparent"
            border.color: "white"
            border.width: 2

            // Thirds, as a guide.
            Repeater {
                model: 2
                Rectangle { required property int index; x: frame.width * (index + 1) / 3; width: 1; height: frame.height; color: "#66FFFFFF" }
            }
            Repeater {
                model: 2
                Rectangle { required property int index; y: frame.height * (index + 1) / 3; height: 1; width: frame.width; color: "#66FFFFFF" }
            }

            DragArea {
                objectName: "cropBody"
                anchors.fill: parent
                anchors.margins: 14
                edges: 0
            }
        }

        Handle { objectName: "cropHandleTopLeft"; edges: Qt.TopEdge | Qt.LeftEdge; cx: frame.x; cy: frame.y }
        Handle { objectName: "cropHandleTopRight"; edges: Qt.TopEdge | Qt.RightEdge; cx: frame.x + frame.width; cy: frame.y }
        Handle { objectName: "cropHandleBottomLeft"; edges: Qt.BottomEdge | Qt.LeftEdge; cx: frame.x; cy: frame.y + frame.height }
        Handle { objectName: "cropHandleBottomRight"; edges: Qt.BottomEdge | Qt.RightEdge; cx: frame.x + frame.width; cy: frame.y + frame.height }
    }

    Flow {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        anchors.bottom: buttons.top
        anchors.bottomMargin: 12
        spacing: 6

        Repeater {
            model: view.session.presetNames

            Button {
                required property int index
                required property string modelData

                objectName: "cropPreset" + index
                text: modelData
                font.pixelSize: 13
                padding: 8
                checkable: false
                highlighted: view.session.preset === index
                onClicked: view.session.choosePreset(index)
            }
        }
    }

    Row {
        id: buttons

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        spacing: 16

        Button {
            objectName: "cropCancel"
            text: "Cancel"
            enabled: !view.session.rendering
            onClicked: view.session.cancel()
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: view.session.outputText
            color: "#CCFFFFFF"
            font.family: Theme.titleFamily
            font.pixelSize: 14
        }

        Button {
            objectName: "cropDone"
            text: "Done"
            enabled: !view.session.rendering
            highlighted: true
            onClicked: view.session.accept()
        }
    }
}
