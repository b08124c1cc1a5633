/*
 * Supplies the shared parts of the media pickers: the folder a dialog starts in, name filters
 * built from fixed suffix lists, and the check that turns chosen addresses into readable local
 * paths. QmlMediaFilePicker exposes one request at a time to QML. pickFiles fills in the title,
 * filters, multiple flag and folder, emits requestChanged and suspends until answer emits answered
 * with the chosen addresses.
 */
#include "mediafilepicker.h"

#include <QFileInfo>

#include <QCoroSignal>

namespace zelvora {

QUrl dialogStartFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    // A missing or non-directory standard location falls back to the home folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return QUrl::fromLocalFile(folder);
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

const QStringList &MediaFilePicker::imageSuffixes() {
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
    const auto patterns = [](const QStringList &suffixes) {
        QStringList globs;
        // Each suffix appears in lower and upper case, so png gives "*.png *.PNG" for dialogs that
        // match case.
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
    // The mixed kind offers the combined filter first, then each kind alone.
    case MediaPickKind::imageOrVideo:
        return {QStringLiteral("Pictures and videos (%1 %2)")
                    .arg(patterns(imageSuffixes()), patterns(videoSuffixes())),
                pictures, videos};
    }
    // Reached only for a value outside the enum.
    return {};
}

QStringList MediaFilePicker::readableLocalFiles(const QList<QUrl> &urls) {
    QStringList paths;
    for (const QUrl &url : urls) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        const QFileInfo info(path);
        // The first address that isn't a readable local file throws, so no partial list is
        // returned; accepted paths are made absolute.
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            throw MediaPickerException(
                QStringLiteral("%1 is not a readable file").arg(url.toDisplayString(QUrl::PreferLocalFile)));
        paths << info.absoluteFilePath();
    }
    return paths;
}

QmlMediaFilePicker::QmlMediaFilePicker(QObject *parent)
    : QObject(parent) {}

QmlMediaFilePicker::~QmlMediaFilePicker() = default;

QCoro::Task<std::optional<QStringList>> QmlMediaFilePicker::pickFiles(MediaPickKind kind, bool multiple) {
    if (m_open)
        co_return std::nullopt; // one dialog at a time
    m_open = true;
    m_title = kind == MediaPickKind::image   ? QStringLiteral("Choose a picture")
              : kind == MediaPickKind::video ? QStringLiteral("Choose a video")
              : multiple                     ? QStringLiteral("Choose pictures or videos")
                                             : QStringLiteral("Choose a picture or a video");
    m_nameFilters = nameFilters(kind);
    m_multiple = multiple;
    m_folder = dialogStartFolder(kind == MediaPickKind::video ? QStandardPaths::MoviesLocation
                                                              : QStandardPaths::PicturesLocation);
    emit requestChanged();
    const QList<QUrl> files = co_await qCoro(this, &QmlMediaFilePicker::answered);
    // An empty answer is treated as a cancel.
    if (files.isEmpty())
        co_return std::nullopt;
    // readableLocalFiles can throw MediaPickerException here, which reaches the awaiting caller.
    co_return readableLocalFiles(files);
}

void QmlMediaFilePicker::answer(const QList<QUrl> &files) {
    if (!m_open)
        return;
    // Clearing m_open before emitting lets the listener start a new pick; an answer with no open
    // request is dropped.
    m_open = false;
    emit requestChanged();
    emit answered(files);
}

} // namespace zelvora
