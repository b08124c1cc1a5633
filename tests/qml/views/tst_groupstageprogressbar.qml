import QtQuick
import QtTest
import Zelvora

// The stage bar: three quarters of the width, filled a quarter per stage, easing to a new stage.
Item {
    id: root

    width: 400
    height: 100

    GroupStageProgressBar {
        id: bar

        width: 400
        stage: 0
    }

    TestCase {
        name: "GroupStageProgressBar"
        when: windowShown

        function fill() {
            return findChild(bar, "fill");
        }

        function test_fillPerStage_data() {
            return [{ tag: "proposeHop", stage: 0, width: 75 }, { tag: "confirmHop", stage: 1, width: 150 }, { tag: "zelvoraApproaching", stage: 2, width: 225 }, { tag: "zelvora", stage: 3, width: 300 }];
        }

        function test_fillPerStage(row) {
            bar.stage = row.stage;
            tryCompare(fill(), "width", row.width, 2000);
            compare(fill().parent.width, 300);
            compare(bar.height, 10);
        }

        function test_fillEasesToANewStage() {
            bar.stage = 0;
            tryCompare(fill(), "width", 75, 2000);
            bar.stage = 3;
            verify(fill().width < 300, "the fill moves, it does not jump");
            tryCompare(fill(), "width", 300, 2000);
        }
    }
}
