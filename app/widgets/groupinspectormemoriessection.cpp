/*
 * Drives the group inspector's memories strip, where pictures and videos hang along a drawn cord.
 * ClotheslineLayout places the frames and the cord curves, and GroupMemoryRules holds the pure
 * rules for ordering, names, permission, extensions, dates and file names.
 * GroupInspectorMemoriesSectionState rebuilds its frame maps from the tree's group provider
 * whenever the tree, group id, width, zone or groups change. It also uploads picked or dropped
 * files and owns at most one GroupMemoryViewerState at a time. The viewer zooms, deletes through
 * the section and saves the memory's media into the Pictures folder.
 */
#include "groupinspectormemoriessection.h"

#include "applog.h"
#include "cloudstorage.h"
#include "imageselector.h"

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

// Layout

ClotheslineLayout ClotheslineLayout::compute(int memoryCount, double availableWidth) {
    ClotheslineLayout layout;
    // A negative count is treated as no memories.
    const int n = std::max(0, memoryCount);
    // The content covers every item plus 320 of slack, and it is never narrower than the available
    // width.
    layout.contentWidth = std::max(availableWidth, kStep * n + kItemWidth + 320);
    // There is one more centre than memories, each one step apart from half an item in. Memory i
    // uses centre i + 1, so centre 0 is not a memory frame's.
    for (int k = 0; k <= n; ++k)
        layout.itemCentres.append(kItemWidth / 2 + kStep * k);
    layout.clipPoints = layout.itemCentres;
    // Further clip points follow one step apart until the next one would reach the content's end,
    // so the cord keeps its rhythm across empty width. The list is never empty, since centre 0
    // always exists.
    while (layout.clipPoints.constLast() + kStep < layout.contentWidth)
        layout.clipPoints.append(layout.clipPoints.constLast() + kStep);

    // The cord is a chain of curves, each a control point and an end point continuing from the
    // previous end. It runs from just left of 0 to just right of the content width.
    const QList<double> &x = layout.clipPoints;
    layout.cordStart = QPointF(-8, 24.55);
    layout.cordCurves.append({QPointF(x.constFirst() / 2, 30.66), QPointF(x.constFirst(), 20)});
    for (qsizetype i = 0; i + 1 < x.size(); ++i) {
        const bool even = i % 2 == 0;
        // The sag grows with the gap, clamped to 0.35 to 1.2 steps. Example: a full step gives s =
        // 1, so the control point's y is 20 + 13 + 1.5 = 34.5 on even spans and 32.2 on odd ones.
        const double s = std::clamp((x[i + 1] - x[i]) / kStep, 0.35, 1.2);
        layout.cordCurves.append({QPointF((x[i] + x[i + 1]) / 2, 20 + 13 * s + (even ? 1.5 : -0.8)),
                                  QPointF(x[i + 1], even ? 20.8 : 19.4)});
    }
    // The final curve reaches 8 past the content width so the cord leaves the strip's right edge.
    layout.cordCurves.append(
        {QPointF((x.constLast() + layout.contentWidth) / 2, 30.14), QPointF(layout.contentWidth + 8, 23.9)});
    return layout;
}

double ClotheslineLayout::frameAngle(int index) {
    static const double angles[] = {0.022, -0.018, 0.014, -0.026, 0.018};
    // Cycles through the five tilts. The double modulo also maps negative indices, so -1 gives the
    // last entry.
    return angles[((index % 5) + 5) % 5];
}

// Rules

QList<GroupMemory> GroupMemoryRules::memories(const Group &group) {
    // A group without memories gives an empty list.
    QList<GroupMemory> list = group.groupMemories.value_or(QList<GroupMemory>());
    // Newest first, and stable_sort keeps the provider's order among memories created at the same
    // instant.
    std::stable_sort(list.begin(), list.end(), [](const GroupMemory &a, const GroupMemory &b) {
        return a.dateCreated > b.dateCreated;
    });
    return list;
}

QString GroupMemoryRules::uploaderName(const GroupMemory &memory) {
    // The member's name in this group wins when it is not blank after trimming. Next comes the
    // account's full name, and last "Anonymous".
    if (memory.uploadedBy) {
        const QString memberName = memory.uploadedBy->groupName.value_or(QString()).trimmed();
        if (!memberName.isEmpty())
            return memberName;
        const QString accountName =
            memory.uploadedBy->user ? memory.uploadedBy->user->fullName.value_or(QString()) : QString();
        if (!accountName.isEmpty())
            return accountName;
    }
    return QStringLiteral("Anonymous");
}

bool GroupMemoryRules::canDelete(const GroupMemory &memory, std::optional<qint64> currentGroupUserId,
                                 bool isGroupCreator) {
    if (isGroupCreator)
        return true;
    // Other users may delete only their own uploads. A missing current group user id never
    // matches, even when the uploader id is missing too.
    return currentGroupUserId && memory.uploadedById == currentGroupUserId;
}

QString GroupMemoryRules::videoExtensionFromUri(const QUrl &address) {
    // Only the path counts, so a query string cannot supply the extension.
    const QString path = address.path();
    const qsizetype dot = path.lastIndexOf(u'.');
    // No dot or a trailing dot falls back to mp4.
    if (dot < 0 || dot == path.size() - 1)
        return QStringLiteral("mp4");
    const QString extension = path.mid(dot + 1).toLower();
    // An extension of 10 or more characters, or one containing a slash (a dot in a folder name),
    // also falls back to mp4. "/clips/trip.MOV" gives "mov".
    if (extension.size() < 10 && !extension.contains(u'/'))
        return extension;
    return QStringLiteral("mp4");
}

QString GroupMemoryRules::imageExtensionFromUri(const QUrl &address) {
    const QString path = address.path();
    const qsizetype dot = path.lastIndexOf(u'.');
    // This follows the same rule as videos, with jpg as the fallback. A trailing dot yields an
    // empty extension and so jpg.
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    if (extension.isEmpty() || extension.size() >= 10 || extension.contains(u'/'))
        return QStringLiteral("jpg");
    return extension;
}

QString GroupMemoryRules::dateText(Instant when, const QTimeZone &zone) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    // The month is the abbreviated English name whatever the system locale, and the time is read
    // in `zone`.
    return QLocale(QLocale::English).toString(local, QStringLiteral("MMM d, yyyy"));
}

QString GroupMemoryRules::freeFileName(const QString &folder, const QString &stem, const QString &extension) {
    const QDir dir(folder);
    QString name = stem + u'.' + extension;
    // Tries "stem.ext", then "stem (2).ext", "stem (3).ext" and so on until the name is free in
    // `folder`. It returns the full path.
    for (int n = 2; dir.exists(name); ++n)
        name = QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(extension);
    return dir.filePath(name);
}

// Section

GroupInspectorMemoriesSectionState::GroupInspectorMemoriesSectionState(QObject *parent)
    : QObject(parent)
    , m_layout(ClotheslineLayout::compute(0, 0)) {}

GroupInspectorMemoriesSectionState::~GroupInspectorMemoriesSectionState() = default;

void GroupInspectorMemoriesSectionState::setTree(AppTree *tree) {
    if (tree == m_tree)
        return;
    // The old provider's connection is dropped first, so a previous tree's group changes no longer
    // rebuild this section.
    QObject::disconnect(m_groupsConnection);
    m_tree = tree;
    // A tree without a group provider leaves no connection, and rebuild then finds no group.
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
    // Fuzzy comparison keeps tiny width jitter from rebuilding all frames.
    if (qFuzzyCompare(width, m_availableWidth))
        return;
    m_availableWidth = width;
    emit inputsChanged();
    rebuild();
}

void GroupInspectorMemoriesSectionState::setTimeZone(QTimeZone zone) {
    // There is no equality check, so every call rebuilds and the frames' date texts follow the new
    // zone.
    m_zone = std::move(zone);
    rebuild();
}

GroupProvider *GroupInspectorMemoriesSectionState::groupProvider() const {
    return m_tree ? m_tree->groupProvider() : nullptr;
}

QVariantList GroupInspectorMemoriesSectionState::cordCurves() const {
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
    // The loop does not stop at a match, so with repeated ids the last group wins. No provider, no
    // groups or no match leaves m_group empty and the strip empty.
    if (GroupProvider *groups = groupProvider(); groups && groups->groups()) {
        for (const Group &group : *groups->groups())
            if (group.id == m_groupId)
                m_group = group;
    }
    m_memories = m_group ? GroupMemoryRules::memories(*m_group) : QList<GroupMemory>();
    // Permission state is recomputed from scratch on each rebuild, so leaving a group or signing
    // out drops delete rights.
    m_currentGroupUserId.reset();
    m_isGroupCreator = false;
    std::optional<User> me;
    if (m_tree)
        me = m_tree->userProvider()->user();
    if (m_group && me) {
        // A member counts as the current user by numeric id or by uid, and the last matching
        // member's id is kept. A user without an id is compared as -1.
        for (const GroupUser &member : m_group->groupUsers.value_or(QList<GroupUser>()))
            if (member.userId == me->id.value_or(-1) || (member.user && member.user->uid == me->uid))
                m_currentGroupUserId = member.id;
        // The user counts as creator by the creator's uid or by the creator id. Both checks need a
        // signed-in user.
        m_isGroupCreator = (m_group->createdBy && m_group->createdBy->uid == me->uid) ||
                           (me->id && m_group->createdById == *me->id);
    }

    const ClotheslineLayout layout = ClotheslineLayout::compute(int(m_memories.size()), m_availableWidth);
    // The cord is re-sent only when the clip points or the content width change. Frames are
    // re-sent on every rebuild.
    const bool cordMoved = layout.clipPoints != m_layout.clipPoints ||
                           !qFuzzyCompare(layout.contentWidth, m_layout.contentWidth);
    m_layout = layout;
    QVariantList frames;
    for (int i = 0; i < m_memories.size(); ++i) {
        const GroupMemory &memory = m_memories[i];
        const QString caption = memory.caption.value_or(QString()).trimmed();
        // Each frame is one map for the delegate. The memory id is 0 when the memory has none, the
        // caption is trimmed, and textHeight depends on whether a caption remains.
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
    // Every dropped URL must be a local file of a recognised media type. One web address or
    // unknown file refuses the whole drop, and an empty drop is refused.
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl &url) {
        return url.isLocalFile() && ImageSelector::mediaTypeOfFile(url.toLocalFile()).has_value();
    });
}

void GroupInspectorMemoriesSectionState::openMemory(int index) {
    // Out-of-range indices are ignored, as is a second open while a viewer exists.
    if (index < 0 || index >= m_memories.size() || m_viewer)
        return;
    const GroupMemory &memory = m_memories[index];
    // The viewer is parented to this section. Its delete permission, uploader and date are fixed
    // at opening, so a later rebuild does not update them.
    m_viewer = new GroupMemoryViewerState(
        this, memory, GroupMemoryRules::canDelete(memory, m_currentGroupUserId, m_isGroupCreator),
        GroupMemoryRules::uploaderName(memory), GroupMemoryRules::dateText(memory.dateCreated, m_zone));
    emit viewerChanged();
}

void GroupInspectorMemoriesSectionState::closeViewer() {
    if (!m_viewer)
        return;
    // The pointer is cleared and announced before deletion so the view unbinds first. deleteLater
    // lets this run from the viewer's own close().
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
    // A second call during picking or uploading returns here.
    if (m_uploading || !m_tree)
        co_return;
    QPointer<GroupInspectorMemoriesSectionState> self(this);
    // m_uploading is raised while the picker is open. It is lowered before _uploadFiles, which
    // returns early while it is set.
    setUploading(true);
    const std::optional<QStringList> picked =
        co_await ImageSelector::pickGroupMemoryFiles(m_tree->imageSelectorServices());
    // The section may be gone once the picker finishes, and nothing is touched then.
    if (!self)
        co_return;
    setUploading(false);
    // A cancelled pick ends quietly.
    if (!picked)
        co_return;
    QList<QUrl> urls;
    for (const QString &file : *picked)
        urls.append(QUrl::fromLocalFile(file));
    co_await _uploadFiles(urls);
}

QCoro::Task<> GroupInspectorMemoriesSectionState::_uploadFiles(QList<QUrl> urls) {
    // Refuses while an upload runs, without a tree or a group, or when there are no URLs.
    if (m_uploading || !m_tree || !m_group || urls.isEmpty())
        co_return;
    QPointer<GroupInspectorMemoriesSectionState> self(this);
    QPointer<AppTree> tree = m_tree;
    const ImageSelector::Services services = tree->imageSelectorServices();
    QStringList files;
    bool unreadable = false;
    // Every file is checked for readability and type before anything uploads, so one bad file
    // uploads none. The exception is caught here and the alert is awaited outside the catch block.
    try {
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
    // The group id is taken now, so changing the shown group midway keeps adding to the first
    // group.
    const qint64 groupId = m_groupId;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Files go one at a time, each with its own label, for example "2 of 3: beach.jpg".
        const QString file = files[i];
        // The type was verified above for every file, so dereferencing it cannot fail here.
        const _UploadMediaType type = *ImageSelector::mediaTypeOfFile(file);
        const ImageSelector::UploadLabel label{
            QStringLiteral("Uploading Memories"),
            QStringLiteral("%1 of %2: %3").arg(i + 1).arg(files.size()).arg(QFileInfo(file).fileName())};
        const std::optional<QString> address =
            co_await ImageSelector::uploadFile(services, file, type, label);
        // The section or the tree may vanish during the upload, and the loop then stops without
        // touching either.
        if (!self || !tree)
            co_return;
        if (!address)
            break; // its alert was shown; the rest waits for another try
        GroupProvider *groups = tree->groupProvider();
        // The upload is recorded as a video or image memory matching the local file's type.
        const bool added = co_await groups->addGroupMemory(
            Context(this), groupId, *address,
            type == _UploadMediaType::video ? GroupMemoryMediaType::video : GroupMemoryMediaType::image);
        if (!self || !tree)
            co_return;
        if (!added) {
            // Refused (its alert is shown): the uploaded object would be kept for nothing.
            try {
                // A failed cleanup is only logged, and the loop still stops after it.
                co_await services.storage->deleteByDownloadUrl(QUrl(*address));
            } catch (const std::exception &e) {
                appLog(QStringLiteral("Could not delete the unused upload: ") + QString::fromUtf8(e.what()));
            }
            if (!self)
                co_return;
            break;
        }
    }
    // Reached after all files or after a break. Files after a failed one stay for another try.
    setUploading(false);
}

QCoro::Task<bool> GroupInspectorMemoriesSectionState::_deleteMemory(GroupMemory memory) {
    // A memory without an id cannot be deleted.
    if (!m_tree || !memory.id)
        co_return false;
    QPointer<GroupInspectorMemoriesSectionState> self(this);
    QPointer<AppTree> tree = m_tree;
    const QStringList buttons{QStringLiteral("Cancel"), QStringLiteral("Delete")};
    const int answer = co_await tree->ui()->choose(
        QStringLiteral("Delete Memory"), QStringLiteral("Delete this memory from the group?"), buttons);
    // Button 1 is Delete, and any other answer returns false without calling the provider.
    if (answer != 1 || !self || !tree)
        co_return false;
    // The result is whatever the provider reports for this memory id.
    co_return co_await tree->groupProvider()->deleteGroupMemory(Context(this), *memory.id);
}

// Viewer

GroupMemoryViewerState::GroupMemoryViewerState(GroupInspectorMemoriesSectionState *section,
                                               GroupMemory memory, bool canDelete, QString uploaderName,
                                               QString dateText)
    : QObject(section)
    , m_section(section)
    , m_memory(std::move(memory))
    , m_canDelete(canDelete)
    , m_uploaderName(std::move(uploaderName))
    , m_dateText(std::move(dateText))
    , m_network(new QNetworkAccessManager(this)) {}

GroupMemoryViewerState::~GroupMemoryViewerState() = default;

void GroupMemoryViewerState::toggleControls() {
    m_controlsVisible = !m_controlsVisible;
    emit changed();
}

void GroupMemoryViewerState::zoomBy(qreal factor) {
    // Rejects zero, negative and NaN factors.
    if (!(factor > 0))
        return;
    // The zoom is kept between 1 and kMaxZoom, and a change too small to count emits nothing. At
    // zoom 1, a factor of 0.5 stays at 1.
    const qreal zoom = std::clamp(m_zoom * factor, qreal(1), kMaxZoom);
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    emit zoomChanged();
}

void GroupMemoryViewerState::resetZoom() {
    if (qFuzzyCompare(m_zoom, qreal(1)))
        return;
    m_zoom = 1;
    emit zoomChanged();
}

void GroupMemoryViewerState::close() {
    // Closing goes through the section, which clears its pointer and deletes this viewer later.
    if (m_section)
        m_section->closeViewer();
}

QCoro::Task<> GroupMemoryViewerState::_delete() {
    // Only one delete runs at a time. isDeleting is shown while the section asks for confirmation
    // and calls the provider.
    if (m_isDeleting || !m_section)
        co_return;
    QPointer<GroupMemoryViewerState> self(this);
    QPointer<GroupInspectorMemoriesSectionState> section = m_section;
    m_isDeleting = true;
    emit changed();
    const bool deleted = co_await section->_deleteMemory(m_memory);
    // The viewer may have been deleted while waiting, for example after the section closed it.
    if (!self)
        co_return;
    m_isDeleting = false;
    emit changed();
    // Only a confirmed and completed delete closes the viewer.
    if (deleted)
        close();
}

namespace {

/// What the save into the Pictures folder came to.
enum class SaveOutcome { saved, permissionDenied, noSpace, unsupported, otherGalleryError, downloadFailed };

QString saveFailureText(SaveOutcome outcome) {
    switch (outcome) {
    case SaveOutcome::permissionDenied:
        return QStringLiteral("Permission to access the gallery is denied.");
    case SaveOutcome::noSpace:
        return QStringLiteral("Not enough space for storage.");
    case SaveOutcome::unsupported:
        return QStringLiteral("Unsupported file formats.");
    case SaveOutcome::otherGalleryError:
        return QStringLiteral("An unexpected error has occurred.");
    case SaveOutcome::downloadFailed:
    // downloadFailed, and saved (which is not a failure), fall through to the generic download
    // text.
    case SaveOutcome::saved:
        break;
    }
    return QStringLiteral("Something went wrong while downloading the memory.");
}

SaveOutcome galleryError(const QFileDevice &file) {
    // Out of resources means no space, open and permission errors mean denied access, and anything
    // else is an unexpected error.
    switch (file.error()) {
    case QFileDevice::ResourceError:
        return SaveOutcome::noSpace;
    case QFileDevice::PermissionsError:
    case QFileDevice::OpenError:
        return SaveOutcome::permissionDenied;
    default:
        return SaveOutcome::otherGalleryError;
    }
}

/// Makes sure the Pictures folder exists and takes files.
std::optional<SaveOutcome> checkFolder(const QString &folder) {
    // An empty folder path, or one that cannot be created, counts as denied access. nullopt means
    // files can be written.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return SaveOutcome::permissionDenied;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isWritable())
        return SaveOutcome::permissionDenied;
    return std::nullopt;
}

/// Copies `source` to a new file `target` (never over an existing one).
SaveOutcome copyNew(const QString &source, const QString &target) {
    QFile in(source);
    QFile out(target);
    // An unreadable source is reported as an unexpected error, not as denied access.
    if (!in.open(QIODevice::ReadOnly))
        return SaveOutcome::otherGalleryError;
    // NewOnly makes the open fail when `target` already exists, so nothing is overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return galleryError(out);
    while (!in.atEnd()) {
        // Copies in 1 MiB chunks. A short write or a failed flush removes the partial copy.
        const QByteArray chunk = in.read(1 << 20);
        if (out.write(chunk) != chunk.size()) {
            const SaveOutcome outcome = galleryError(out);
            out.remove();
            return outcome;
        }
    }
    if (!out.flush()) {
        const SaveOutcome outcome = galleryError(out);
        out.remove();
        return outcome;
    }
    return SaveOutcome::saved;
}

} // namespace

QCoro::Task<> GroupMemoryViewerState::_download() {
    // Only one download runs at a time, and only while the section and its tree exist.
    if (m_isDownloading || !m_section || !m_section->_treeForViewer())
        co_return;
    QPointer<GroupMemoryViewerState> self(this);
    QPointer<AppTree> tree = m_section->_treeForViewer();
    QmlUiServices *ui = tree->ui();
    const QString folder = tree->services()->picturesFolder();
    m_isDownloading = true;
    emit changed();

    const bool video = isVideo();
    // The URL is parsed in StrictMode, and an invalid or relative URL fails before any request is
    // made.
    const QUrl address(m_memory.mediaUrl, QUrl::StrictMode);
    const QString id = QString::number(memoryId());
    QString temporaryPath;
    SaveOutcome outcome = SaveOutcome::saved;
    bool progressOpen = false;

    if (!address.isValid() || address.isRelative()) {
        appLog(QStringLiteral("Could not save the memory: Invalid memory URL"));
        outcome = SaveOutcome::downloadFailed;
    } else {
        QNetworkRequest request(address);
        // Redirects are followed unless they go from HTTPS to HTTP.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network->get(request);
        std::unique_ptr<QFile> temporary;
        bool writeFailed = false;
        if (video) {
            // Videos stream into a temporary file named after the memory id, so a large body is
            // not held in memory.
            temporaryPath = QDir::tempPath() + QStringLiteral("/zelvora-memory-") + id + u'.' +
                            GroupMemoryRules::videoExtensionFromUri(address);
            temporary = std::make_unique<QFile>(temporaryPath);
            // A temporary file that cannot be opened is only recorded here. The download still
            // runs, and the failure is reported once the body has finished.
            if (!temporary->open(QIODevice::WriteOnly | QIODevice::Truncate))
                writeFailed = true;
            QFile *sink = temporary.get();
            // The body goes to the file as it arrives, and the dialog shows how far it is.
            connect(reply, &QNetworkReply::readyRead, this, [reply, sink, &writeFailed] {
                const QByteArray chunk = reply->readAll();
                if (!writeFailed && sink->isOpen() && sink->write(chunk) != chunk.size())
                    writeFailed = true;
            });
            // The dialog opens indeterminate because no fraction is given.
            ui->openProgress({QStringLiteral("Saving Video"), m_dateText, std::nullopt, QString()});
            progressOpen = true;
            QPointer<QmlUiServices> dialog(ui);
            const QString title = m_dateText;
            connect(reply, &QNetworkReply::downloadProgress, this,
                    [dialog, title](qint64 received, qint64 total) {
                        if (!dialog)
                            return;
                        std::optional<double> fraction;
                        // A fraction appears only when the total size is known. For example, 512
                        // of 2048 bytes gives 0.25 and the label "25 %".
                        if (total > 0)
                            fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
                        dialog->updateProgress(
                            {QStringLiteral("Saving Video"), title, fraction,
                             fraction ? QStringLiteral("%1 %").arg(int(*fraction * 100)) : QString()});
                    });
        }
        co_await qCoro(reply).waitForFinished();
        // If the viewer went away during the download, only the reply and the temporary file are
        // cleaned up.
        if (!self) {
            reply->deleteLater();
            if (!temporaryPath.isEmpty())
                QFile::remove(temporaryPath);
            co_return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Any network error or a status outside 200–299 fails the save. A missing status reads as
        // 0 and fails too.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            appLog(QStringLiteral("Could not save the memory: status %1, %2")
                       .arg(status)
                       .arg(reply->errorString()));
            outcome = SaveOutcome::downloadFailed;
        } else if (video) {
            // Bytes that arrived after the last readyRead are still in the reply and are written
            // here.
            const QByteArray rest = reply->readAll();
            if (!writeFailed && temporary->write(rest) != rest.size())
                writeFailed = true;
            if (writeFailed || !temporary->flush()) {
                appLog(QStringLiteral("Could not save the memory: ") + temporary->errorString());
                outcome = SaveOutcome::downloadFailed;
            } else {
                // The temporary file is closed before being copied under a free name into the
                // Pictures folder.
                temporary->close();
                outcome = checkFolder(folder).value_or(SaveOutcome::saved);
                if (outcome == SaveOutcome::saved) {
                    const QString target =
                        GroupMemoryRules::freeFileName(folder, QStringLiteral("zelvora-memory-") + id,
                                                       GroupMemoryRules::videoExtensionFromUri(address));
                    outcome = copyNew(temporaryPath, target);
                }
            }
        } else {
            const QByteArray bytes = reply->readAll();
            QBuffer buffer;
            buffer.setData(bytes);
            // Pictures are held in memory and checked with QImageReader first. Bytes it cannot
            // read are reported as unsupported and not saved.
            if (!QImageReader(&buffer).canRead()) {
                outcome = SaveOutcome::unsupported;
            } else {
                outcome = checkFolder(folder).value_or(SaveOutcome::saved);
                if (outcome == SaveOutcome::saved) {
                    QFile out(
                        GroupMemoryRules::freeFileName(folder, QStringLiteral("zelvora-memory-") + id,
                                                       GroupMemoryRules::imageExtensionFromUri(address)));
                    // NewOnly again, so an existing file fails the open instead of being
                    // overwritten. A failed write or flush removes the partial file.
                    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                        out.write(bytes) != bytes.size() || !out.flush()) {
                        outcome = galleryError(out);
                        out.remove();
                    }
                }
            }
        }
        reply->deleteLater();
    }

    // The temporary file is removed on every path past the request, whether or not the save
    // worked.
    if (!temporaryPath.isEmpty() && QFile::exists(temporaryPath))
        QFile::remove(temporaryPath);
    // The progress dialog is closed only when it was opened and the tree still exists.
    if (progressOpen && tree)
        co_await ui->closeProgress();
    if (!self || !tree)
        co_return;
    m_isDownloading = false;
    emit changed();
    // The user sees either the saved alert or the failure text for the outcome.
    if (outcome == SaveOutcome::saved)
        co_await ui->showMessage(QStringLiteral("Saved"), QStringLiteral("Memory saved to your photos."));
    else
        co_await ui->showMessage(QStringLiteral("Could not save"), saveFailureText(outcome));
}

} // namespace zelvora
