/*
 * Keeps the groups grid's cells and turns a whole new cell list into the fewest model signals, so
 * delegates of unchanged cells stay in place. data() maps each role to a Cell field, and roleNames
 * gives the names QML delegates read.
 */
#include "groups/groupsgridmodel.h"

namespace zelvora {

void GroupsGridModel::setCells(const QList<Cell> &cells) {
    const int oldCount = count();
    const int newCount = int(cells.size());
    // Only the rows both lists share are compared in place; the tail is then inserted or removed.
    const int common = std::min(oldCount, newCount);
    int firstChanged = -1;
    int lastChanged = -1;
    for (int i = 0; i < common; ++i) {
        if (m_cells.at(i) == cells.at(i))
            continue;
        m_cells[i] = cells.at(i);
        if (firstChanged < 0)
            firstChanged = i;
        lastChanged = i;
    }
    // One signal covers the first to the last differing row, unchanged rows between included: rows
    // 2 and 5 differing signal 2..5.
    if (firstChanged >= 0)
        emit dataChanged(index(firstChanged), index(lastChanged));
    if (newCount > oldCount) {
        // The begin/end pair wraps the append so views see the new rows only once they exist.
        beginInsertRows({}, oldCount, newCount - 1);
        m_cells.append(cells.mid(oldCount));
        endInsertRows();
    } else if (newCount < oldCount) {
        // Rows from newCount on go: six cells down to four removes rows 4 and 5.
        beginRemoveRows({}, newCount, oldCount - 1);
        m_cells.resize(newCount);
        endRemoveRows();
    }
    if (newCount != oldCount)
        emit countChanged();
}

int GroupsGridModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent has no child rows.
    return parent.isValid() ? 0 : count();
}

QVariant GroupsGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const Cell &cell = m_cells.at(index.row());
    switch (role) {
    case IsCreateCellRole:
        return cell.isCreateCell;
    case GroupIdRole:
        return cell.groupId;
    case NameRole:
        return cell.name;
    case MemberCountRole:
        return cell.memberCount;
    case ShowsAlarmRole:
        return cell.showsAlarm;
    case PictureRole:
        // A group without a picture gives an empty string to QML.
        return cell.picture.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> GroupsGridModel::roleNames() const {
    return {{IsCreateCellRole, "isCreateCell"}, {GroupIdRole, "groupId"},       {NameRole, "name"},
            {MemberCountRole, "memberCount"},   {ShowsAlarmRole, "showsAlarm"}, {PictureRole, "picture"}};
}

} // namespace zelvora
