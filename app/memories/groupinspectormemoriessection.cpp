/*
 * Holds the state the QML memories section binds to, and runs its uploads and deletions. Each
 * change of tree, group id, width or zone, and each groupsChanged from the provider, calls
 * rebuild. rebuild finds the group again, sorts its memories, works out the signed-in user's
 * member id and creator status, recomputes the layout and republishes the frames. Uploads are
 * coroutines guarded by the uploading flag and by isMounted checks after awaits, since the section
 * can be destroyed while a dialog or network call is pending.
 */
#include "memories/groupinspectormemoriessection.h"

#include "cloudstorage.h"
#include "core/applog.h"
#include "media/imageselector.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace zelvora {

// Section

GroupInspectorMemoriesSectionState::GroupInspectorMemoriesSectionState(QObject *parent)
    : QObject(parent)
    , m_layout(ClotheslineLayout::compute(0, 0)) {}

GroupInspectorMemoriesSectionState::~GroupInspectorMemoriesSectionState() = default;

void GroupInspectorMemoriesSectionState::setTree(AppTree *tree) {
    // Setting the same tree again returns early, so the connection is not torn down and made
    // again.
    if (tree == m_tree)
        return;
    // The old provider's connection is dropped first; otherwise its groupsChanged would keep
    // calling rebuild after the tree changed.
    QObject::disconnect(m_groupsConnection);
    m_tree = tree;
    if (GroupProvider *groups = groupProvider())
        m_groupsConnection = connect(groups, &GroupProvider::groupsChanged, this,
                                     &GroupInspectorMemoriesSectionState::rebuild);
    emit inputsChanged();
    rebuild();
}

void GroupInspectorMemoriesSectionState::setGroupId(qint64 groupId) {
    if (groupId == m_groupId)
        return;
    m_groupId = groupId;
    emit inputsChanged();
    rebuild();
}

void GroupInspectorMemoriesSectionState::setAvailableWidth(qreal width) {
    // Widths that differ only by rounding noise cause no relayout and no signals.
    if (qFuzzyCompare(width, m_availableWidth))
        return;
    m_availableWidth = width;
    emit inputsChanged();
    rebuild();
}

void GroupInspectorMemoriesSectionState::setTimeZone(QTimeZone zone) {
    // Always rebuilds, with no equality check and no inputsChanged; the zone only feeds the
    // frames' date texts.
    m_zone = std::move(zone);
    rebuild();
}

GroupProvider *GroupInspectorMemoriesSectionState::groupProvider() const {
    return m_tree ? m_tree->groupProvider() : nullptr;
}

QVariantList GroupInspectorMemoriesSectionState::cordCurves() const {
    // Each curve becomes a map with the keys cx, cy, x and y, so QML reads plain keys.
    QVariantList curves;
    for (const ClotheslineCurve &curve : m_layout.cordCurves)
        curves.append(QVariantMap{{QStringLiteral("cx"), curve.control.x()},
                                  {QStringLiteral("cy"), curve.control.y()},
                                  {QStringLiteral("x"), curve.end.x()},
                                  {QStringLiteral("y"), curve.end.y()}});
    return curves;
}

void GroupInspectorMemoriesSectionState::rebuild() {
    m_group.reset();
    // With several groups of the same id, the last one found wins. No match leaves m_group empty,
    // so there are no memories and no member.
    if (GroupProvider *groups = groupProvider(); groups && groups->groups()) {
        for (const Group &group : *groups->groups())
            if (group.id == m_groupId)
                m_group = group;
    }
    m_memories = m_group ? GroupMemoryRules::memories(*m_group) : QList<GroupMemory>();
    m_currentGroupUserId.reset();
    m_isGroupCreator = false;
    std::optional<User> me;
    if (m_tree)
        me = m_tree->userProvider()->user();
    if (m_group && me) {
        // A member matches by numeric user id or by the nested user's uid. When the signed-in user
        // has no id, -1 is compared instead.
        for (const GroupUser &member : m_group->groupUsers.value_or(QList<GroupUser>()))
            if (member.userId == me->id.value_or(-1) || (member.user && member.user->uid == me->uid))
                m_currentGroupUserId = member.id;
        // The user is creator by the nested creator's uid or by createdById, so a record with
        // either field filled still matches.
        m_isGroupCreator = (m_group->createdBy && m_group->createdBy->uid == me->uid) ||
                           (me->id && m_group->createdById == *me->id);
    }

    const ClotheslineLayout layout = ClotheslineLayout::compute(int(m_memories.size()), m_availableWidth);
    // Compared before m_layout is overwritten. cordChanged fires only when clip points or content
    // width moved, while layoutChanged fires on every rebuild.
    const bool cordMoved = layout.clipPoints != m_layout.clipPoints ||
                           !qFuzzyCompare(layout.contentWidth, m_layout.contentWidth);
    m_layout = layout;
    QVariantList frames;
    for (int i = 0; i < m_memories.size(); ++i) {
        const GroupMemory &memory = m_memories[i];
        const QString caption = memory.caption.value_or(QString()).trimmed();
        // centreX takes item centre i + 1, because centre 0 is the upload slot. The caption is
        // trimmed, so a blank one gets the 44-high text block instead of 56.
        frames.append(QVariantMap{
            {QStringLiteral("memoryId"), memory.id.value_or(0)},
            {QStringLiteral("mediaUrl"), memory.mediaUrl},
            {QStringLiteral("isVideo"), memory.mediaType == GroupMemoryMediaType::video},
            {QStringLiteral("dateText"), GroupMemoryRules::dateText(memory.dateCreated, m_zone)},
            {QStringLiteral("uploaderName"), GroupMemoryRules::uploaderName(memory)},
            {QStringLiteral("caption"), caption},
            {QStringLiteral("centreX"), m_layout.itemCentres.value(i + 1)},
            {QStringLiteral("angle"), ClotheslineLayout::frameAngle(i)},
            {QStringLiteral("textHeight"), ClotheslineLayout::textBlockHeight(!caption.isEmpty())},
        });
    }
    m_frames = frames;
    emit layoutChanged();
    if (cordMoved)
        emit cordChanged();
}

bool GroupInspectorMemoriesSectionState::acceptsDrop(const QList<QUrl> &urls) const {
    // Every URL must be a local file of a known media type, so an empty drag or one unsupported
    // file among several refuses the whole drag.
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl &url) {
        return url.isLocalFile() && ImageSelector::mediaTypeOfFile(url.toLocalFile()).has_value();
    });
}

void GroupInspectorMemoriesSectionState::openMemory(int index) {
    // Out-of-range indices and taps while a viewer is open are ignored, so at most one viewer
    // exists at a time.
    if (index < 0 || index >= m_memories.size() || m_viewer)
        return;
    const GroupMemory &memory = m_memories[index];
    // Delete permission, uploader name and date text are worked out at opening and handed in, so
    // the viewer keeps them through later rebuilds.
    m_viewer = new GroupMemoryViewerState(
        this, memory, GroupMemoryRules::canDelete(memory, m_currentGroupUserId, m_isGroupCreator),
        GroupMemoryRules::uploaderName(memory), GroupMemoryRules::dateText(memory.dateCreated, m_zone));
    emit viewerChanged();
}

void GroupInspectorMemoriesSectionState::closeViewer() {
    if (!m_viewer)
        return;
    // The pointer is cleared and viewerChanged emitted before the object goes, so bindings see
    // null first; deleteLater defers the deletion to the event loop.
    GroupMemoryViewerState *viewer = m_viewer;
    m_viewer = nullptr;
    emit viewerChanged();
    viewer->deleteLater();
}

void GroupInspectorMemoriesSectionState::setUploading(bool uploading) {
    if (uploading == m_uploading)
        return;
    m_uploading = uploading;
    emit uploadingChanged();
}

QCoro::Task<> GroupInspectorMemoriesSectionState::_uploadMemory() {
    // Refused while an upload runs or without a tree. uploading is set during picking, so a second
    // tap cannot open another picker.
    if (m_uploading || !m_tree)
        co_return;
    const Context context(this);
    setUploading(true);
    const std::optional<QStringList> picked =
        co_await ImageSelector::pickGroupMemoryFiles(m_tree->imageSelectorServices());
    // The section may have been destroyed during the picker. The context captured before the await
    // tells whether members may still be touched.
    if (!isMounted(context))
        co_return;
    // Cleared before _uploadFiles, which itself returns at once while uploading is set.
    setUploading(false);
    if (!picked)
        co_return;
    QList<QUrl> urls;
    for (const QString &file : *picked)
        urls.append(QUrl::fromLocalFile(file));
    co_await _uploadFiles(urls);
}

QCoro::Task<> GroupInspectorMemoriesSectionState::_uploadFiles(QList<QUrl> urls) {
    // A loaded group is needed as well. Drops arriving during an upload are ignored, not queued.
    if (m_uploading || !m_tree || !m_group || urls.isEmpty())
        co_return;
    const Context context(this);
    // The tree is held by QPointer and checked after each await, because it can go away while the
    // section lives.
    QPointer<AppTree> tree = m_tree;
    const ImageSelector::Services services = tree->imageSelectorServices();
    QStringList files;
    bool unreadable = false;
    try {
        // Readability is checked for all files before anything is uploaded, so one bad file
        // cancels the whole batch.
        files = MediaFilePicker::readableLocalFiles(urls);
    } catch (const MediaPickerException &e) {
        appLog(QStringLiteral("Memory upload: ") + QString::fromUtf8(e.what()));
        unreadable = true;
    }
    if (unreadable) {
        co_await services.dialogs->showMessage(QStringLiteral("Upload Failed"),
                                               QStringLiteral("A chosen file could not be read."));
        co_return;
    }
    // Type follows the same all-or-nothing rule: the first unsupported file is named and nothing
    // is uploaded.
    for (const QString &file : files) {
        if (!ImageSelector::mediaTypeOfFile(file)) {
            co_await services.dialogs->showMessage(
                QStringLiteral("Unsupported File"),
                QStringLiteral("Only pictures and videos can be added as memories: %1")
                    .arg(QFileInfo(file).fileName()));
            co_return;
        }
    }

    setUploading(true);
    // Captured now, so that a change of group id during the loop still adds the files to the group
    // they were chosen for.
    const qint64 groupId = m_groupId;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString file = files[i];
        // The dereference holds because the loop above returned on any file without a media type.
        const UploadMediaType type = *ImageSelector::mediaTypeOfFile(file);
        const ImageSelector::UploadLabel label{
            QStringLiteral("Uploading Memories"),
            QStringLiteral("%1 of %2: %3").arg(i + 1).arg(files.size()).arg(QFileInfo(file).fileName())};
        // The label's detail reads for example "2 of 3: beach.jpg"; i counts from zero, so the
        // first file shows as 1.
        const std::optional<QString> address =
            co_await ImageSelector::uploadFile(services, file, type, label);
        if (!isMounted(context) || !tree)
            co_return;
        if (!address)
            break; // its alert was shown; the rest waits for another try
        GroupProvider *groups = tree->groupProvider();
        // Storing the file and adding it to the group are separate steps, so a refused add leaves
        // a stored object unless it is deleted below.
        const bool added = co_await groups->addGroupMemory(
            Context(this), groupId, *address,
            type == UploadMediaType::video ? GroupMemoryMediaType::video : GroupMemoryMediaType::image);
        if (!isMounted(context) || !tree)
            co_return;
        if (!added) {
            // Refused (its alert is shown): the uploaded object would be kept for nothing.
            try {
                co_await services.storage->deleteByDownloadUrl(QUrl(*address));
            } catch (const std::exception &e) {
                appLog(QStringLiteral("Could not delete the unused upload: ") + QString::fromUtf8(e.what()));
            }
            if (!isMounted(context))
                co_return;
            break;
        }
    }
    // Reached when the loop ends or breaks.
    setUploading(false);
}

QCoro::Task<bool> GroupInspectorMemoriesSectionState::_deleteMemory(GroupMemory memory) {
    // A memory without an id gives false without asking.
    if (!m_tree || !memory.id)
        co_return false;
    const Context context(this);
    QPointer<AppTree> tree = m_tree;
    const QStringList buttons{QStringLiteral("Cancel"), QStringLiteral("Delete")};
    const int answer = co_await tree->ui()->choose(
        QStringLiteral("Delete Memory"), QStringLiteral("Delete this memory from the group?"), buttons);
    // Button index 1 is "Delete". Any other answer, or the section or tree going away during the
    // dialog, gives false.
    if (answer != 1 || !isMounted(context) || !tree)
        co_return false;
    co_return co_await tree->groupProvider()->deleteGroupMemory(Context(this), *memory.id);
}

} // namespace zelvora
