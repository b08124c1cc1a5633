#pragma once
// The home screen's state: the grid of the user's groups (at most 12 cells, the create-group
// cell after the groups), opening a group, the create-group dialog, and the deep-link
// coordinator, which it starts when it gets its tree and stops when it goes.

#include "core/apptree.h"
#include "core/uiservices.h"
#include "groups/groupsgridmodel.h"
#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace zelvora::platform {
class Clock;
}

namespace zelvora {

class GroupProvider;
class GroupRoutingProvider;
class GroupsRouteCoordinator;

/// State of the GroupsScreen view. Rebuilds its cells whenever the group provider notifies.
class GroupsScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The tree whose providers the screen reads; set once by the view.
    Q_PROPERTY(zelvora::AppTree *tree READ tree WRITE setTree NOTIFY treeChanged)
    Q_PROPERTY(zelvora::GroupsGridModel *cells READ cells CONSTANT)
    Q_PROPERTY(int columns MEMBER kColumns CONSTANT)
    Q_PROPERTY(qreal spacing MEMBER kSpacing CONSTANT)
public:
    struct Dependencies {
        GroupProvider *groupProvider = nullptr;
        GroupRoutingProvider *groupRoutingProvider = nullptr;
        Dialogs *dialogs = nullptr;
        /// The system clock when none is given.
        const platform::Clock *clock = nullptr;
    };

    static constexpr int kMaxCells = 12;

    explicit GroupsScreenState(QObject *parent = nullptr);
    ~GroupsScreenState() override;

    /// Reads the providers once and builds the grid.
    void attach(Dependencies deps);

    AppTree *tree() const { return m_tree; }
    void setTree(AppTree *tree);
    GroupsGridModel *cells() { return &m_cells; }

    /// The smaller of (groups + 1) and 12.
    static int cellCount(int groupCount);
    /// The groups in their order followed by the create-group cell, cut to 12 cells.
    static QList<GroupsGridModel::Cell> buildCells(const QList<Group> &groups, Instant now);

    /// Width of the grid on a screen `screenWidth` wide: 24 units of margin each side, at most 640.
    Q_INVOKABLE qreal gridWidth(qreal screenWidth) const;
    /// Side of one square cell: two columns, 14 units apart.
    Q_INVOKABLE qreal cellSize(qreal screenWidth) const;
    /// Where the grid's first column starts, so that the columns sit centred on the screen.
    Q_INVOKABLE qreal gridLeft(qreal screenWidth) const;
    /// The larger of (top safe-area inset + 24) and 36.
    Q_INVOKABLE qreal topMargin(qreal topInset) const;

    /// Opens the inspector of a group (a cell's tap).
    Q_INVOKABLE bool openGroup(qint64 groupId);
    /// The create-group cell's tap: starts `_showCreateGroupDialog`.
    Q_INVOKABLE void showCreateGroupDialog();

    /// Rebuilds the cells from the provider's list.
    void rebuild();

signals:
    void treeChanged();

private:
    friend class GroupsScreenProbe;

    /// Asks for a name (at most 20 characters) and creates the group; "Success" after a
    /// reported success. Cancelling or a blank name does nothing.
    QCoro::Task<> _showCreateGroupDialog();
    /// Back in the foreground after having left it: the coordinator looks at the latest link.
    void _onApplicationStateChanged(Qt::ApplicationState state);

    static constexpr int kColumns = 2;
    static constexpr qreal kSpacing = 14;

    QPointer<AppTree> m_tree;
    Dependencies m_deps;
    GroupsGridModel m_cells;
    QPointer<GroupsRouteCoordinator> m_routeCoordinator;
    // The first activation of the window is the start, not a return to the foreground.
    bool m_seenActive = false;
    bool m_leftForeground = false;
};

} // namespace zelvora
