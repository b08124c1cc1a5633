import QtQuick
import QtTest
import Zelvora

// The inspector's sheets: the mute sheet lists members who are not muted first and answers a
// tap with that member's selection; Cancel and a click on the dim layer only dismiss.
Item {
    id: root

    width: 420
    height: 700

    GroupInspectorMuteUserEditorSheet {
        id: sheet

        anchors.fill: parent
        options: [testValues.muteOption("Muted Max", true, 1), testValues.muteOption("Ann Lee", false, 2), testValues.muteOption("Bo Chen", false, 3)]
    }

    SignalSpy {
        id: chosen

        target: sheet
        signalName: "chosen"
    }

    SignalSpy {
        id: dismissed

        target: sheet
        signalName: "dismissed"
    }

    TestCase {
        name: "GroupInspectorMuteUserEditorSheet"
        when: windowShown

        function init() {
            chosen.clear();
            dismissed.clear();
        }

        function test_unmutedFirst() {
            const titles = [0, 1, 2].map(i => findChild(sheet, "muteOption" + i).title);
            compare(titles, ["Ann Lee", "Bo Chen", "Muted Max"]);
            compare(findChild(findChild(sheet, "muteOption2"), "mutePill").children[0].text, "Unmute");
            compare(findChild(findChild(sheet, "muteOption0"), "mutePill").children[0].text, "Mute 2m");
        }

        function test_tapEmitsThatSelection_data() {
            return [{ tag: "unmuted", row: 1, id: 3, mute: true }, { tag: "muted", row: 2, id: 1, mute: false }];
        }

        function test_tapEmitsThatSelection(row) {
            mouseClick(findChild(sheet, "muteOption" + row.row));
            compare(chosen.count, 1);
            const selection = chosen.signalArguments[0][0];
            compare(selection.groupUserId, row.id);
            compare(selection.mute, row.mute);
            compare(dismissed.count, 0);
        }

        function test_cancelAndDimOnlyDismiss() {
            mouseClick(findChild(sheet, "sheetCancel"));
            mouseClick(findChild(sheet, "sheetDim"), 200, 20);
            compare(dismissed.count, 2);
            compare(chosen.count, 0);
        }
    }
}
