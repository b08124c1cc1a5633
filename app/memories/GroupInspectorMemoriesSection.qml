pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtQuick.Shapes
import Zelvora

// The group's memories pinned with wooden clips to a clothesline that scrolls sideways. The
// first card adds memories (picked, or files dropped onto the section); a tap on a memory opens
// the viewer. Positions, angles and the cord's curves come from the section's state.
Item {
    id: section

    required property AppTree tree
    required property var groupId
    property real availableWidth: width

    readonly property alias memoriesState: sectionState

    implicitHeight: sectionState.sectionHeight

    GroupInspectorMemoriesSectionState {
        id: sectionState

        tree: section.tree
        groupId: section.groupId
        availableWidth: section.availableWidth
    }

    component WoodenClip: Item {
        width: 14
        height: 32

        Rectangle {
            anchors.fill: parent
            radius: 3
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#9C6B3F" }
                GradientStop { position: 0.5; color: "#C89463" }
                GradientStop { position: 1; color: "#8A5C34" }
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 12
            width: 10
            height: 5
            radius: 1
            color: "#B8B8B8"
        }
    }

    component VideoMemoryPreview: Item {
        id: preview

        required property url source
        property bool failed: false
        property bool loaded: false

        // A dark diagonal gradient, top left to bottom right.
        Item {
            anchors.fill: parent
            visible: !preview.loaded
            clip: true

            Rectangle {
                readonly property real side: Math.hypot(parent.width, parent.height)

                anchors.centerIn: parent
                width: side
                height: side
                rotation: -45
                gradient: Gradient {
                    GradientStop { position: 0; color: "#15171D" }
                    GradientStop { position: 1; color: "#31343C" }
                }
            }
            AppIcon {
                anchors.centerIn: parent
                visible: preview.failed
                name: "imageOff"
                size: 36
                color: "#99FFFFFF"
            }
        }

        MediaPlayer {
            id: player

            source: preview.source
            videoOutput: output
            // The first frame: played until a frame is out, then paused at the start.
            onMediaStatusChanged: {
                if (mediaStatus === MediaPlayer.LoadedMedia && !preview.loaded)
                    player.play();
                else if (mediaStatus === MediaPlayer.InvalidMedia)
                    preview.failed = true;
            }
            onPositionChanged: {
                // QMediaPlayer's times are qint64, a type Qt 6.4's qmllint does not know.
                if (player.position > 0 && !preview.loaded) { // qmllint disable type
                    player.pause();
                    player.position = 0;
                    preview.loaded = true;
                }
            }
            onErrorOccurred: preview.failed = true
        }

        VideoOutput {
            id: output

            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectCrop
            visible: preview.loaded
        }

        Rectangle {
            anchors.fill: parent
            visible: preview.loaded
            color: Qt.rgba(0, 0, 0, 0.08)
        }

        Rectangle {
            anchors.centerIn: parent
            width: 48
            height: 48
            radius: 24
            color: "#66000000"
            border.color: "white"
            border.width: 2

            AppIcon {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 2
                name: "play"
                size: 26
            }
        }
    }

    Flickable {
        id: line

        objectName: "memoriesScroll"
        anchors.fill: parent
        contentWidth: sectionState.contentWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar {
            policy: line.contentWidth > line.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        // The cord, redrawn only when its clip points move.
        Canvas {
            id: cord

            objectName: "memoriesCord"
            width: sectionState.contentWidth
            height: 52
            renderStrategy: Canvas.Cooperative
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                const start = sectionState.cordStart;
                const curves = sectionState.cordCurves;
                const trace = dy => {
                    ctx.beginPath();
                    ctx.moveTo(start.x, start.y + dy);
                    for (const c of curves)
                        ctx.quadraticCurveTo(c.cx, c.cy + dy, c.x, c.y + dy);
                };
                ctx.lineCap = "round";
                ctx.lineJoin = "round";
                trace(2);
                ctx.strokeStyle = Qt.rgba(0, 0, 0, 0.26);
                ctx.lineWidth = 3.4;
                ctx.stroke();
                trace(0);
                const gradient = ctx.createLinearGradient(0, 0, width, 0);
                gradient.addColorStop(0, Qt.rgba(1, 1, 1, 0.58));
                gradient.addColorStop(0.5, Qt.rgba(0xD6 / 255, 0xC9 / 255, 0xA6 / 255, 0.78));
                gradient.addColorStop(1, Qt.rgba(1, 1, 1, 0.52));
                ctx.strokeStyle = gradient;
                ctx.lineWidth = 2.2;
                ctx.stroke();
                trace(-1.1);
                ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.28);
                ctx.lineWidth = 0.8;
                ctx.stroke();
            }

            Connections {
                target: sectionState

                function onCordChanged() {
                    cord.requestPaint();
                }
            }
        }

        // The card that adds memories.
        Item {
            objectName: "memoryUploadSlot"
            width: 154
            height: 232
            z: 1

            Item {
                id: ghost

                y: 20
                width: 154
                height: 214
                rotation: -0.022 * 180 / Math.PI

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: sectionState.uploading ? "#33FFFFFF" : "#14FFFFFF"
                }

                // The dashed border: dashes 6 long, gaps 4, 1.5 wide, rounded ends.
                Shape {
                    anchors.fill: parent
                    antialiasing: true

                    ShapePath {
                        strokeColor: Qt.rgba(1, 1, 1, 0.55)
                        strokeWidth: 1.5
                        fillColor: "transparent"
                        strokeStyle: ShapePath.DashLine
                        dashPattern: [6 / 1.5, 4 / 1.5]
                        capStyle: ShapePath.RoundCap

                        PathSvg {
                            path: "M 8.75 0.75 L 145.25 0.75 A 8 8 0 0 1 153.25 8.75 L 153.25 205.25 "
                                  + "A 8 8 0 0 1 145.25 213.25 L 8.75 213.25 A 8 8 0 0 1 0.75 205.25 "
                                  + "L 0.75 8.75 A 8 8 0 0 1 8.75 0.75 Z"
                        }
                    }
                }

                AppIcon {
                    anchors.centerIn: parent
                    name: "add"
                    size: 56
                    color: "#CCFFFFFF"
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 16
                    text: sectionState.uploading ? "Uploading…" : "Add memories"
                    color: "#B3FFFFFF"
                    font.family: Theme.titleFamily
                    font.pixelSize: 13
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sectionState.uploadMemory()
                }
            }

            WoodenClip {
                x: 77 - width / 2
                y: 6
                rotation: 0.0154 * 180 / Math.PI
            }
        }

        Repeater {
            model: sectionState.frames

            Item {
                id: frameItem

                required property int index
                required property var modelData

                objectName: "memory" + index
                x: modelData.centreX - 77
                width: 154
                height: 232

                Rectangle {
                    id: card

                    y: 20
                    width: 154
                    height: 214
                    radius: 8
                    color: "white"
                    border.color: "#1A000000"
                    border.width: 1
                    rotation: frameItem.modelData.angle * 180 / Math.PI
                    antialiasing: true

                    Rectangle {
                        id: previewArea

                        x: 8
                        y: 8
                        width: parent.width - 16
                        height: parent.height - 16 - 8 - frameItem.modelData.textHeight
                        radius: 5
                        color: "#EDEDED"
                        clip: true

                        Image {
                            id: picture

                            anchors.fill: parent
                            visible: !frameItem.modelData.isVideo
                            source: frameItem.modelData.isVideo ? "" : frameItem.modelData.mediaUrl
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: true
                            sourceSize.width: 2 * width
                        }

                        AppIcon {
                            anchors.centerIn: parent
                            visible: !frameItem.modelData.isVideo && picture.status === Image.Error
                            name: "imageOff"
                            size: 32
                            color: "#9A9A9A"
                        }

                        // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
                        // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
                        Repeater {
                            model: frameItem.modelData.isVideo ? 1 : 0

                            VideoMemoryPreview {
                                anchors.fill: parent
                                source: frameItem.modelData.mediaUrl
                            }
                        }
                    }

                    Column {
                        x: 10
                        y: previewArea.y + previewArea.height + 8
                        width: parent.width - 20
                        height: frameItem.modelData.textHeight
                        spacing: 1

                        Text {
                            width: parent.width
                            text: frameItem.modelData.dateText
                            color: "#222"
                            font.family: Theme.titleFamily
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            visible: text.length > 0
                            text: frameItem.modelData.uploaderName
                            color: "#555"
                            font.family: Theme.titleFamily
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            visible: text.length > 0
                            text: frameItem.modelData.caption
                            color: "#333"
                            font.family: Theme.titleFamily
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sectionState.openMemory(frameItem.index)
                    }
                }

                WoodenClip {
                    x: 77 - width / 2
                    y: 6
                    rotation: -0.7 * frameItem.modelData.angle * 180 / Math.PI
                }
            }
        }
    }

    // Files dragged in from the desktop are uploaded and added like picked ones.
    DropArea {
        anchors.fill: parent
        onEntered: drag => drag.accepted = sectionState.acceptsDrop(drag.urls)
        onDropped: drop => {
            if (sectionState.acceptsDrop(drop.urls)) {
                drop.acceptProposedAction();
                sectionState.dropFiles(drop.urls);
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: parent.containsDrag
            color: "#263DDC84"
            border.color: "#3DDC84"
            border.width: 2
            radius: 12
        }
    }

    Item {
        parent: Overlay.overlay
        anchors.fill: parent
        // Below the popups of the overlay, so that the viewer's alerts show over it.
        z: -1

        // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
        // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
        Repeater {
            model: sectionState.viewer !== null ? 1 : 0

            GroupMemoryViewer {
                anchors.fill: parent
                viewer: sectionState.viewer
            }
        }
    }
}
