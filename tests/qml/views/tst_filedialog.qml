// The file dialog that the sound, picture and memory pickers open: Qt Quick draws it itself here,
// from modules the install script provides; a missing one left the dialog empty and the app crashed.
import QtQuick
import QtQuick.Dialogs
import QtTest

Item {
    id: root

    width: 430
    height: 800

    FileDialog {
        id: dialog

        title: "Choose a sound"
        nameFilters: ["Audio (*.m4a *.mp3)"]
        fileMode: FileDialog.OpenFile
    }

    TestCase {
        name: "FileDialog"
        when: windowShown

        function test_opensAndCloses() {
            // In the app the dialog finds the window at creation; here the window comes later.
            dialog.parentWindow = root.Window.window;
            dialog.open();
            tryCompare(dialog, "visible", true);
            dialog.reject();
            tryCompare(dialog, "visible", false);
        }
    }
}
