import QtQuick
import QtTest
import Zelvora

// The frosted panel lays its content out inside 16 pixels of spacing, sizes itself around it,
// is outlined in white at 38 %, and blurs its backdrop: at the line between a red and a blue
// half the panel shows a mix of both, away from it the pure colour tinted.
Item {
    id: root

    width: 300
    height: 200

    Item {
        id: backdrop

        anchors.fill: parent

        Rectangle {
            width: 150
            height: 200
            color: "red"
        }

        Rectangle {
            x: 150
            width: 150
            height: 200
            color: "blue"
        }
    }

    LiquidGlassContainer {
        id: glass

        x: 50
        y: 50
        backdrop: backdrop

        Rectangle {
            id: child

            width: 168
            height: 68
            color: "transparent"
        }
    }

    function findChild(item, name) {
        for (let i = 0; i < item.children.length; ++i) {
            if (item.children[i].objectName === name)
                return item.children[i];
        }
        return null;
    }

    TestCase {
        name: "LiquidGlassContainer"
        when: windowShown

        function test_layoutAndOutline() {
            compare(glass.width, 200);
            compare(glass.height, 100);
            const origin = child.mapToItem(glass, 0, 0);
            compare(origin.x, 16);
            compare(origin.y, 16);
            const outline = root.findChild(glass, "outline");
            verify(outline !== null);
            fuzzyCompare(outline.border.color.a, 0.38, 0.01);
            compare(outline.border.color.r, 1);
            compare(outline.radius, 16);
        }

        function test_blursWhatIsBehind() {
            if (GraphicsInfo.api === GraphicsInfo.Software)
                skip("shader effects need a hardware-API renderer (the run under Xvfb covers this)");
            waitForRendering(glass);
            const image = grabImage(root);
            const edge = image.pixel(150, 100);   // on the line, inside the panel
            const redSide = image.pixel(60, 100); // far from the line
            verify(edge.r > 0.15 && edge.b > 0.15, "the blur mixes both halves: " + edge);
            verify(redSide.r > 0.8 && redSide.b < 0.3, "far from the line the colour stays: " + redSide);
            verify(redSide.g > 0.02, "the white tint lies over it: " + redSide);
            const outside = image.pixel(10, 10);  // no panel there: the bare backdrop
            compare(outside.r, 1);
            compare(outside.b, 0);
        }
    }
}
