pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// A date-and-time picker of four wheels, 200 high: the day ("Today" or the weekday and date),
// the hour (12-hour), the minute in `minuteStep` steps and AM/PM. `value` is the starting
// choice; every wheel move emits `picked` with the choice, kept within [minimum, maximum] (the
// wheels spring back to a clamped choice).
Item {
    id: picker

    property date minimum
    property date maximum
    property date value
    property int minuteStep: 1

    signal picked(date value)

    readonly property var days: {
        const valid = d => d instanceof Date && !isNaN(d.getTime());
        // Not from `value`: the day wheel keeps its model while the choice moves.
        const anchor = new Date();
        const first = valid(picker.minimum) ? picker.minimum : anchor;
        const last = valid(picker.maximum) ? picker.maximum : new Date(first.getTime() + 6 * 86400000);
        const list = [];
        const day = new Date(first.getFullYear(), first.getMonth(), first.getDate());
        while (day.getTime() <= last.getTime() && list.length < 366) {
            list.push(new Date(day));
            day.setDate(day.getDate() + 1);
        }
        return list.length > 0 ? list : [new Date(anchor.getFullYear(), anchor.getMonth(), anchor.getDate())];
    }

    // True while the wheels are placed from `value` (and until they first are): no picks.
    property bool _syncing: true

    function _dayLabel(day) {
        const today = new Date();
        if (day.getFullYear() === today.getFullYear() && day.getMonth() === today.getMonth() && day.getDate() === today.getDate())
            return "Today";
        return day.toLocaleDateString(Qt.locale("en_US"), "ddd MMM d");
    }

    function _clamped(t) {
        if (!isNaN(picker.minimum.getTime()) && t.getTime() < picker.minimum.getTime())
            return new Date(picker.minimum.getTime());
        if (!isNaN(picker.maximum.getTime()) && t.getTime() > picker.maximum.getTime())
            return new Date(picker.maximum.getTime());
        return t;
    }

    function _syncWheels() {
        const t = picker.value;
        if (isNaN(t.getTime())) {
            _syncing = false;
            return;
        }
        _syncing = true;
        let dayIndex = 0;
        for (let i = 0; i < days.length; ++i) {
            if (days[i].getFullYear() === t.getFullYear() && days[i].getMonth() === t.getMonth() && days[i].getDate() === t.getDate())
                dayIndex = i;
        }
        dayWheel.currentIndex = dayIndex;
        hourWheel.currentIndex = t.getHours() % 12;
        minuteWheel.currentIndex = Math.min(minuteWheel.count - 1, Math.floor(t.getMinutes() / picker.minuteStep));
        amPmWheel.currentIndex = t.getHours() >= 12 ? 1 : 0;
        _syncing = false;
    }

    function _wheelMoved() {
        if (_syncing || dayWheel.currentIndex < 0)
            return;
        const day = days[Math.min(dayWheel.currentIndex, days.length - 1)];
        const chosen = new Date(day.getFullYear(), day.getMonth(), day.getDate(),
                                hourWheel.currentIndex + 12 * amPmWheel.currentIndex,
                                minuteWheel.currentIndex * picker.minuteStep);
        const clamped = _clamped(chosen);
        picker.value = clamped;
        if (clamped.getTime() !== chosen.getTime())
            // Qt 6.4's qmltypes declare Qt.callLater as a QJSValue property, not a method.
            Qt.callLater(picker._syncWheels); // qmllint disable type
        picker.picked(clamped);
    }

    implicitWidth: 320
    height: 200
    Component.onCompleted: _syncWheels()

    component Wheel: Tumbler {
        id: wheel

        property var labels: []

        height: picker.height
        model: labels
        visibleItemCount: 5
        onCurrentIndexChanged: picker._wheelMoved()

        delegate: Component {
            Text {
                required property var modelData
                required property int index

                text: modelData
                color: "white"
                font.pixelSize: 18
                font.bold: index === wheel.currentIndex
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1 - Math.abs(Tumbler.displacement) / (wheel.visibleItemCount / 2 + 0.5)
            }
        }
    }

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 40
        radius: 10
        color: AppChrome.surface(0.08)
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter

        Wheel {
            id: dayWheel

            objectName: "wheelDay"
            width: picker.width * 0.4
            // Days run from the earliest to the latest; only the clock's wheels go round.
            wrap: false
            labels: picker.days.map(picker._dayLabel)
        }

        Wheel {
            id: hourWheel

            objectName: "wheelHour"
            width: picker.width * 0.2
            labels: ["12", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"]
        }

        Wheel {
            id: minuteWheel

            objectName: "wheelMinute"
            width: picker.width * 0.2
            labels: {
                const list = [];
                for (let m = 0; m < 60; m += Math.max(1, picker.minuteStep))
                    list.push(m < 10 ? "0" + m : "" + m);
                return list;
            }
        }

        Wheel {
            id: amPmWheel

            objectName: "wheelAmPm"
            width: picker.width * 0.2
            labels: ["AM", "PM"]
            wrap: false
        }
    }
}
