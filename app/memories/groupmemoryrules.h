#pragma once
// Which memories a group shows, who may delete one, and the texts and file names around them.

#include "records.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace zelvora {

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

} // namespace zelvora
