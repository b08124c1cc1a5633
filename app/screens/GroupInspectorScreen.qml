import QtQuick
import QtQuick.Controls
import Zelvora

// A group's page: the stage of its current hop with the card and actions for it, the members and
// their expected arrivals, the leaderboard and the calendar. Every text and decision comes from
// the page state; this view lays it out and reports taps.
Rectangle {
    id: page

    required property AppTree tree
    // The route's arguments: {groupId}.
    property var routeArguments: ({})

    readonly property real tileWidth: Math.min(0.925 * width, 500)
    readonly property real tilePadding: (width - tileWidth) / 2
    readonly property real topInset: 28

    // The badge accents by tone (InspectorBadgeTone order: green, grey, white, red, amber).
    function toneColor(tone: int): color {
        return ["#3DDC84", "#9AA3AF", "#FFFFFF", "#FF5C5C", "#FFB020"][tone] ?? "#FFFFFF";
    }

    color: "#090B10"

    GroupInspectorScreenState {
        id: pageState

        tree: page.tree
        groupId: page.routeArguments.groupId ?? 0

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
        x: page.tilePadding
        width: page.tileWidth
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
                    restart();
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

            Text {
                objectName: "stageHeader"
                anchors.horizontalCenter: parent.horizontalCenter
                text: pageState.stageHeaderText
                color: Qt.rgba(1, 1, 1, 0.74)
                font.family: Theme.titleFamily
                font.pixelSize: 16
            }

            Gap { size: 8 }

            GroupStageProgressBar {
                width: page.tileWidth
                anchors.horizontalCenter: parent.horizontalCenter
                stage: pageState.stage
            }

            Gap { size: 8 }

            Text {
                objectName: "stageName"
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.tileWidth
                horizontalAlignment: Text.AlignHCenter
                text: pageState.stageName
                color: "white"
                font.family: Theme.titleFamily
                font.bold: true
                font.pixelSize: 40
                lineHeight: 0.95
            }

            Gap { size: 16 }

            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.tileWidth
                sourceComponent: [proposeCard, confirmCard, approachingCard, zelvoraCard][pageState.stage]
            }

            Gap { size: pageState.stage === 0 ? 0 : 64 }

            Heading {
                visible: pageState.stage !== 0
                text: "Actions"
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
                        required property inspectorActionTile value
                        readonly property inspectorActionTile modelData: value

                        objectName: "action_" + modelData.name
                        width: page.tileWidth
                        title: modelData.title
                        subtitle: modelData.subtitle
                        icon: modelData.icon
                        tappable: modelData.tappable
                        onTapped: pageState.activate(modelData.action)
                    }
                }
            }

            Gap { size: pageState.isIrl && pageState.stage >= 2 ? 64 : 0 }

            Heading {
                visible: pageState.isIrl && pageState.stage >= 2
                text: "Map"
            }

            Loader {
                x: page.tilePadding
                active: pageState.isIrl && pageState.stage >= 2
                visible: active
                sourceComponent: GroupInspectorIrlActionMap {
                    y: 8
                    width: page.tileWidth
                    actionMap: pageState.irlLiveMap
                }
                height: active ? 288 : 0
            }

            Gap { size: 64 }

            Heading { text: "Group Members" }

            Gap { size: 16 }

            Column {
                x: page.tilePadding
                width: page.tileWidth
                visible: pageState.scheduleModel.count > 0

                Repeater {
                    model: pageState.scheduleModel

                    Rectangle {
                        id: scheduleRow

                        required property inspectorScheduleRow value
                        readonly property inspectorScheduleRow modelData: value
                        required property int index

                        objectName: "scheduleRow" + index
                        width: page.tileWidth
                        height: 36
                        radius: 12
                        color: index % 2 === 0 ? Qt.rgba(1, 1, 1, 0.08) : "transparent"

                        Row {
                            anchors.fill: parent
                            anchors.margins: 4
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8

                            Item {
                                width: 8
                                height: parent.height

                                PulsingDot {
                                    anchors.centerIn: parent
                                    visible: scheduleRow.modelData.isMember
                                    time: scheduleRow.modelData.time
                                }
                            }

                            Text {
                                width: parent.width - 8 - badges.width - timeText.width - 3 * 8 - 16
                                height: parent.height
                                verticalAlignment: Text.AlignVCenter
                                text: scheduleRow.modelData.name
                                elide: Text.ElideRight
                                color: "white"
                                font.family: Theme.titleFamily
                                font.pixelSize: 15
                            }

                            Row {
                                id: badges

                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                visible: scheduleRow.modelData.isMember

                                GroupInspectorAttendanceBadge {
                                    text: scheduleRow.modelData.presence.text
                                    color: page.toneColor(scheduleRow.modelData.presence.tone)
                                }

                                GroupInspectorAttendanceBadge {
                                    visible: scheduleRow.modelData.hasCompliance
                                    text: scheduleRow.modelData.compliance.text
                                    color: page.toneColor(scheduleRow.modelData.compliance.tone)
                                }
                            }

                            Item {
                                width: 8
                                height: 1
                            }

                            Text {
                                id: timeText

                                height: parent.height
                                verticalAlignment: Text.AlignVCenter
                                text: scheduleRow.modelData.timeText
                                color: "white"
                                font.family: Theme.titleFamily
                                font.bold: true
                                font.pixelSize: 15
                            }
                        }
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
                        readonly property inspectorMemberRow modelData: value
                        required property int index

                        objectName: "member" + index
                        width: page.tileWidth
                        height: 60
                        name: modelData.name
                        pictureUrl: modelData.pictureUrl
                        avatarSeed: modelData.avatarSeed
                        isSelf: modelData.isSelf
                        hasCurrentHop: modelData.hasCurrentHop
                        attendance: modelData.attendance
                        hasDelay: modelData.hasDelay
                        delayMinutes: modelData.delayMinutes
                        hopTime: modelData.hopTime
                        stage: pageState.stage
                        isGroupCreator: modelData.isGroupCreator
                    }
                }

                ActionButtonTile {
                    objectName: "addMembers"
                    width: page.tileWidth
                    title: "Add Members"
                    subtitle: "Copy the group's invite link"
                    icon: "add"
                    onTapped: pageState.addMembers()
                }
            }

            Gap { size: 64 }
            Heading { text: "Memories" }
            Gap { size: 16 }
            GroupInspectorMemoriesSection { objectName: "memoriesSection"; width: page.width; tree: page.tree; groupId: pageState.groupId }
            Gap { size: 64 }

            Heading { text: "Leaderboard" }

            Gap { size: 16 }

            GroupPunctualityTile {
                width: page.width
                tileState: pageState.punctualityTile
            }

            Gap { size: 64 }

            Heading { text: "Hop Calendar" }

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

    // The stage cards.

    Component {
        id: proposeCard

        LiquidGlassContainer {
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
                    minimum: pageState.timeMin
                    maximum: pageState.timeMax
                    value: pageState.initialTimeSelected
                    onPicked: value => pageState.pickTime(value)
                }

                Row {
                    width: parent.width
                    spacing: 8

                    TextField {
                        id: agendaField

                        objectName: "agendaField"
                        width: parent.width - irlSwitch.width - irlLabel.width - 16
                        placeholderText: "Hop Agenda"
                        maximumLength: 65
                        text: pageState.agendaText
                        color: "white"
                        placeholderTextColor: Qt.rgba(1, 1, 1, 0.5)
                        font.family: Theme.titleFamily
                        onTextEdited: pageState.setAgendaText(text)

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
                        checked: pageState.proposalIsIrl
                        onToggled: pageState.setProposalIsIrl(checked)
                    }

                    Text {
                        id: irlLabel

                        anchors.verticalCenter: parent.verticalCenter
                        text: "IRL"
                        color: "white"
                        font.family: Theme.titleFamily
                        font.bold: true
                    }
                }

                ActionButtonTile {
                    objectName: "action_gameSelection"
                    width: parent.width
                    title: pageState.gameSelectionTile.title
                    subtitle: pageState.gameSelectionTile.subtitle
                    icon: pageState.gameSelectionTile.icon
                    tappable: pageState.gameSelectionTile.tappable
                    onTapped: pageState.activate(pageState.gameSelectionTile.action)
                }

                GroupInspectorGameCoverPicker {
                    objectName: "coverPicker"
                    width: parent.width
                    visible: pageState.gameCoverPickerExpanded && !pageState.proposalIsIrl
                    options: pageState.gameCoverOptions
                    selectedAssetPath: pageState.selectedGameCoverAsset
                    onSelected: assetPath => pageState.selectGameCover(assetPath)
                }

                Loader {
                    width: parent.width
                    active: pageState.proposalIsIrl
                    visible: active
                    sourceComponent: GroupInspectorIrlProposalPicker {
                        tree: page.tree
                        currentLocation: page.tree.locationProvider.currentPosition
                        destination: pageState.irlDestination
                        mapCenter: pageState.mapCameraCenter
                        scrollView: scroller
                        onDestinationSelected: (latitude, longitude) => pageState.setIrlDestination(latitude, longitude)
                        onCenterChanged: (latitude, longitude) => pageState.setMapCameraCenter(latitude, longitude)
                    }
                }

                ActionButtonTile {
                    objectName: "action_propose"
                    width: parent.width
                    title: pageState.proposeTile.title
                    subtitle: pageState.proposeTile.subtitle
                    icon: pageState.proposeTile.icon
                    tappable: pageState.proposeTile.tappable
                    onTapped: pageState.activate(pageState.proposeTile.action)
                }
            }
        }
    }

    component CardTexts: Column {
        spacing: 4

        Text {
            objectName: "cardCreator"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pageState.cardCreatorText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: "white"
            font.family: Theme.titleFamily
            font.pixelSize: 16
        }

        Text {
            objectName: "cardTime"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pageState.cardTimeText
            color: "white"
            font.family: Theme.titleFamily
            font.bold: true
            font.pixelSize: 26
        }

        GroupInspectorAgendaSummary {
            width: parent.width
            agenda: pageState.hopAgenda
            gameCoverAsset: pageState.hopGameCoverAsset
        }
    }

    Component {
        id: confirmCard

        LiquidGlassContainer {
            objectName: "confirmCard"
            borderRadius: 20
            height: confirmTexts.implicitHeight + 32 + (pageState.isIrl ? 288 : 0)

            CardTexts {
                id: confirmTexts

                x: 16
                y: 16
                width: parent.width - 32
            }

            GroupInspectorIrlActionMap {
                x: 16
                y: confirmTexts.y + confirmTexts.implicitHeight + 8
                width: parent.width - 32
                visible: pageState.isIrl
                actionMap: pageState.irlCardMap
            }
        }
    }

    component PoliceLight: Image {
        required property real amplitude
        required property real minScale
        required property real maxScale

        anchors.horizontalCenter: parent.horizontalCenter
        fillMode: Image.PreserveAspectFit
        smooth: true

        SequentialAnimation on rotation {
            loops: Animation.Infinite

            PauseAnimation { duration: 250 }
            NumberAnimation { from: -amplitude; to: amplitude; duration: 500; easing.type: Easing.InOutSine }
            NumberAnimation { from: amplitude; to: -amplitude; duration: 500; easing.type: Easing.InOutSine }
        }

        SequentialAnimation on scale {
            loops: Animation.Infinite

            PauseAnimation { duration: 250 }
            NumberAnimation { from: minScale; to: maxScale; duration: 1000; easing.type: Easing.InOutSine }
            NumberAnimation { from: maxScale; to: minScale; duration: 1000; easing.type: Easing.InOutSine }
        }
    }

    Component {
        id: approachingCard

        Column {
            objectName: "approachingCard"
            spacing: 4

            Gap { size: 12 }

            PoliceLight {
                width: 0.4 * page.tileWidth
                height: width
                source: "qrc:/qt/qml/Zelvora/assets/images/grey_police_light.png"
                amplitude: 3
                minScale: 0.9
                maxScale: 1.0
                opacity: 0.85
            }

            Gap { size: 12 }

            CardTexts {
                width: parent.width
            }
        }
    }

    Component {
        id: zelvoraCard

        Column {
            objectName: "zelvoraCard"
            spacing: 4

            Gap { size: 12 }

            PoliceLight {
                width: 0.5 * page.tileWidth
                height: width
                source: "qrc:/qt/qml/Zelvora/assets/images/police_light.png"
                amplitude: 8
                minScale: 0.85
                maxScale: 1.025
            }

            Gap { size: 4 }

            Text {
                objectName: "cardTime"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: pageState.cardTimeText
                color: "white"
                font.family: Theme.titleFamily
                font.pixelSize: 16
            }

            UpdatingTime {
                anchors.horizontalCenter: parent.horizontalCenter
                time: pageState.elapsedSince
            }

            GroupInspectorAgendaSummary {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 0.8 * page.tileWidth
                agenda: pageState.hopAgenda
                gameCoverAsset: pageState.hopGameCoverAsset
            }
        }
    }

    // The top bar: back, the group's name fading out over the first 96 px of scroll, settings.
    Rectangle {
        id: topBar

        width: parent.width
        height: page.topInset + 60
        gradient: Gradient {
            GradientStop { position: 0; color: page.color }
            GradientStop { position: 1; color: "transparent" }
        }

        RoundButton {
            id: backButton

            objectName: "backButton"
            x: 16
            y: page.topInset
            width: 44
            height: 44
            onClicked: pageState.back()

            background: Rectangle {
                radius: width / 2
                color: Theme.greyblack
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.08)
            }

            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    name: "arrowBack"
                    size: 22
                }
            }
        }

        Text {
            objectName: "groupTitle"
            x: 56
            y: page.topInset
            width: page.width - 112
            height: 44
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            text: pageState.groupName
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.titleFamily
            font.bold: true
            font.pixelSize: 22
            opacity: {
                const t = Math.max(0, Math.min(1, scroller.contentY / 96));
                const eased = t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
                return 1 - eased;
            }
        }

        RoundButton {
            id: settingsButton

            objectName: "settingsButton"
            x: page.width - 60
            y: page.topInset
            width: 44
            height: 44
            onClicked: settingsMenu.open()

            background: Rectangle {
                radius: width / 2
                color: Theme.greyblack
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.08)
            }

            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    name: "settings"
                    size: 22
                }
            }
        }
    }

    Popup {
        id: settingsMenu

        objectName: "settingsMenu"
        x: page.width - width - 16
        y: page.topInset + 50
        width: 240
        padding: 6
        modal: true
        dim: false

        background: Rectangle {
            radius: 14
            color: "#16191F"
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }

        contentItem: Column {
            Repeater {
                model: pageState.menuModel

                Column {
                    id: menuEntry

                    required property inspectorMenuItem value
                    readonly property inspectorMenuItem modelData: value
                    required property int index

                    width: 228

                    Rectangle {
                        visible: menuEntry.modelData.dividerBefore
                        width: parent.width
                        height: 9
                        color: "transparent"

                        Rectangle {
                            anchors.centerIn: parent
                            width: parent.width - 8
                            height: 1
                            color: Qt.rgba(1, 1, 1, 0.12)
                        }
                    }

                    Rectangle {
                        objectName: "menu_" + menuEntry.modelData.title.replace(/ /g, "")
                        width: parent.width
                        height: 40
                        radius: 10
                        color: entryArea.containsMouse && menuEntry.modelData.enabled ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                        opacity: menuEntry.modelData.enabled ? 1 : 0.4

                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 10
                            spacing: 10

                            AppIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: menuEntry.modelData.icon
                                size: 18
                                color: menuEntry.modelData.destructive ? "#FF6B6B" : "white"
                            }

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: menuEntry.modelData.title
                                color: menuEntry.modelData.destructive ? "#FF6B6B" : "white"
                                font.family: Theme.titleFamily
                                font.pixelSize: 15
                            }
                        }

                        MouseArea {
                            id: entryArea

                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: menuEntry.modelData.enabled
                            onClicked: {
                                settingsMenu.close();
                                pageState.activate(menuEntry.modelData.action);
                            }
                        }
                    }
                }
            }
        }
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
    Loader {
        anchors.fill: parent
        z: 10
        active: pageState.openSheet !== ""
        sourceComponent: pageState.openSheet === "delay" ? delaySheet : pageState.openSheet === "mute" ? muteSheet : soundSheet
    }

    Component {
        id: delaySheet

        GroupInspectorDelayStatusEditorSheet {
            sheetState: pageState.delaySheet
            onDismissed: pageState.dismissSheet()
        }
    }

    Component {
        id: muteSheet

        GroupInspectorMuteUserEditorSheet {
            options: pageState.muteOptions
            onChosen: selection => pageState.chooseMuteUser(selection.groupUserId)
            onDismissed: pageState.dismissSheet()
        }
    }

    Component {
        id: soundSheet

        GroupInspectorUserSoundPickerSheet {
            sounds: pageState.soundRows
            onChosen: index => pageState.chooseSound(index)
            onDismissed: pageState.dismissSheet()
        }
    }
}
