pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// A group's page: the stage of its current hop with the card and actions for it, the members and
// their expected arrivals, the leaderboard and the calendar. Every text and decision comes from
// the page state; this view lays it out and reports taps.
Rectangle {
    id: page

    required property AppTree tree
    // The page's route and the group it shows.
    property string routeName
    property double groupId: 0
    /// The title in the top bar, where the group's name lands when it flies in from the grid.
    readonly property Text titleItem: topBar.title
    /// Set while the group's name flies between the grid and the title.
    property bool titleHidden: false

    readonly property real tileWidth: Math.min(0.925 * width, 500)
    readonly property real tilePadding: (width - tileWidth) / 2
    readonly property real topInset: 28

    color: "#090B10"

    GroupInspectorScreenState {
        id: pageState

        tree: page.tree
        groupId: page.groupId

        onStageChangeCountChanged: scrollTopAnimation.restartIfScrolled()
    }

    Binding {
        target: pageState.punctualityTile
        property: "horizontalPadding"
        value: page.tilePadding
    }

    Binding {
        target: pageState.calendarTile
        property: "tileWidth"
        value: page.tileWidth
    }

    // Absorbs pointer input so nothing below the page reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    ParallaxGradient {
        anchors.fill: parent
        videoProvider: page.tree.backgroundVideoProvider
        backgroundMedia: pageState.groupPicture
        scrollView: scroller
        blur: 4
        mediaScale: 1
        allowFallbackWhileLoading: false
    }

    component Heading: Text {
        color: "white"
        font.family: Theme.titleFamily
        font.bold: true
        font.pixelSize: 26
    }

    component Gap: Item {
        required property real size

        width: 1
        height: size
    }

    Flickable {
        id: scroller

        objectName: "inspectorScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        NumberAnimation {
            id: scrollTopAnimation

            function restartIfScrolled() {
                if (scroller.contentY > 0)
                    scrollTopAnimation.restart();
            }

            target: scroller
            property: "contentY"
            to: 0
            duration: 420
            easing.type: Easing.OutCubic
        }

        Column {
            id: content

            width: scroller.width

            Gap { size: page.topInset + 96 }

            InspectorStageHeader {
                anchors.horizontalCenter: parent.horizontalCenter
                screenState: pageState
                tileWidth: page.tileWidth
            }

            Gap { size: 16 }

            // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
            // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
            Repeater {
                model: pageState.stage === 0 ? 1 : 0

                InspectorProposeCard {
                    x: page.tilePadding
                    width: page.tileWidth
                    screenState: pageState
                    tree: page.tree
                    scrollView: scroller
                }
            }

            Repeater {
                model: pageState.stage === 1 ? 1 : 0

                InspectorConfirmCard {
                    x: page.tilePadding
                    width: page.tileWidth
                    screenState: pageState
                }
            }

            Repeater {
                model: pageState.stage === 2 ? 1 : 0

                InspectorApproachingCard {
                    x: page.tilePadding
                    width: page.tileWidth
                    screenState: pageState
                    tileWidth: page.tileWidth
                }
            }

            Repeater {
                model: pageState.stage === 3 ? 1 : 0

                InspectorZelvoraCard {
                    x: page.tilePadding
                    width: page.tileWidth
                    screenState: pageState
                    tileWidth: page.tileWidth
                }
            }

            Gap { size: pageState.stage === 0 ? 0 : 64 }

            Heading {
                x: page.tilePadding
                width: page.tileWidth
                visible: pageState.stage !== 0
                text: pageState.texts.actionsHeading
            }

            Gap { size: pageState.stage === 0 ? 0 : 16 }

            Column {
                x: page.tilePadding
                width: page.tileWidth
                spacing: 8
                visible: pageState.stage !== 0

                Repeater {
                    model: pageState.actionTileModel

                    ActionButtonTile {
                        // Untyped on purpose: Qt 6.4's compiled code fails ("Type error") to read the tile's action, an
                        // enumeration inside a value type; untyped, the handler runs in the interpreter.
                        required property var value

                        objectName: "action_" + value.name
                        width: page.tileWidth
                        title: value.title
                        subtitle: value.subtitle
                        icon: value.icon
                        tappable: value.tappable
                        onTapped: pageState.activateAction(value.action)
                    }
                }
            }

            Gap { size: pageState.isIrl && pageState.stage >= 2 ? 64 : 0 }

            Heading {
                x: page.tilePadding
                width: page.tileWidth
                visible: pageState.isIrl && pageState.stage >= 2
                text: pageState.texts.mapHeading
            }

            Repeater {
                model: pageState.isIrl && pageState.stage >= 2 ? 1 : 0

                Item {
                    x: page.tilePadding
                    width: page.tileWidth
                    height: 288

                    GroupInspectorIrlActionMap {
                        y: 8
                        width: page.tileWidth
                        actionMap: pageState.irlLiveMap
                    }
                }
            }

            Gap { size: 64 }

            Heading {
                x: page.tilePadding
                width: page.tileWidth
                text: pageState.texts.membersHeading
            }

            Gap { size: 16 }

            Column {
                x: page.tilePadding
                width: page.tileWidth
                visible: pageState.scheduleModel.count > 0

                Repeater {
                    model: pageState.scheduleModel

                    InspectorScheduleRow {
                        width: page.tileWidth
                    }
                }
            }

            Gap { size: pageState.scheduleModel.count > 0 ? 16 : 0 }

            Column {
                x: page.tilePadding
                width: page.tileWidth
                spacing: 8

                Repeater {
                    model: pageState.memberModel

                    GroupMemberTile {
                        required property inspectorMemberRow value
                        required property int index

                        objectName: "member" + index
                        width: page.tileWidth
                        height: 60
                        name: value.name
                        pictureUrl: value.pictureUrl
                        avatarSeed: value.avatarSeed
                        isSelf: value.isSelf
                        hasCurrentHop: value.hasCurrentHop
                        attendance: value.attendance
                        hasDelay: value.hasDelay
                        delayMinutes: value.delayMinutes
                        hopTime: value.hopTime
                        stage: pageState.stage
                        isGroupCreator: value.isGroupCreator
                    }
                }

                ActionButtonTile {
                    objectName: "addMembers"
                    width: page.tileWidth
                    title: pageState.texts.addMembersTitle
                    subtitle: pageState.texts.addMembersSubtitle
                    icon: "add"
                    onTapped: pageState.addMembers()
                }
            }

            Gap { size: 64 }

            Heading {
                x: page.tilePadding
                width: page.tileWidth
                text: pageState.texts.memoriesHeading
            }

            Gap { size: 16 }

            GroupInspectorMemoriesSection {
                objectName: "memoriesSection"
                width: page.width
                tree: page.tree
                groupId: pageState.groupId
            }

            Gap { size: 64 }

            Heading {
                x: page.tilePadding
                width: page.tileWidth
                text: pageState.texts.leaderboardHeading
            }

            Gap { size: 16 }

            GroupPunctualityTile {
                width: page.width
                tileState: pageState.punctualityTile
            }

            Gap { size: 64 }

            Heading {
                x: page.tilePadding
                width: page.tileWidth
                text: pageState.texts.calendarHeading
            }

            Gap { size: 16 }

            GroupCalendarHeatmapTile {
                objectName: "calendarTile"
                x: page.tilePadding
                width: page.tileWidth
                tileState: pageState.calendarTile
            }

            Gap { size: 128 }

            GroupInspectorRotatingQuote {
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.tileWidth
                fontSize: Math.min(0.15 * page.tileWidth, 90)
                color: Qt.rgba(1, 1, 1, 0.2)
            }

            Gap { size: 192 }
        }
    }

    InspectorTopBar {
        id: topBar

        width: parent.width
        screenState: pageState
        topInset: page.topInset
        scrollOffset: scroller.contentY
        pageColor: page.color
        titleHidden: page.titleHidden
        onSettingsRequested: settingsMenu.open()
    }

    InspectorSettingsMenu {
        id: settingsMenu

        x: page.width - width - 16
        y: page.topInset + 50
        screenState: pageState
    }

    LoadingShield {
        anchors.fill: parent
        active: pageState.changingBackground
    }

    GroupInspectorStageChangeAlertBurst {
        anchors.fill: parent
        stage: pageState.stage
    }

    // The open action sheet.
    // The view keeps the state it was made with until it goes: the page lets go of a closed
    // sheet's state before the view is removed.
    Repeater {
        model: pageState.openSheet === "delay" && pageState.delaySheet ? [pageState.delaySheet] : []

        GroupInspectorDelayStatusEditorSheet {
            required property GroupInspectorDelayStatusEditorSheetState modelData

            width: page.width
            height: page.height
            z: 10
            sheetState: modelData
            onDismissed: pageState.dismissSheet()
        }
    }

    Repeater {
        model: pageState.openSheet === "mute" ? 1 : 0

        GroupInspectorMuteUserEditorSheet {
            width: page.width
            height: page.height
            z: 10
            options: pageState.muteOptions
            onChosen: selection => pageState.chooseMuteUser(selection.groupUserId)
            onDismissed: pageState.dismissSheet()
        }
    }

    Repeater {
        model: pageState.openSheet === "sound" ? 1 : 0

        GroupInspectorUserSoundPickerSheet {
            width: page.width
            height: page.height
            z: 10
            sounds: pageState.soundRows
            onChosen: index => pageState.chooseSound(index)
            onDismissed: pageState.dismissSheet()
        }
    }
}
