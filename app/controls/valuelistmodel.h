#pragma once
// A list of values (Q_GADGET types) for a view's Repeater that updates in place: a new list
// changes only the rows that differ, so delegates stay, keep their state, and a scrolled page
// does not jump while its content is rebuilt.

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class ValueListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a screen state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    /// The role the delegates read: `required property <type> value`.
    enum Role { ValueRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int count() const { return int(m_values.size()); }
    const QVariantList &values() const { return m_values; }

    /// Replaces the list: changed rows report a change, extra rows are inserted or removed at
    /// the end.
    void setValues(const QVariantList &values);
    template <class T> void setList(const QList<T> &list) {
        QVariantList values;
        values.reserve(list.size());
        for (const T &value : list)
            values.append(QVariant::fromValue(value));
        setValues(values);
    }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QVariantList m_values;
};

} // namespace zelvora
