import QtQuick
import QtQuick.Controls
import QtTest
import Zelvora

// The loading shield swallows taps on everything below it, but not the keyboard; once hidden
// the same taps work.
Item {
    id: root

    width: 400
    height: 400

    Button {
        id: button

        property int taps: 0

        x: 20
        y: 20
        width: 120
        height: 40
        text: "Tap"
        onClicked: ++taps
    }

    GroupCell {
        id: cell

        property int taps: 0

        x: 200
        y: 200
        width: 150
        height: 150
        index: 0
        isCreateCell: true
        name: ""
        memberCount: 0
        showsAlarm: false
        onTapped: ++taps
    }

    TextField {
        id: field

        x: 20
        y: 100
        width: 150
    }

    LoadingShield {
        id: shield

        anchors.fill: parent
        active: true
    }

    TestCase {
        name: "LoadingShield"
        when: windowShown

        function test_tapsBlockedWhileShownThenWork() {
            shield.active = true;
            mouseClick(button);
            mouseClick(cell);
            mouseClick(field);
            compare(button.taps, 0);
            compare(cell.taps, 0);
            verify(!field.activeFocus);

            field.forceActiveFocus();
            keyClick(Qt.Key_A);
            compare(field.text, "a", "the keyboard is not blocked");

            shield.active = false;
            mouseClick(button);
            mouseClick(cell);
            compare(button.taps, 1);
            compare(cell.taps, 1);
        }
    }
}
