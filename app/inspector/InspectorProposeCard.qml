pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The proposal form of the first stage: time wheel, agenda and IRL switch, game cover or
// destination pin, and the propose button.
LiquidGlassContainer {
    id: card

    required property GroupInspectorScreenState screenState
    required property AppTree tree
    /// The page's scroll view (the place picker's map holds it still while dragged).
    required property Flickable scrollView

    // Untyped on purpose: Qt 6.4's compiled code fails ("Type error") to read the tile's action, an
    // enumeration inside a value type; untyped, the handler runs in the interpreter.
    readonly property var gameSelectionTile: card.screenState.gameSelectionTile
    readonly property var proposeTile: card.screenState.proposeTile

    objectName: "proposeCard"
    borderRadius: 20
    height: proposeColumn.implicitHeight + 32

    Column {
        id: proposeColumn

        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8

        DateTimeWheelPicker {
            objectName: "proposalTime"
            width: parent.width
            height: 200
            minimum: card.screenState.timeMin
            maximum: card.screenState.timeMax
            value: card.screenState.initialTimeSelected
            onPicked: value => card.screenState.pickTime(value)
        }

        Row {
            width: parent.width
            spacing: 8

            TextField {
                id: agendaField

                objectName: "agendaField"
                width: parent.width - irlSwitch.width - irlLabel.width - 16
                placeholderText: card.screenState.texts.agendaPlaceholder
                maximumLength: 65
                text: card.screenState.agendaText
                color: "white"
                placeholderTextColor: Qt.rgba(1, 1, 1, 0.5)
                font.family: Theme.titleFamily
                onTextEdited: card.screenState.setAgendaText(agendaField.text)

                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.1)
                    border.color: Qt.rgba(1, 1, 1, 0.15)
                }
            }

            Switch {
                id: irlSwitch

                objectName: "irlSwitch"
                anchors.verticalCenter: parent.verticalCenter
                checked: card.screenState.proposalIsIrl
                onToggled: card.screenState.setProposalIsIrl(irlSwitch.checked)
            }

            Text {
                id: irlLabel

                anchors.verticalCenter: parent.verticalCenter
                text: card.screenState.texts.irlLabel
                color: "white"
                font.family: Theme.titleFamily
                font.bold: true
            }
        }

        ActionButtonTile {
            objectName: "action_gameSelection"
            width: parent.width
            title: card.screenState.gameSelectionTile.title
            subtitle: card.screenState.gameSelectionTile.subtitle
            icon: card.screenState.gameSelectionTile.icon
            tappable: card.screenState.gameSelectionTile.tappable
            onTapped: card.screenState.activateAction(card.gameSelectionTile.action)
        }

        GroupInspectorGameCoverPicker {
            objectName: "coverPicker"
            width: parent.width
            visible: card.screenState.gameCoverPickerExpanded && !card.screenState.proposalIsIrl
            options: card.screenState.gameCoverOptions
            selectedAssetPath: card.screenState.selectedGameCoverAsset
            onSelected: assetPath => card.screenState.selectGameCover(assetPath)
        }

        // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
        // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
        Repeater {
            model: card.screenState.proposalIsIrl ? 1 : 0

            GroupInspectorIrlProposalPicker {
                width: proposeColumn.width
                tree: card.tree
                currentLocation: card.tree.locationProvider.currentPosition
                destination: card.screenState.irlDestination
                mapCenter: card.screenState.mapCameraCenter
                scrollView: card.scrollView
                onDestinationSelected: (latitude, longitude) => card.screenState.setIrlDestination(latitude, longitude)
                onCenterChanged: (latitude, longitude) => card.screenState.setMapCameraCenter(latitude, longitude)
            }
        }

        ActionButtonTile {
            objectName: "action_propose"
            width: parent.width
            title: card.screenState.proposeTile.title
            subtitle: card.screenState.proposeTile.subtitle
            icon: card.screenState.proposeTile.icon
            tappable: card.screenState.proposeTile.tappable
            onTapped: card.screenState.activateAction(card.proposeTile.action)
        }
    }
}
