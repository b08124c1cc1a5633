#pragma once
// The "Memories" section of a group's page: the group's pictures and videos pinned to a clothesline
// that scrolls sideways, and the card that adds memories (picked or dropped files are uploaded and
// added). The viewer of one memory, the layout and the rules have files of their own.

#include "core/apptree.h"
#include "memories/clotheslinelayout.h"
#include "memories/groupmemoryrules.h"
#include "memories/groupmemoryviewer.h"
#include "records.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// The section's state. It keeps no copy of the memories: it re-reads the group from the group
/// provider whenever that changes.
class GroupInspectorMemoriesSectionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::AppTree *tree READ tree WRITE setTree NOTIFY inputsChanged)
    /// Ids reach QML as numbers (exact up to 2^53, far beyond any id the server hands out).
    Q_PROPERTY(double groupId READ groupId WRITE setGroupId NOTIFY inputsChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY inputsChanged)
    Q_PROPERTY(qreal sectionHeight READ sectionHeight CONSTANT)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY layoutChanged)
    /// The cord: its start and its curves [{cx, cy, x, y}]; changes only with its clip points.
    Q_PROPERTY(QPointF cordStart READ cordStart NOTIFY cordChanged)
    Q_PROPERTY(QVariantList cordCurves READ cordCurves NOTIFY cordChanged)
    /// The memories as the frames draw them: {memoryId, mediaUrl, isVideo, dateText,
    /// uploaderName, caption, centreX, angle, textHeight}.
    Q_PROPERTY(QVariantList frames READ frames NOTIFY layoutChanged)
    Q_PROPERTY(int memoryCount READ memoryCount NOTIFY layoutChanged)
    Q_PROPERTY(qreal slotCentreX READ slotCentreX CONSTANT)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
    /// The open viewer, or null.
    Q_PROPERTY(zelvora::GroupMemoryViewerState *viewer READ viewer NOTIFY viewerChanged)
public:
    static constexpr qreal kSectionHeight = ClotheslineLayout::kHeight;

    explicit GroupInspectorMemoriesSectionState(QObject *parent = nullptr);
    ~GroupInspectorMemoriesSectionState() override;

    AppTree *tree() const { return m_tree; }
    void setTree(AppTree *tree);
    qint64 groupId() const { return m_groupId; }
    void setGroupId(qint64 groupId);
    qreal availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(qreal width);
    /// The system zone unless given (tests).
    void setTimeZone(QTimeZone zone);

    qreal sectionHeight() const { return kSectionHeight; }
    qreal contentWidth() const { return m_layout.contentWidth; }
    QPointF cordStart() const { return m_layout.cordStart; }
    QVariantList cordCurves() const;
    QVariantList frames() const { return m_frames; }
    int memoryCount() const { return int(m_memories.size()); }
    qreal slotCentreX() const { return ClotheslineLayout::kItemWidth / 2; }
    bool uploading() const { return m_uploading; }
    GroupMemoryViewerState *viewer() const { return m_viewer; }

    /// The upload card: pick pictures and videos, upload each and add it.
    Q_INVOKABLE void uploadMemory() { _uploadMemory(); }
    /// Files dropped onto the section: uploaded and added like picked ones.
    Q_INVOKABLE void dropFiles(const QList<QUrl> &urls) { _uploadFiles(urls); }
    /// Whether a drag carries files the section takes.
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl> &urls) const;
    /// A tap on the memory at `index` of `frames`.
    Q_INVOKABLE void openMemory(int index);
    Q_INVOKABLE void closeViewer();

signals:
    void inputsChanged();
    void layoutChanged();
    void cordChanged();
    void uploadingChanged();
    void viewerChanged();

private:
    // The viewer deletes through the section and saves with its tree.
    friend class GroupMemoryViewerState;

    QCoro::Task<> _uploadMemory();
    QCoro::Task<> _uploadFiles(QList<QUrl> urls);
    QCoro::Task<bool> _deleteMemory(GroupMemory memory);
    /// What the viewer uses (null when the tree is gone).
    AppTree *_treeForViewer() const { return m_tree; }

    void rebuild();
    void setUploading(bool uploading);
    GroupProvider *groupProvider() const;

    QPointer<AppTree> m_tree;
    qint64 m_groupId = 0;
    qreal m_availableWidth = 0;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::optional<Group> m_group;
    QList<GroupMemory> m_memories;
    std::optional<qint64> m_currentGroupUserId;
    bool m_isGroupCreator = false;
    ClotheslineLayout m_layout;
    QVariantList m_frames;
    bool m_uploading = false;
    GroupMemoryViewerState *m_viewer = nullptr;
    QMetaObject::Connection m_groupsConnection;
};

} // namespace zelvora
