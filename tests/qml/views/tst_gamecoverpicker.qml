import QtQuick
import QtTest
import Zelvora

// The cover picker reports a tapped cover; a second tap on the chosen cover clears the choice,
// and every cover's picture ships with the app.
Item {
    id: root

    width: 500
    height: 160

    GroupInspectorGameCoverPicker {
        id: picker

        width: 500
        options: GameCoverCatalog.options
        onSelected: assetPath => picker.selectedAssetPath = assetPath
    }

    SignalSpy {
        id: choices

        target: picker
        signalName: "selected"
    }

    TestCase {
        name: "GroupInspectorGameCoverPicker"
        when: windowShown

        function tapTile(i) {
            const tile = findChild(picker, "coverTile" + i);
            verify(tile, "cover tile " + i);
            mouseClick(tile);
        }

        function init() {
            picker.selectedAssetPath = "";
            choices.clear();
        }

        function test_secondTapDeselects() {
            tapTile(2);
            compare(picker.selectedAssetPath, "assets/gamecovers/overwatch.jpg");
            tapTile(2);
            compare(choices.count, 2);
            compare(picker.selectedAssetPath, "");
        }

        function test_noGameWhileNothingChosenKeepsNothing() {
            tapTile(0);
            compare(choices.count, 1);
            compare(choices.signalArguments[0][0], "");
        }

        function test_everyCoverShips() {
            const options = GameCoverCatalog.options;
            compare(options.length, 7);
            for (let i = 0; i < options.length; ++i) {
                const image = Qt.createQmlObject("import QtQuick; Image { source: 'qrc:/qt/qml/Zelvora/" + options[i].assetPath + "' }", root);
                tryCompare(image, "status", Image.Ready, 2000, options[i].assetPath);
                image.destroy();
            }
        }
    }
}
