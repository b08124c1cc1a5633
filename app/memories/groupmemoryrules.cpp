/*
 * Rules about group memories that keep no state and work only from their arguments. They set the
 * display order, the uploader's name, the date text, who may delete, and the extension and free
 * file name used when saving media.
 */
#include "memories/groupmemoryrules.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace zelvora {

QList<GroupMemory> GroupMemoryRules::memories(const Group &group) {
    QList<GroupMemory> list = group.groupMemories.value_or(QList<GroupMemory>());
    // Newest first; stable_sort keeps the stored order among memories with the same date.
    std::stable_sort(list.begin(), list.end(), [](const GroupMemory &a, const GroupMemory &b) {
        return a.dateCreated > b.dateCreated;
    });
    return list;
}

QString GroupMemoryRules::uploaderName(const GroupMemory &memory) {
    // The member's group name comes first, then the account's full name; each must be non-empty,
    // otherwise the name is "Anonymous". The full name is not trimmed.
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
    // A missing current member id never matches, even when the memory's uploader id is missing
    // too.
    return currentGroupUserId && memory.uploadedById == currentGroupUserId;
}

QString GroupMemoryRules::videoExtensionFromUri(const QUrl &address) {
    const QString path = address.path();
    const qsizetype dot = path.lastIndexOf(u'.');
    // No dot, or a dot at the very end, gives mp4: both "clip" and "clip." do.
    if (dot < 0 || dot == path.size() - 1)
        return QStringLiteral("mp4");
    const QString extension = path.mid(dot + 1).toLower();
    // Extensions of 10 or more characters fall back to mp4, as does a dot in a folder name:
    // "/v1.2/clip" gives "2/clip", which holds a slash.
    if (extension.size() < 10 && !extension.contains(u'/'))
        return extension;
    return QStringLiteral("mp4");
}

QString GroupMemoryRules::imageExtensionFromUri(const QUrl &address) {
    const QString path = address.path();
    const qsizetype dot = path.lastIndexOf(u'.');
    // Same rules as for video, with jpg as the fallback; a trailing dot arrives here as an empty
    // extension.
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    if (extension.isEmpty() || extension.size() >= 10 || extension.contains(u'/'))
        return QStringLiteral("jpg");
    return extension;
}

QString GroupMemoryRules::dateText(Instant when, const QTimeZone &zone) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // The instant is read in the given zone, so a moment just before midnight UTC can fall on the
    // next day in a zone east of UTC.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    // The English locale keeps month abbreviations in English whatever the system language is.
    return QLocale(QLocale::English).toString(local, QStringLiteral("MMM d, yyyy"));
}

QString GroupMemoryRules::freeFileName(const QString &folder, const QString &stem, const QString &extension) {
    const QDir dir(folder);
    QString name = stem + u'.' + extension;
    // Counts from 2 until a name is free, trying "photo.jpg", then "photo (2).jpg", then "photo
    // (3).jpg".
    for (int n = 2; dir.exists(name); ++n)
        name = QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(extension);
    return dir.filePath(name);
}

} // namespace zelvora
