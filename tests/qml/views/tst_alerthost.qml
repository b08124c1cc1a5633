import QtQuick
import QtQuick.Controls
import QtTest
import Zelvora

// An alert posted by a provider appears as a modal dialog with its title, text and OK; OK
// answers the waiting caller and the next queued alert follows.
Item {
    id: root

    width: 400
    height: 600

    AlertHost {
        id: host

        anchors.fill: parent
        ui: testUi
    }

    function findText(item, text) {
        if (!item)
            return null;
        if (item.text === text && item.visible)
            return item;
        const kids = item.children ?? [];
        for (let i = 0; i < kids.length; ++i) {
            const found = root.findText(kids[i], text);
            if (found)
                return found;
        }
        return null;
    }

    TestCase {
        name: "AlertHost"
        when: windowShown

        function test_alertShowsAndOkAnswers() {
            const overlay = root.Overlay.overlay;
            testDialogs.showMessage("Connection error", "No route to host");
            testDialogs.showMessage("Operation not allowed", "Not yours");
            tryVerify(() => root.findText(overlay, "Connection error") !== null, 2000, "the first alert is shown");
            verify(root.findText(overlay, "No route to host") !== null);
            compare(testDialogs.answered, 0);

            const ok = root.findText(overlay, "OK");
            verify(ok !== null);
            mouseClick(ok);
            tryCompare(testDialogs, "answered", 1);
            tryVerify(() => root.findText(overlay, "Not yours") !== null, 2000, "the queued alert follows");
            mouseClick(root.findText(overlay, "OK"));
            tryCompare(testDialogs, "answered", 2);
        }
    }
}
