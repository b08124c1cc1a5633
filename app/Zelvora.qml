import QtQuick
import QtQuick.Controls
import Zelvora

// The root of one UI tree: the current screen, the floating profile button, the input-blocking
// overlay and the alerts.
Item {
    id: root

    required property AppTree tree

    Component.onCompleted: root.tree.appManager.start()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Loader {
        id: home

        anchors.fill: parent
        active: root.tree.appManager.ready
        opacity: active ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 250
            }
        }

        sourceComponent: groupsScreen
    }

    Component {
        id: groupsScreen

        GroupsScreen {
            tree: root.tree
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
            const shown = [];
            for (let i = 0; i < pages.depth; ++i)
                shown.push(pages.get(i).routeName);
            const plan = root.tree.navigator.syncPlan(shown);
            if (plan.keep === 0)
                pages.clear(plan.push.length > 0 ? StackView.Immediate : StackView.PopTransition);
            else if (pages.depth > plan.keep)
                pages.pop(pages.get(plan.keep - 1));
            for (const route of plan.push)
                pages.push(pages.pageComponents[route.page], {
                        "routeName": route.name,
                        "routeArguments": route.arguments
                    });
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
                property string routeName

                tree: root.tree
            }
        }
    }

    // A system back (Escape, or the platform back keys) leaves the top page.
    Shortcut {
        sequences: [StandardKey.Back, "Escape"]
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

    MediaFilePickerHost {
        requests: root.tree.filePicker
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
