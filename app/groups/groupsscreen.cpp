/*
 * Builds the home screen's grid of groups and answers its taps. setTree passes the tree's group
 * provider, routing provider and ui() as dialogs to attach, which connects the provider's
 * groupsChanged to rebuild and builds once. rebuild turns the provider's list into cells with
 * buildCells and hands them to the grid model. setTree also routes the coordinator's redraw
 * requests to rebuild and watches the application state, so that a return to the foreground makes
 * the coordinator check for a pending deep link. The layout helpers derive the grid's width, cell
 * side and left edge from the screen width.
 */
#include "groups/groupsscreen.h"

#include "clock.h"
#include "core/apptree.h"
#include "core/platform_text_prompt.h"
#include "groups/groupcell.h"
#include "providers/groupprovider.h"
#include "providers/grouproutingprovider.h"
#include "providers/groupsroutecoordinator.h"

#include <QGuiApplication>

#include <algorithm>

namespace zelvora {

namespace {
// Example on a 400-wide screen: grid 400 - 48 = 352, cell (352 - 14) / 2 = 169, left edge (400 -
// 352) / 2 = 24. On a 1000-wide screen the grid stops at 640 and starts at 180.
constexpr qreal kMaxGridWidth = 640;
constexpr qreal kSideMargin = 24;
} // namespace

GroupsScreenState::GroupsScreenState(QObject *parent)
    : QObject(parent)
    , m_cells(this) {}

GroupsScreenState::~GroupsScreenState() {
    if (m_routeCoordinator)
        m_routeCoordinator->dispose();
}

void GroupsScreenState::setTree(AppTree *tree) {
    // Only the first non-null tree is taken; later calls do nothing.
    if (m_tree || !tree)
        return;
    m_tree = tree;
    // The clock is left null so that attach fills in the system clock; attach also builds the
    // first cells.
    attach({tree->groupProvider(), tree->groupRoutingProvider(), tree->ui(), nullptr});
    emit treeChanged();

    // The connection is made before initialize, so a redraw that initialize requests already
    // reaches rebuild.
    m_routeCoordinator = tree->groupsRouteCoordinator();
    connect(m_routeCoordinator, &GroupsRouteCoordinator::redrawRequested, this, &GroupsScreenState::rebuild);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // An already active window counts as seen, so the first deactivation counts as leaving the
        // foreground.
        m_seenActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &GroupsScreenState::_onApplicationStateChanged);
    }
    m_routeCoordinator->initialize(this);
}

// Leaving counts only after one activation. Example: start inactive, then active (seen), then
// inactive (left), then active: only this last step asks for the deep-link check.
void GroupsScreenState::_onApplicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        m_leftForeground = m_leftForeground || m_seenActive;
        return;
    }
    m_seenActive = true;
    if (!m_leftForeground)
        return;
    m_leftForeground = false;
    if (m_routeCoordinator)
        m_routeCoordinator->checkForPendingDeepLink(this);
}

void GroupsScreenState::attach(Dependencies deps) {
    // Dropping the old provider's connections keeps a second attach from wiring rebuild twice.
    if (m_deps.groupProvider)
        disconnect(m_deps.groupProvider, nullptr, this, nullptr);
    if (!deps.clock) {
        // A function-local static outlives every screen, so the stored pointer stays valid.
        static const platform::SystemClock systemClock;
        deps.clock = &systemClock;
    }
    m_deps = deps;
    if (m_deps.groupProvider)
        connect(m_deps.groupProvider, &GroupProvider::groupsChanged, this, &GroupsScreenState::rebuild);
    rebuild();
}

int GroupsScreenState::cellCount(int groupCount) {
    // Examples: 0 groups give 1 cell (create only), 11 give 12, and 12 or more give 12 with no
    // create cell.
    return std::min(groupCount + 1, kMaxCells);
}

QList<GroupsGridModel::Cell> GroupsScreenState::buildCells(const QList<Group> &groups, Instant now) {
    QList<GroupsGridModel::Cell> cells;
    const int count = cellCount(int(groups.size()));
    for (int i = 0; i < count; ++i) {
        GroupsGridModel::Cell cell;
        // The count never exceeds groups + 1, so at most the last cell is the create cell.
        if (i < groups.size()) {
            const auto content = GroupCellState::describe(groups.at(i), now);
            cell.groupId = content.groupId;
            cell.name = content.name;
            cell.memberCount = content.memberCount;
            cell.showsAlarm = content.showsAlarm;
            cell.picture = content.picture;
        } else {
            cell.isCreateCell = true;
        }
        cells.append(cell);
    }
    return cells;
}

void GroupsScreenState::rebuild() {
    // A missing provider or an empty optional both leave only the create cell.
    const QList<Group> groups =
        m_deps.groupProvider ? m_deps.groupProvider->groups().value_or(QList<Group>()) : QList<Group>();
    m_cells.setCells(buildCells(groups, m_deps.clock ? m_deps.clock->now() : Instant{}));
}

qreal GroupsScreenState::gridWidth(qreal screenWidth) const {
    // Clamped at 0 when the screen is narrower than the two margins.
    return std::clamp(screenWidth - 2 * kSideMargin, 0.0, kMaxGridWidth);
}

qreal GroupsScreenState::cellSize(qreal screenWidth) const {
    return std::max(0.0, (gridWidth(screenWidth) - (kColumns - 1) * kSpacing) / kColumns);
}

qreal GroupsScreenState::gridLeft(qreal screenWidth) const {
    return std::max(0.0, (screenWidth - gridWidth(screenWidth)) / 2);
}

qreal GroupsScreenState::topMargin(qreal topInset) const {
    // Examples: inset 0 gives 36, inset 20 gives 44.
    return std::max(topInset + 24, 36.0);
}

bool GroupsScreenState::openGroup(qint64 groupId) {
    if (!m_deps.groupRoutingProvider)
        return false;
    return m_deps.groupRoutingProvider->goToGroupInspector(this, groupId);
}

void GroupsScreenState::showCreateGroupDialog() {
    // The task is started and not awaited; the dialog runs on by itself.
    _showCreateGroupDialog();
}

QCoro::Task<> GroupsScreenState::_showCreateGroupDialog() {
    if (!m_deps.dialogs || !m_deps.groupProvider)
        co_return;
    // Each await below is followed by isMounted(context), so nothing goes on once the screen is
    // gone.
    const Context context(this);
    // Keeps the dialogs this prompt was shown with, even if attach later replaces m_deps.
    Dialogs *dialogs = m_deps.dialogs;
    PlatformTextPromptField field;
    field.key = QStringLiteral("groupName");
    field.placeholder = QStringLiteral("Group name");
    field.keyboardType = PlatformTextPromptKeyboardType::text;
    field.obscureText = false;
    field.maxLength = 20;
    QList<PlatformTextPromptField> fields{field};
    const auto values = co_await PlatformTextPrompt::show(dialogs, QStringLiteral("Create"),
                                                          std::move(fields), QStringLiteral("Create Group"));
    // An empty result means the prompt was cancelled.
    if (!values || !isMounted(context))
        co_return;
    // Trimming makes a name of only spaces blank, so it is dropped.
    const QString name = values->value(QStringLiteral("groupName")).trimmed();
    if (name.isEmpty())
        co_return;
    // Only a reported success, with the screen still there, shows the confirmation.
    const bool created = co_await m_deps.groupProvider->createGroup(context, name);
    if (!created || !isMounted(context))
        co_return;
    co_await dialogs->showMessage(QStringLiteral("Success"), QStringLiteral("Group created successfully"));
}

} // namespace zelvora
