pragma ComponentBehavior: Bound
import QtQuick
import QtMultimedia
import Zelvora

// A background's media covering the whole item: a picture from the network, or a borrowed
// looping video. Shows nothing when given neither.
Item {
    id: view

    /// The picture to show; empty for none.
    property url image
    /// The video to show; null for none. Borrowed: the view never stops or disposes it.
    property BackgroundVideoPlayer player: null

    Image {
        anchors.fill: parent
        visible: String(view.image) !== ""
        source: view.image
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: true
        smooth: true
    }

    // Made only while there is a video: a video output starts Qt's media backend, which a grid of
    // pictures (or of nothing) never needs.
    Repeater {
        model: view.player !== null ? 1 : 0

        Item {
            anchors.fill: parent

            VideoOutput {
                id: output

                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectCrop
            }

            BackgroundVideoFeed {
                player: view.player
                videoSink: output.videoSink
            }
        }
    }
}
