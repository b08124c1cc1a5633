pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import Zelvora

// The platform's file dialog for the tree's picks (pictures, videos, sounds): it opens while a
// request is open and hands the chosen files (none when cancelled) back. The window loads it
// with the first request.
Item {
    id: host

    required property FileDialogRequests requests

    FileDialog {
        id: dialog

        objectName: "fileDialog"

        title: host.requests.title
        nameFilters: host.requests.nameFilters
        fileMode: host.requests.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        currentFolder: host.requests.folder
        onAccepted: host.requests.answer(dialog.selectedFiles)
        onRejected: host.requests.answer([])
    }

    // Made by the first request, which is already open.
    Component.onCompleted: {
        if (host.requests.open)
            dialog.open();
    }

    Connections {
        target: host.requests

        function onRequestChanged() {
            if (host.requests.open)
                dialog.open();
        }
    }
}
