pragma ComponentBehavior: Bound
import QtQuick

// An 8-unit dot saying whether `time` is still ahead: grey and pulsing while it is, green and
// still once it has come. Re-checks every second.
Item {
    id: dot

    property date time
    /// Set at the first check, then on each one-second tick when it changes.
    property bool isUpcoming: false

    function check() {
        const upcoming = Date.now() < dot.time.getTime();
        if (upcoming !== dot.isUpcoming)
            dot.isUpcoming = upcoming;
    }

    width: 8
    height: 8
    Component.onCompleted: check()
    onTimeChanged: check()

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: dot.check()
    }

    Rectangle {
        id: circle

        objectName: "dotCircle"
        anchors.fill: parent
        radius: width / 2
        color: dot.isUpcoming ? "grey" : "#69F0AE"

        SequentialAnimation on scale {
            running: dot.isUpcoming
            loops: Animation.Infinite
            onRunningChanged: if (!running) circle.scale = 1

            NumberAnimation { from: 0.8; to: 1.2; duration: 750; easing.type: Easing.InOutSine }
            NumberAnimation { from: 1.2; to: 0.8; duration: 750; easing.type: Easing.InOutSine }
        }
    }
}
