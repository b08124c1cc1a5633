import QtQuick
import QtTest
import Zelvora

// The inspector's action tile answers taps only while it is tappable.
Item {
    id: root

    width: 320
    height: 100

    ActionButtonTile {
        id: tile

        width: 300
        title: "Play Sound"
        subtitle: "Pick one of your sounds"
        icon: "graphicEq"
    }

    SignalSpy {
        id: taps

        target: tile
        signalName: "tapped"
    }

    TestCase {
        name: "ActionButtonTile"
        when: windowShown

        function test_tapsOnlyWhileTappable_data() {
            return [{ tag: "tappable", tappable: true, taps: 1 }, { tag: "dimmed", tappable: false, taps: 0 }];
        }

        function test_tapsOnlyWhileTappable(row) {
            taps.clear();
            tile.tappable = row.tappable;
            mouseClick(tile, 150, 30);
            compare(taps.count, row.taps);
            compare(tile.height, 60);
        }
    }
}
