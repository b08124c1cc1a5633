pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The inspector's top bar over a fade from the page colour: back, the group's name (fading out
// over the first 96 px of scroll; the target of the name's flight from the groups grid) and the
// settings button.
Rectangle {
    id: bar

    required property GroupInspectorScreenState screenState
    required property real topInset
    /// The page's scroll offset.
    required property real scrollOffset
    required property color pageColor
    /// Set while the name flies in or out: the flying copy is drawn instead of the title.
    property bool titleHidden: false
    /// The title text item, where the flying name lands.
    readonly property Text title: title

    signal settingsRequested

    height: bar.topInset + 60
    gradient: Gradient {
        GradientStop {
            position: 0
            color: bar.pageColor
        }
        GradientStop {
            position: 1
            color: "transparent"
        }
    }

    component BarButton: RoundButton {
        id: button

        required property string iconName

        y: bar.topInset
        width: 44
        height: 44

        background: Rectangle {
            radius: width / 2
            color: Theme.greyblack
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)
        }

        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: button.iconName
                size: 22
            }
        }
    }

    BarButton {
        objectName: "backButton"
        x: 16
        iconName: "arrowBack"
        onClicked: bar.screenState.back()
    }

    Text {
        id: title

        objectName: "groupTitle"
        x: 56
        y: bar.topInset
        width: bar.width - 112
        height: 44
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        text: bar.screenState.groupName
        elide: Text.ElideRight
        color: Theme.text
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 22
        opacity: {
            if (bar.titleHidden)
                return 0;
            const t = Math.max(0, Math.min(1, bar.scrollOffset / 96));
            const eased = t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
            return 1 - eased;
        }
    }

    BarButton {
        objectName: "settingsButton"
        x: bar.width - 60
        iconName: "settings"
        onClicked: bar.settingsRequested()
    }
}
