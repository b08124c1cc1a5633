#pragma once
// One square of the groups grid: what an existing group's cell shows, and the sizes and timing
// both cell kinds are drawn with.

#include "records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// State of the GroupCell view: the entrance delay of its grid position and the create cell's
/// circle and icon sizes for its width.
class GroupCellState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(qreal cellWidth READ cellWidth WRITE setCellWidth NOTIFY cellWidthChanged)
    Q_PROPERTY(int entranceDelay READ entranceDelay NOTIFY indexChanged)
    Q_PROPERTY(int entranceDuration MEMBER kEntranceDuration CONSTANT)
    Q_PROPERTY(qreal cornerRadius MEMBER kCornerRadius CONSTANT)
    Q_PROPERTY(qreal createCircleSize READ createCircleSize NOTIFY cellWidthChanged)
    Q_PROPERTY(qreal createIconSize READ createIconSize NOTIFY cellWidthChanged)
public:
    /// What an existing group's cell shows.
    struct Content {
        qint64 groupId = 0;
        QString name;
        int memberCount = 0;
        /// The group's hop has reached the `zelvora` stage: the pulsing alarm instead of the chevron.
        bool showsAlarm = false;
        std::optional<QString> picture;
    };

    using QObject::QObject;

    static Content describe(const Group &group, Instant now);
    /// 100 ms + 25 ms per grid position.
    static int entranceDelayFor(int index) { return 100 + 25 * index; }
    /// 28 % of the cell's width, kept between 42 and 58.
    static qreal createCircleSizeFor(qreal cellWidth);
    /// 14 % of the cell's width.
    static qreal createIconSizeFor(qreal cellWidth) { return 0.14 * cellWidth; }

    int index() const { return m_index; }
    void setIndex(int value);
    qreal cellWidth() const { return m_cellWidth; }
    void setCellWidth(qreal value);
    int entranceDelay() const { return entranceDelayFor(m_index); }
    qreal createCircleSize() const { return createCircleSizeFor(m_cellWidth); }
    qreal createIconSize() const { return createIconSizeFor(m_cellWidth); }

signals:
    void indexChanged();
    void cellWidthChanged();

private:
    static constexpr int kEntranceDuration = 500;
    static constexpr qreal kCornerRadius = 24;

    int m_index = 0;
    qreal m_cellWidth = 0;
};

} // namespace zelvora
