#pragma once
// The "Memories" section of a group's page: the group's pictures and videos pinned to a clothesline
// that scrolls sideways, the card that adds memories (picked or dropped files are uploaded and
// added), and the full-screen viewer of one memory.

#include "apptree.h"
#include "records.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QNetworkAccessManager;

namespace zelvora {

/// One quadratic piece of the cord: the control point and the end point.
struct ClotheslineCurve {
    QPointF control;
    QPointF end;
    bool operator==(const ClotheslineCurve &) const = default;
};

/// Where everything of the clothesline sits, in logical pixels.
struct ClotheslineLayout {
    static constexpr double kHeight = 246;
    static constexpr double kItemWidth = 154;
    static constexpr double kGap = 14;
    static constexpr double kStep = kItemWidth + kGap;
    static constexpr double kFrameHeight = 232;
    static constexpr double kCardHeight = 214;
    static constexpr double kCardTop = 20;
    static constexpr double kCordStripHeight = 52;
    static constexpr double kSlotCardAngle = -0.022;
    static constexpr double kSlotClipAngle = 0.0154;

    double contentWidth = 0;
    /// The centres of the upload slot (first) and of each memory's frame.
    QList<double> itemCentres;
    /// The points the cord passes through: the item centres, extended to the right.
    QList<double> clipPoints;
    QPointF cordStart;
    QList<ClotheslineCurve> cordCurves;

    /// The layout for `memoryCount` memories in `availableWidth`.
    static ClotheslineLayout compute(int memoryCount, double availableWidth);
    /// The card's turn of memory `index` (radians); its clip turns by −0.7 times that.
    static double frameAngle(int index);
    /// The height of a frame's text block.
    static double textBlockHeight(bool hasCaption) { return hasCaption ? 56 : 44; }
};

/// The rules of the section, as pure functions of the records.
struct GroupMemoryRules {
    /// The group's memories, newest first.
    static QList<GroupMemory> memories(const Group &group);
    static QString uploaderName(const GroupMemory &memory);
    static bool canDelete(const GroupMemory &memory, std::optional<qint64> currentGroupUserId,
                          bool isGroupCreator);
    /// The extension of a downloaded video file, from the address's path.
    static QString videoExtensionFromUri(const QUrl &address);
    /// The same for a picture (by default "jpg").
    static QString imageExtensionFromUri(const QUrl &address);
    /// "MMM d, yyyy" in English, in `zone`.
    static QString dateText(Instant when, const QTimeZone &zone);
    /// A file name in `folder` that does not exist yet: "stem.ext", then "stem (2).ext", …
    static QString freeFileName(const QString &folder, const QString &stem, const QString &extension);
};

class GroupInspectorMemoriesSectionState;

/// The full-screen viewer of one memory.
class GroupMemoryViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the memories section")
    Q_PROPERTY(qint64 memoryId READ memoryId CONSTANT)
    Q_PROPERTY(QUrl mediaUrl READ mediaUrl CONSTANT)
    Q_PROPERTY(bool isVideo READ isVideo CONSTANT)
    Q_PROPERTY(QString dateText READ dateText CONSTANT)
    Q_PROPERTY(QString uploaderName READ uploaderName CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(bool canDelete READ canDelete CONSTANT)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    /// The picture's zoom: 1 fits the screen, up to kMaxZoom.
    Q_PROPERTY(qreal zoom READ zoom NOTIFY zoomChanged)
public:
    static constexpr qreal kMaxZoom = 5;

    GroupMemoryViewerState(GroupInspectorMemoriesSectionState *section, GroupMemory memory, bool canDelete,
                           QString uploaderName, QString dateText);
    ~GroupMemoryViewerState() override;

    const GroupMemory &memory() const { return m_memory; }
    qint64 memoryId() const { return m_memory.id.value_or(0); }
    QUrl mediaUrl() const { return QUrl(m_memory.mediaUrl); }
    bool isVideo() const { return m_memory.mediaType == GroupMemoryMediaType::video; }
    QString dateText() const { return m_dateText; }
    QString uploaderName() const { return m_uploaderName; }
    QString caption() const { return m_memory.caption.value_or(QString()).trimmed(); }
    bool canDelete() const { return m_canDelete; }
    bool controlsVisible() const { return m_controlsVisible; }
    bool isDeleting() const { return m_isDeleting; }
    bool isDownloading() const { return m_isDownloading; }
    qreal zoom() const { return m_zoom; }

    Q_INVOKABLE void toggleControls();
    /// Multiplies the zoom by `factor`, kept between 1 and kMaxZoom.
    Q_INVOKABLE void zoomBy(qreal factor);
    Q_INVOKABLE void resetZoom();
    /// "Close".
    Q_INVOKABLE void close();
    /// "Save to Photos": into the user's Pictures folder, never over an existing file.
    Q_INVOKABLE void save() { _download(); }
    /// "Delete".
    Q_INVOKABLE void remove() { _delete(); }

signals:
    void changed();
    void zoomChanged();

private:
    QCoro::Task<> _download();
    QCoro::Task<> _delete();

    /// Writes the body of `reply` as it arrives to `file`; false when a write failed.
    QPointer<GroupInspectorMemoriesSectionState> m_section;
    GroupMemory m_memory;
    bool m_canDelete;
    QString m_uploaderName;
    QString m_dateText;
    bool m_controlsVisible = true;
    bool m_isDeleting = false;
    bool m_isDownloading = false;
    qreal m_zoom = 1;
    QNetworkAccessManager *m_network;
};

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
