pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The group's name flying between its grid cell and the title of the group's page while the
// page slides in or out: a copy of the name moves and scales from one text's box to the
// other's, and both texts stay hidden until it lands.
Item {
    id: hero

    /// The flight's length: the page's own slide.
    property int duration: 400
    readonly property bool flying: flight.running

    // The flight: boxes in this item's coordinates and font sizes at both ends.
    property rect fromRect
    property rect toRect
    property real fromPixelSize: 16
    property real toPixelSize: 22
    property string text
    property real progress: 0
    // Called when the flight lands or is cut short: shows the two texts again.
    property var landedAction: null

    /// Flies `text` from the box `from` to the box `to` (each in this item's coordinates).
    function fly(text: string, from: rect, fromSize: real, to: rect, toSize: real, landed: var) {
        hero.land();
        hero.text = text;
        hero.fromRect = from;
        hero.toRect = to;
        hero.fromPixelSize = fromSize;
        hero.toPixelSize = toSize;
        hero.landedAction = landed;
        hero.progress = 0;
        flight.restart();
    }

    function land() {
        flight.stop();
        const landed = hero.landedAction;
        hero.landedAction = null;
        if (landed)
            landed();
    }

    Text {
        objectName: "heroGroupName"
        visible: flight.running
        x: hero.fromRect.x + (hero.toRect.x - hero.fromRect.x) * hero.progress
        y: hero.fromRect.y + (hero.toRect.y - hero.fromRect.y) * hero.progress
        width: hero.fromRect.width + (hero.toRect.width - hero.fromRect.width) * hero.progress
        height: hero.fromRect.height + (hero.toRect.height - hero.fromRect.height) * hero.progress
        text: hero.text
        color: Theme.text
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: hero.fromPixelSize + (hero.toPixelSize - hero.fromPixelSize) * hero.progress
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    NumberAnimation {
        id: flight

        target: hero
        property: "progress"
        from: 0
        to: 1
        duration: hero.duration
        easing.type: Easing.OutCubic
        onFinished: hero.land()
    }
}
