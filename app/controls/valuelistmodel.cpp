/*
 * Holds a QVariant list for QML and diffs each new list against it row by row, so unchanged rows
 * keep their delegates and changed ones are refreshed in place.
 */
#include "controls/valuelistmodel.h"

#include <algorithm>

namespace zelvora {

void ValueListModel::setValues(const QVariantList &values) {
    const int oldCount = count();
    const int newCount = int(values.size());
    const int common = std::min(oldCount, newCount);
    // Only the overlapping rows are compared; each differing row is overwritten and reported on
    // its own, so three changed rows out of ten give three dataChanged signals.
    for (int row = 0; row < common; ++row) {
        if (m_values.at(row) == values.at(row))
            continue;
        m_values[row] = values.at(row);
        emit dataChanged(index(row), index(row), {ValueRole});
    }
    // Extra rows are appended inside begin/endInsertRows, and a shorter list drops its tail inside
    // begin/endRemoveRows: five rows replaced by three removes rows 3 to 4.
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        for (int row = oldCount; row < newCount; ++row)
            m_values.append(values.at(row));
        endInsertRows();
    } else if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_values.erase(m_values.begin() + newCount, m_values.end());
        endRemoveRows();
    }
    if (newCount != oldCount)
        emit countChanged();
}

int ValueListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ValueListModel::data(const QModelIndex &index, int role) const {
    // Rows past the end, or any role other than ValueRole, give an invalid QVariant.
    if (!index.isValid() || index.row() >= count() || role != ValueRole)
        return {};
    return m_values.at(index.row());
}

QHash<int, QByteArray> ValueListModel::roleNames() const {
    return {{ValueRole, "value"}};
}

} // namespace zelvora
