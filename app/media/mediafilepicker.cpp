/*
 * Builds what a file dialog for pictures and videos needs and checks what comes back. It gives a
 * start folder with a home fallback, builds glob filters from the two fixed suffix lists, and
 * turns chosen URLs into absolute local paths. nameFilters reads the suffix lists, so editing a
 * list changes the offered filters too. readableLocalFiles stops at the first URL that is not a
 * readable local file by throwing MediaPickerException.
 */
#include "media/mediafilepicker.h"

#include <QFileInfo>

namespace zelvora {

QUrl dialogStartFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    // A location the platform has no folder for gives an empty string, and a named folder may not
    // exist yet; both cases fall back to the home folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return QUrl::fromLocalFile(folder);
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

const QStringList &MediaFilePicker::imageSuffixes() {
    // Built on the first call and kept for the program's life; callers get a reference to this one
    // list.
    static const QStringList suffixes{QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("heic"),
                                      QStringLiteral("bmp")};
    return suffixes;
}

const QStringList &MediaFilePicker::videoSuffixes() {
    static const QStringList suffixes{QStringLiteral("mp4"),  QStringLiteral("mov"), QStringLiteral("m4v"),
                                      QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("avi")};
    return suffixes;
}

QStringList MediaFilePicker::nameFilters(MediaPickKind kind) {
    // Each suffix yields a lower-case and an upper-case glob, so "png" becomes "*.png *.PNG"; the
    // globs are joined with spaces inside the parentheses.
    const auto patterns = [](const QStringList &suffixes) {
        QStringList globs;
        for (const QString &suffix : suffixes)
            globs << QStringLiteral("*.") + suffix << QStringLiteral("*.") + suffix.toUpper();
        return globs.join(u' ');
    };
    const QString pictures = QStringLiteral("Pictures (%1)").arg(patterns(imageSuffixes()));
    const QString videos = QStringLiteral("Videos (%1)").arg(patterns(videoSuffixes()));
    switch (kind) {
    case MediaPickKind::image:
        return {pictures};
    case MediaPickKind::video:
        return {videos};
    case MediaPickKind::imageOrVideo:
        // The combined filter comes first in the list, followed by the two single-kind filters.
        return {QStringLiteral("Pictures and videos (%1 %2)")
                    .arg(patterns(imageSuffixes()), patterns(videoSuffixes())),
                pictures, videos};
    }
    // Reached only for a value outside the enum's three cases; it gives no filters.
    return {};
}

QStringList MediaFilePicker::readableLocalFiles(const QList<QUrl> &urls) {
    QStringList paths;
    for (const QUrl &url : urls) {
        // A URL that is not a local file becomes an empty path, which the check below rejects
        // along with folders, missing files and unreadable files.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            throw MediaPickerException(
                QStringLiteral("%1 is not a readable file").arg(url.toDisplayString(QUrl::PreferLocalFile)));
        // Stored in absolute form, so later users of the path do not depend on the working
        // directory.
        paths << info.absoluteFilePath();
    }
    return paths;
}

} // namespace zelvora
