import QtQuick
import QtTest
import Zelvora

// The delay editor's view over its state: it loads with the minutes wheel and a copy tile,
// shows the exact-time wheels in Time mode, and its buttons close the state.
Item {
    id: root

    width: 420
    height: 900

    Component {
        id: sheetComponent

        GroupInspectorDelayStatusEditorSheet {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "GroupInspectorDelayStatusEditorSheet"
        when: windowShown

        function open() {
            const state = testValues.delayEditor(40);
            return { state: state, sheet: createTemporaryObject(sheetComponent, root, { sheetState: state }) };
        }

        function test_timeModeShowsTheWheels() {
            const s = open();
            verify(findChild(s.sheet, "delayMinutesWheel").visible);
            verify(findChild(s.sheet, "copyOption0"));
            s.state.setUseExactTime(true);
            tryVerify(() => findChild(s.sheet, "wheelMinute") !== null, 2000);
            compare(findChild(s.sheet, "wheelAmPm").count, 2);
        }

        function test_buttonsClose_data() {
            return [{ tag: "cancel", button: "sheetCancel" }, { tag: "copy", button: "copyOption0" }];
        }

        function test_buttonsClose(row) {
            const s = open();
            const closed = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'closed' }", root);
            closed.target = s.state;
            verify(!findChild(s.sheet, "delaySave").enabled, "a new status at On time cannot be saved");
            mouseClick(findChild(s.sheet, row.button), 20, 20);
            compare(closed.count, 1);
        }
    }
}
