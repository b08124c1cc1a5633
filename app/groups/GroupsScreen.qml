pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// The home screen: a grid of the user's groups, two columns of square cells, the create-group
// cell after the groups.
Rectangle {
    id: screen

    required property AppTree tree
    /// The window's top safe-area inset (none on the desktop).
    property real topInset: 0
    property real bottomInset: 0

    color: Theme.background

    /// The cell of that group, or null (not shown, or not built).
    function cellFor(groupId: double): GroupCell {
        for (let i = 0; i < grid.count; ++i) {
            const cell = grid.itemAtIndex(i) as GroupCell;
            if (cell && !cell.isCreateCell && cell.groupId === groupId)
                return cell;
        }
        return null;
    }

    GroupsScreenState {
        id: screenState

        tree: screen.tree
    }

    GridView {
        id: grid

        readonly property real cellSide: screenState.cellSize(screen.width)

        objectName: "groupsGrid"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        // The columns are centred; the last column's spacing lies beyond the right margin.
        x: screenState.gridLeft(screen.width)
        width: screenState.gridWidth(screen.width) + screenState.spacing
        topMargin: screenState.topMargin(screen.topInset)
        bottomMargin: screen.bottomInset
        cellWidth: cellSide + screenState.spacing
        cellHeight: cellSide + screenState.spacing
        // Every cell stays built, so an entrance plays once.
        cacheBuffer: 100000
        boundsBehavior: Flickable.StopAtBounds
        model: screenState.cells

        delegate: GroupCell {
            id: groupCell

            required groupId
            required picture

            objectName: groupCell.isCreateCell ? "createGroupCell" : "groupCell" + groupCell.index
            width: grid.cellSide
            height: grid.cellSide
            videoProvider: screen.tree ? screen.tree.backgroundVideoProvider : null
            onTapped: {
                if (groupCell.isCreateCell)
                    screenState.showCreateGroupDialog();
                else
                    screenState.openGroup(groupCell.groupId);
            }
        }
    }
}
