pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A running clock of the time elapsed since `time`, "01:02:03", refreshed every second.
StyledText {
    id: clock

    property date time
    property real elapsedMs: Date.now() - time.getTime()

    textStyle: AppTextStyles.displayLarge
    text: LiveTimeFormat.formatElapsed(Math.trunc(elapsedMs))

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: clock.elapsedMs = Date.now() - clock.time.getTime()
    }
}
