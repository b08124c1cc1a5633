pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The full-screen background of a group's pages: the group's picture or looping video, blurred
// and scaled, drifting up as the followed page scrolls, under an overlay that darkens with it.
Item {
    id: root

    /// The tree's provider of background players.
    property BackgroundVideoProvider videoProvider: null
    /// The group's picture text (image or video address); empty for none.
    property string backgroundMedia
    /// The page whose scroll the background follows; null for none.
    property Flickable scrollView: null
    /// Gaussian blur sigma; 0 for none.
    property real blur: 0
    property real mediaScale: 1
    property bool allowFallbackWhileLoading: false
    /// Drawn over the background instead of the default gradient; the loaded item may declare
    /// `property real overlayOpacity` to follow the scroll.
    property Component overlay: null

    readonly property alias overlayOpacity: gradientState.overlayOpacity

    clip: true

    ParallaxGradientState {
        id: gradientState

        videoProvider: root.videoProvider
        backgroundMedia: root.backgroundMedia
        allowFallbackWhileLoading: root.allowFallbackWhileLoading
        blur: root.blur
        scale: root.mediaScale
        scrollOffset: root.scrollView ? root.scrollView.contentY + root.scrollView.topMargin : 0
    }

    Rectangle {
        anchors.fill: parent
        color: gradientState.baseColor
    }

    Item {
        id: backdrop

        width: root.width
        height: root.height
        y: -gradientState.backgroundShift
        transform: Scale {
            origin.x: backdrop.width / 2
            origin.y: backdrop.height / 2
            xScale: gradientState.scale
            yScale: gradientState.scale
        }

        BackgroundMediaView {
            anchors.fill: parent
            image: gradientState.backgroundImage
            player: gradientState.backgroundPlayer
            // Blurred as the item's own layer: an effect over a hidden source item stops
            // following a video.
            layer.enabled: gradientState.blurred
            layer.smooth: true
            layer.effect: BlurEffect {
                deviation: gradientState.blur
            }
        }
    }

    // The default overlay: black at the overlay opacity at the top to opaque black at the bottom.
    Rectangle {
        anchors.fill: parent
        visible: overlayLoader.item === null
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Qt.rgba(0, 0, 0, gradientState.overlayOpacity)
            }
            GradientStop {
                position: 1
                color: "black"
            }
        }
    }

    Item {
        id: overlayLoader

        readonly property Item item: overlays.count > 0 ? overlays.itemAt(0) : null

        anchors.fill: parent

        // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
        // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
        Repeater {
            id: overlays

            model: root.overlay !== null ? 1 : 0
            delegate: root.overlay
        }
    }

    // The overlay fills the background.
    Binding {
        target: overlayLoader.item
        property: "width"
        value: overlayLoader.width
        when: overlayLoader.item !== null
    }

    Binding {
        target: overlayLoader.item
        property: "height"
        value: overlayLoader.height
        when: overlayLoader.item !== null
    }

    Binding {
        target: overlayLoader.item
        property: "overlayOpacity"
        value: gradientState.overlayOpacity
        when: overlayLoader.item !== null && ("overlayOpacity" in overlayLoader.item)
        restoreMode: Binding.RestoreNone
    }
}
