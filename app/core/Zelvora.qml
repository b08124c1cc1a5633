pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelvora

// The root of one UI tree: the current screen, the floating profile button, the input-blocking
// overlay and the alerts.
Item {
    id: root

    required property AppTree tree

    Component.onCompleted: root.tree.appManager.start()

    /// The grid cell of the group that `page` shows, when the grid shows it.
    function cellOf(page: GroupInspectorScreen): GroupCell {
        const screen = home.screen;
        return screen ? screen.cellFor(page.groupId) : null;
    }

    // A page's title box where the page comes to rest (the page stack's origin is this item's).
    function restingTitleRect(page: GroupInspectorScreen): rect {
        const title = page.titleItem;
        return title.mapToItem(page, 0, 0, title.width, title.height);
    }

    function flyNameToPage(page: GroupInspectorScreen) {
        const cell = root.cellOf(page);
        if (!cell)
            return;
        const name = cell.nameItem;
        cell.nameHidden = true;
        page.titleHidden = true;
        hero.fly(cell.name, name.mapToItem(hero, 0, 0, name.width, name.height), name.font.pixelSize,
                 root.restingTitleRect(page), page.titleItem.font.pixelSize, () => {
                     if (cell)
                         cell.nameHidden = false;
                     if (page)
                         page.titleHidden = false;
                 });
    }

    function flyNameHome(page: GroupInspectorScreen) {
        const cell = root.cellOf(page);
        if (!cell)
            return;
        const name = cell.nameItem;
        const title = page.titleItem;
        cell.nameHidden = true;
        page.titleHidden = true;
        hero.fly(title.text, title.mapToItem(hero, 0, 0, title.width, title.height), title.font.pixelSize,
                 name.mapToItem(hero, 0, 0, name.width, name.height), name.font.pixelSize, () => {
                     if (cell)
                         cell.nameHidden = false;
                 });
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: home

        readonly property bool active: root.tree.appManager.ready
        /// The groups screen while shown.
        readonly property GroupsScreen screen: homeScreens.count > 0 ? homeScreens.itemAt(0) as GroupsScreen : null

        anchors.fill: parent
        opacity: active ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 250
            }
        }

        // A Repeater, not a Loader: Qt 6.4's Loader makes its item in a context of its own, and a
        // bound component (ComponentBehavior: Bound) refuses to be made outside its own context.
        Repeater {
            id: homeScreens

            model: home.active ? 1 : 0

            GroupsScreen {
                width: home.width
                height: home.height
                tree: root.tree
            }
        }
    }

    // The navigator's pages above the home screen, kept in step with its route stack: pages
    // that stay keep their state, the rest are popped and the new ones pushed.
    StackView {
        id: pages

        readonly property var pageComponents: ({
                "GroupInspectorScreen": inspectorPage
            })

        function sync() {
            const fromHome = pages.depth === 0;
            const top = pages.depth > 0 ? pages.get(pages.depth - 1) as GroupInspectorScreen : null;
            const shown = [];
            for (let i = 0; i < pages.depth; ++i)
                shown.push((pages.get(i) as GroupInspectorScreen).routeName);
            const plan = root.tree.navigator.syncPlan(shown);
            if (plan.keep === 0 && plan.push.length === 0 && top)
                root.flyNameHome(top);
            if (plan.keep === 0)
                pages.clear(plan.push.length > 0 ? StackView.Immediate : StackView.PopTransition);
            else if (pages.depth > plan.keep)
                pages.pop(pages.get(plan.keep - 1));
            let pushed = null;
            for (const route of plan.push)
                pushed = pages.push(pages.pageComponents[route.page], {
                        "routeName": route.name,
                        "groupId": route.groupId
                    }) as GroupInspectorScreen;
            if (fromHome && pushed && plan.push.length === 1)
                root.flyNameToPage(pushed);
        }

        anchors.fill: parent
        visible: depth > 0
        Component.onCompleted: sync()

        Connections {
            target: root.tree.navigator

            function onRoutesChanged() {
                pages.sync();
            }
        }

        Component {
            id: inspectorPage

            GroupInspectorScreen {
                tree: root.tree
            }
        }
    }

    // The group's name flies from its cell to the page's title as the page slides in, and back
    // as it slides out.
    GroupNameHero {
        id: hero

        anchors.fill: parent
    }

    // A system back (Escape, or the platform back keys) leaves the top page.
    Shortcut {
        // Qt 6.4's qmllint cannot resolve StandardKey (exported from a value type).
        sequences: [StandardKey.Back, "Escape"] // qmllint disable unqualified
        enabled: pages.depth > 0 && !root.tree.ui.currentDialog.valid
        onActivated: root.tree.navigator.pop()
    }

    // The profile button floats over every page; it shows only where its state allows.
    ProfileMenuFloatingButtonLayer {
        anchors.fill: parent
        tree: root.tree
    }

    // Cross-fades out as the home screen fades in.
    SplashScreen {
        objectName: "splashScreen"
        anchors.fill: parent
        showActivity: root.tree.appManager.showActivity
        opacity: root.tree.appManager.ready ? 0 : 1
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 250
            }
        }
    }

    ImageCropView {
        anchors.fill: parent
        session: root.tree.imageCrop
    }

    // The file dialog and Qt Quick Dialogs behind it load with the first pick, not at start.
    Loader {
        id: fileDialogHost

        objectName: "fileDialogHost"

        Connections {
            target: root.tree.filePicker

            function onRequestChanged() {
                if (root.tree.filePicker.open && fileDialogHost.status === Loader.Null)
                    fileDialogHost.setSource("FileDialogHost.qml", {
                        "requests": root.tree.filePicker
                    });
            }
        }
    }

    LoadingShield {
        anchors.fill: parent
        active: root.tree.ui.overlayVisible
    }

    ProgressDialogView {
        anchors.fill: parent
        ui: root.tree.ui
    }

    AlertHost {
        anchors.fill: parent
        ui: root.tree.ui
    }
}
