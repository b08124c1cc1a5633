pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtMultimedia
import Zelvora

// One memory on a black full-screen page: a picture that zooms (wheel, pinch, the +/− buttons)
// and pans, or a video that plays at once with its play/pause and seek controls. A tap shows or
// hides the controls. Saving and deleting run in the viewer's state.
Rectangle {
    id: page

    required property GroupMemoryViewerState viewer

    objectName: "memoryViewer"
    color: "black"

    // The page takes every input.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onClicked: page.viewer.toggleControls()
        onWheel: wheel => {
            if (!page.viewer.isVideo)
                page.viewer.zoomBy(wheel.angleDelta.y > 0 ? 1.25 : 0.8);
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: page.viewer.close()
    }

    component ViewerButton: Rectangle {
        id: button

        property string label
        property string glyph
        property bool busy: false
        signal tapped

        width: 44
        height: 44
        radius: 22
        color: area.pressed ? "#66FFFFFF" : "#33FFFFFF"
        opacity: enabled ? 1 : 0.5

        property string icon

        Text {
            anchors.centerIn: parent
            visible: button.busy || button.icon === ""
            text: button.busy ? "•••" : button.glyph
            color: "white"
            font.pixelSize: button.busy ? 14 : 20
        }

        AppIcon {
            anchors.centerIn: parent
            visible: !button.busy && button.icon !== ""
            name: button.icon || "add"
            size: 22
        }

        MouseArea {
            id: area

            anchors.fill: parent
            hoverEnabled: true
            enabled: button.enabled
            onClicked: button.tapped()
        }

        ToolTip.visible: area.containsMouse
        ToolTip.text: button.label
    }

    // The picture.
    Flickable {
        id: pan

        objectName: "memoryPicturePan"
        anchors.fill: parent
        visible: !page.viewer.isVideo
        interactive: page.viewer.zoom > 1
        contentWidth: width * page.viewer.zoom
        contentHeight: height * page.viewer.zoom
        boundsBehavior: Flickable.StopAtBounds

        // Zooming keeps the middle of the view in place; dragging pans from there.
        onContentWidthChanged: {
            contentX = Math.max(0, (contentWidth - width) / 2);
            contentY = Math.max(0, (contentHeight - height) / 2);
        }

        Image {
            id: picture

            objectName: "memoryPicture"
            width: pan.contentWidth
            height: pan.contentHeight
            source: page.viewer.isVideo ? "" : page.viewer.mediaUrl
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            smooth: true

            TapHandler {
                onTapped: page.viewer.toggleControls()
                onDoubleTapped: page.viewer.resetZoom()
            }
        }

        PinchHandler {
            property real last: 1

            target: null
            onActiveChanged: last = 1
            onActiveScaleChanged: {
                page.viewer.zoomBy(activeScale / last);
                last = activeScale;
            }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: page.viewer.isVideo ? !video.ready : picture.status === Image.Loading
        visible: running
    }

    AppIcon {
        anchors.centerIn: parent
        visible: !page.viewer.isVideo && picture.status === Image.Error
        name: "imageOff"
        size: 48
        color: "#99FFFFFF"
    }

    // The video.
    Item {
        id: video

        readonly property bool ready: player.mediaStatus === MediaPlayer.LoadedMedia
                                      || player.mediaStatus === MediaPlayer.BufferedMedia
                                      || player.mediaStatus === MediaPlayer.BufferingMedia
                                      || player.mediaStatus === MediaPlayer.EndOfMedia
        property bool started: false

        anchors.fill: parent
        visible: page.viewer.isVideo && ready

        MediaDevices {
            id: speakers
        }
        AudioOutput {
            id: speaker

            volume: 1
        }
        MediaPlayer {
            id: player

            objectName: "memoryPlayer"
            source: page.viewer.isVideo ? page.viewer.mediaUrl : ""
            videoOutput: output
            // Without a sound device the player must have no output: Qt's FFmpeg renderer
            // writes to a sink that failed to open and crashes.
            audioOutput: speakers.audioOutputs.length > 0 ? speaker : null
            onMediaStatusChanged: {
                if (mediaStatus === MediaPlayer.LoadedMedia && !video.started) {
                    video.started = true;
                    player.play();
                }
            }
        }

        VideoOutput {
            id: output

            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
        }

        MouseArea {
            anchors.fill: parent
            onClicked: page.viewer.toggleControls()
        }
    }

    // The top controls.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 120
        visible: page.viewer.controlsVisible
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.72) }
            GradientStop { position: 1; color: "transparent" }
        }

        ViewerButton {
            objectName: "memoryClose"
            x: 16
            y: 16
            label: "Close"
            glyph: "✕"
            onTapped: page.viewer.close()
        }

        Column {
            x: 72
            y: 18
            width: parent.width - 72 - 180
            Text {
                objectName: "memoryDate"
                width: parent.width
                text: page.viewer.dateText
                color: "white"
                font.family: Theme.titleFamily
                font.pixelSize: 16
                font.bold: true
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: page.viewer.uploaderName
                color: "#CCFFFFFF"
                font.family: Theme.titleFamily
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            y: 16
            spacing: 10

            ViewerButton {
                objectName: "memoryZoomOut"
                visible: !page.viewer.isVideo
                label: "Zoom out"
                glyph: "−"
                enabled: page.viewer.zoom > 1
                onTapped: page.viewer.zoomBy(0.8)
            }
            ViewerButton {
                objectName: "memoryZoomIn"
                visible: !page.viewer.isVideo
                label: "Zoom in"
                glyph: "+"
                onTapped: page.viewer.zoomBy(1.25)
            }
            ViewerButton {
                objectName: "memorySave"
                label: "Save to Photos"
                glyph: "⤓"
                busy: page.viewer.isDownloading
                enabled: !page.viewer.isDownloading
                onTapped: page.viewer.save()
            }
            ViewerButton {
                objectName: "memoryDelete"
                visible: page.viewer.canDelete
                label: "Delete"
                icon: "delete"
                busy: page.viewer.isDeleting
                enabled: !page.viewer.isDeleting
                onTapped: page.viewer.remove()
            }
        }
    }

    // The video controls.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 110
        visible: page.viewer.controlsVisible && page.viewer.isVideo && video.ready
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.78) }
        }

        ViewerButton {
            objectName: "memoryPlayPause"
            x: 16
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            label: player.playbackState === MediaPlayer.PlayingState ? "Pause" : "Play"
            glyph: player.playbackState === MediaPlayer.PlayingState ? "❚❚" : "▶"
            onTapped: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
        }

        Slider {
            objectName: "memoryProgress"
            anchors.left: parent.left
            anchors.leftMargin: 72
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 28
            from: 0
            // QMediaPlayer's times are qint64, a type Qt 6.4's qmllint does not know.
            to: Math.max(1, player.duration) // qmllint disable type
            // QMediaPlayer's times are qint64, a type Qt 6.4's qmllint does not know.
            value: player.position // qmllint disable type
            onMoved: player.position = value
        }
    }
}
