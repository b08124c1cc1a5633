pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A frosted panel: what lies behind it blurred (Gaussian, sigma 10), a diagonal white tint from
// 12 % at the top left to 5 % at the bottom right, 16 pixels of inner spacing, rounded corners
// and a faint white outline. The children are the panel's content.
Item {
    id: glass

    /// The item whose pixels show through the panel, blurred: a sibling below the panel (the
    /// screen's background), never an ancestor of it. None: only the tint.
    property Item backdrop: null
    property real borderRadius: 16
    readonly property real padding: 16
    readonly property var outline: AppChrome.border(0.38)
    default property alias content: body.data

    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding

    // The backdrop under the panel, blurred, then cut to the panel's shape.
    ShaderEffectSource {
        id: behind

        anchors.fill: parent
        visible: false
        sourceItem: glass.backdrop
        sourceRect: glass.backdrop ? glass.backdrop.mapFromItem(glass, 0, 0, glass.width, glass.height)
                                   : Qt.rect(0, 0, 0, 0)
        live: true
    }

    BlurEffect {
        anchors.fill: parent
        visible: glass.backdrop !== null
        source: behind
        deviation: 10
        layer.enabled: visible
        layer.effect: ShapeMask {
            radius: glass.borderRadius
        }
    }

    GradientFill {
        objectName: "tint"
        anchors.fill: parent
        radius: glass.borderRadius
        stops: [{ position: 0, color: Qt.rgba(1, 1, 1, 0.12) }, { position: 1, color: Qt.rgba(1, 1, 1, 0.05) }]
    }

    Item {
        id: body

        objectName: "body"
        anchors.fill: parent
        anchors.margins: glass.padding
        clip: true
    }

    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        radius: glass.borderRadius
        color: "transparent"
        border.color: glass.outline.color
        border.width: glass.outline.width
    }
}
