#pragma once
// One square of the groups grid: what an existing group's cell shows, and the sizes and timing
// both cell kinds are drawn with.

#include "media/backgroundmediastate.h"
#include "records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// State of the GroupCell view: the entrance delay of its grid position, the create cell's
/// circle and icon sizes for its width, and the group's background (its picture, its looping
/// video once that can be drawn, or the fallback clip for a group without picture).
// (The base is named in full so the QML type registration can resolve it.)
class GroupCellState : public zelvora::BackgroundMediaState {
    Q_OBJECT
    QML_ELEMENT
    /// The group shown (0 for the create-group cell); with the media, it decides when the
    /// background is fetched again.
    Q_PROPERTY(double groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(qreal cellWidth READ cellWidth WRITE setCellWidth NOTIFY cellWidthChanged)
    Q_PROPERTY(int entranceDelay READ entranceDelay NOTIFY indexChanged)
    Q_PROPERTY(int entranceDuration MEMBER kEntranceDuration CONSTANT)
    Q_PROPERTY(qreal cornerRadius MEMBER kCornerRadius CONSTANT)
    Q_PROPERTY(qreal createCircleSize READ createCircleSize NOTIFY cellWidthChanged)
    Q_PROPERTY(qreal createIconSize READ createIconSize NOTIFY cellWidthChanged)
    /// The create-group cell's title and the line beneath it.
    Q_PROPERTY(QString createTitle READ createTitle CONSTANT)
    Q_PROPERTY(QString createSubtitle READ createSubtitle CONSTANT)
    /// What a group whose hop has reached the agreed time shows instead of the chevron.
    Q_PROPERTY(QString alarmText READ alarmText CONSTANT)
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

    explicit GroupCellState(QObject *parent = nullptr)
        : BackgroundMediaState(false, parent) {}

    static Content describe(const Group &group, Instant now);
    /// 100 ms + 25 ms per grid position.
    static int entranceDelayFor(int index) { return 100 + 25 * index; }
    /// 28 % of the cell's width, kept between 42 and 58.
    static qreal createCircleSizeFor(qreal cellWidth);
    /// 14 % of the cell's width.
    static qreal createIconSizeFor(qreal cellWidth) { return 0.14 * cellWidth; }
    static QString createTitle() { return QStringLiteral("Create Group"); }
    static QString createSubtitle() { return QStringLiteral("New group"); }
    static QString alarmText() { return QStringLiteral("\U0001F6A8"); }

    qint64 groupId() const { return m_groupId; }
    void setGroupId(qint64 value);
    int index() const { return m_index; }
    void setIndex(int value);
    qreal cellWidth() const { return m_cellWidth; }
    void setCellWidth(qreal value);
    int entranceDelay() const { return entranceDelayFor(m_index); }
    qreal createCircleSize() const { return createCircleSizeFor(m_cellWidth); }
    qreal createIconSize() const { return createIconSizeFor(m_cellWidth); }

signals:
    void groupIdChanged();
    void indexChanged();
    void cellWidthChanged();

private:
    static constexpr int kEntranceDuration = 500;
    static constexpr qreal kCornerRadius = 24;

    qint64 m_groupId = 0;
    int m_index = 0;
    qreal m_cellWidth = 0;
};

} // namespace zelvora
