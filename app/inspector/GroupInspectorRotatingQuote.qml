pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The page's closing flourish: two quotes stacked and centred in the script style, one shown at
// a time; every 6 s the next fades in over 1200 ms as the other fades out. Always starts with
// the first.
Item {
    id: quote

    property real fontSize: 40
    property color color: Qt.rgba(1, 1, 1, 0.2)
    readonly property alias currentIndex: rotation.index

    readonly property var quotes: ["\u201CDont be sus, ride the bus, and as always, please discuss...\u201D\n\n\u2014Pelkin42", "Rip Diet Pepsi notification sound"]
    readonly property var textStyle: AppTextStyles.flourish(color, fontSize)

    implicitWidth: 300
    implicitHeight: Math.max(first.implicitHeight, second.implicitHeight)

    Timer {
        id: rotation

        property int index: 0

        interval: 6000
        repeat: true
        running: true
        onTriggered: index = (index + 1) % quote.quotes.length
    }

    component QuoteText: Text {
        required property int quoteIndex

        width: quote.width
        anchors.centerIn: parent
        text: quote.quotes[quoteIndex]
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font: quote.textStyle.font
        color: quote.textStyle.color
        lineHeight: quote.textStyle.lineHeight
        opacity: rotation.index === quoteIndex ? 1 : 0

        Behavior on opacity {
            NumberAnimation { duration: 1200 }
        }
    }

    QuoteText {
        id: first

        objectName: "quote0"
        quoteIndex: 0
    }

    QuoteText {
        id: second

        objectName: "quote1"
        quoteIndex: 1
    }
}
