import QtQuick
import QtQuick.Controls
import Zelvora

// The root of one UI tree: the current screen, the input-blocking overlay and the alerts.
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
            const routes = root.tree.navigator.routes;
            let keep = 0;
            while (keep < routes.length && keep < pages.depth && pages.get(keep).routeName === routes[keep].name)
                ++keep;
            if (keep === 0)
                pages.clear(routes.length > 0 ? StackView.Immediate : StackView.PopTransition);
            else if (pages.depth > keep)
                pages.pop(pages.get(keep - 1));
            for (let i = keep; i < routes.length; ++i) {
                const page = pages.pageComponents[routes[i].page];
                if (page === undefined) {
                    console.warn("No page named", routes[i].page);
                    continue;
                }
                pages.push(page, {
                        "routeName": routes[i].name,
                        "routeArguments": routes[i].arguments
                    });
            }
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
        enabled: pages.depth > 0 && root.tree.ui.currentDialog.id === undefined
        onActivated: root.tree.navigator.pop()
    }

    // Cross-fades out as the home screen fades in.
    SplashScreen {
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
