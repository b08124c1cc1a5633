pragma ComponentBehavior: Bound
import QtQuick

// A one-second burst over the whole page when the group's stage changes (never on the first
// display): a soft white flash from the centre and a ring expanding to the edges. It never
// takes input.
Item {
    id: burst

    property int stage: 0
    /// 0 → 1 during the burst.
    property real progress: 0
    readonly property bool playing: run.running

    property bool _shown: false

    enabled: false
    visible: run.running
    Component.onCompleted: _shown = true
    onStageChanged: {
        if (_shown)
            run.restart();
    }

    NumberAnimation {
        id: run

        target: burst
        property: "progress"
        from: 0
        to: 1
        duration: 1000
    }

    readonly property real reach: Math.sqrt(width * width + height * height) / 2

    GradientFill {
        anchors.fill: parent
        opacity: burst.progress < 0.15 ? burst.progress / 0.15 : Math.max(0, 1 - (burst.progress - 0.15) / 0.85)
        radial: true
        horizontalRadius: burst.reach * (0.4 + 0.6 * burst.progress)
        verticalRadius: horizontalRadius
        stops: [{ position: 0, color: Qt.rgba(1, 1, 1, 0.45) }, { position: 0.45, color: Qt.rgba(0.75, 0.85, 1, 0.18) },
            { position: 1, color: "transparent" }]
    }

    Rectangle {
        readonly property real eased: 1 - Math.pow(1 - burst.progress, 3)

        anchors.centerIn: parent
        width: 2 * burst.reach * eased
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 3 + 9 * (1 - burst.progress)
        border.color: Qt.rgba(1, 1, 1, 0.7 * (1 - burst.progress))
    }
}
