import QtQuick
import QtTest
import Zelvora

// The inspector's self-updating widgets: the rotating quote starts at the first quote, the dot
// pulses while its time is ahead and turns still after it.
Item {
    id: root

    width: 400
    height: 300

    Component {
        id: quoteComponent

        GroupInspectorRotatingQuote {
            width: 300
        }
    }

    Component {
        id: dotComponent

        PulsingDot {}
    }

    TestCase {
        name: "LiveWidgets"
        when: windowShown

        function test_quoteStartsAtTheFirst() {
            const quote = createTemporaryObject(quoteComponent, root);
            compare(quote.currentIndex, 0);
            compare(findChild(quote, "quote0").opacity, 1);
            compare(findChild(quote, "quote1").opacity, 0);
            compare(findChild(quote, "quote0").text, "\u201CDont be sus, ride the bus, and as always, please discuss...\u201D\n\n\u2014Pelkin42");
        }

        function test_dotStillAfterItsTime() {
            const dot = createTemporaryObject(dotComponent, root, { time: new Date(Date.now() + 1500) });
            verify(dot.isUpcoming);
            const circle = findChild(dot, "dotCircle");
            tryVerify(() => circle.scale !== 1, 1000, "pulses while ahead");
            tryCompare(dot, "isUpcoming", false, 3000);
            compare(circle.scale, 1);
            compare(circle.color, Qt.color("#69F0AE"));
        }
    }
}
