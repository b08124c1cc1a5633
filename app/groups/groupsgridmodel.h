#pragma once
// The cells of the groups grid as a list model. Updates are positional: a cell keeps its view
// (and its finished entrance) while its position exists, so only new cells animate in.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

class GroupsGridModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the groups screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    /// One cell: an existing group, or the create-group cell (isCreateCell, no group fields).
    struct Cell {
        bool isCreateCell = false;
        qint64 groupId = 0;
        QString name;
        int memberCount = 0;
        bool showsAlarm = false;
        std::optional<QString> picture;
        bool operator==(const Cell &) const = default;
    };
    enum Role {
        IsCreateCellRole = Qt::UserRole + 1,
        GroupIdRole,
        NameRole,
        MemberCountRole,
        ShowsAlarmRole,
        PictureRole
    };

    using QAbstractListModel::QAbstractListModel;

    const QList<Cell> &cells() const { return m_cells; }
    int count() const { return int(m_cells.size()); }
    void setCells(const QList<Cell> &cells);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Cell> m_cells;
};

} // namespace zelvora
