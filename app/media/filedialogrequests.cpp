/*
 * Turns a file dialog into an awaitable request. _ask stores the title, filters, multiple-choice
 * flag and start folder, emits requestChanged for the QML side to show the dialog, and suspends
 * until answer emits answered with the chosen addresses. Only one request is open at a time.
 * pickFiles and pickFile build the settings for media files and for audio-or-video files, and turn
 * an empty answer into nullopt.
 */
#include "media/filedialogrequests.h"

#include <QFileInfo>
#include <QPointer>

#include <QCoroSignal>

namespace zelvora {

FileDialogRequests::FileDialogRequests(QObject *parent)
    : QObject(parent) {}

FileDialogRequests::~FileDialogRequests() = default;

QCoro::Task<QList<QUrl>> FileDialogRequests::_ask(QString title, QStringList nameFilters, bool multiple,
                                                  QUrl folder) {
    // A second request while one is open returns an empty list at once, which callers turn into
    // nullopt.
    if (m_open)
        co_return {};
    m_open = true;
    m_title = std::move(title);
    m_nameFilters = std::move(nameFilters);
    m_multiple = multiple;
    m_folder = std::move(folder);
    emit requestChanged();
    co_return co_await qCoro(this, &FileDialogRequests::answered);
}

QCoro::Task<std::optional<QStringList>> FileDialogRequests::pickFiles(MediaPickKind kind, bool multiple) {
    const QString title = kind == MediaPickKind::image   ? QStringLiteral("Choose a picture")
                          : kind == MediaPickKind::video ? QStringLiteral("Choose a video")
                          : multiple                     ? QStringLiteral("Choose pictures or videos")
                                                         : QStringLiteral("Choose a picture or a video");
    // Video picks start in the movies folder, and picture or mixed picks in the pictures folder.
    const QUrl folder = dialogStartFolder(kind == MediaPickKind::video ? QStandardPaths::MoviesLocation
                                                                       : QStandardPaths::PicturesLocation);
    const QList<QUrl> files = co_await _ask(title, nameFilters(kind), multiple, folder);
    if (files.isEmpty())
        co_return std::nullopt;
    co_return readableLocalFiles(files);
}

QCoro::Task<std::optional<PickedFile>> FileDialogRequests::pickFile(QString title, QStringList extensions) {
    QStringList patterns;
    // Example: extensions {"mp3", "ogg"} give the filter "Audio and video (*.mp3 *.ogg)".
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    const QStringList filters{QStringLiteral("Audio and video (") + patterns.join(u' ') + u')'};
    const QList<QUrl> files =
        co_await _ask(std::move(title), filters, false, dialogStartFolder(QStandardPaths::MusicLocation));
    if (files.isEmpty())
        co_return std::nullopt;
    // Only the first address is used; a non-local one gives an empty path and size -1.
    const QString path = files.first().isLocalFile() ? files.first().toLocalFile() : QString();
    const QFileInfo info(path);
    co_return PickedFile{path, info.fileName(), path.isEmpty() ? -1 : info.size()};
}

void FileDialogRequests::answer(const QList<QUrl> &files) {
    // An answer with no open request is ignored.
    if (!m_open)
        return;
    // Cleared before answered is emitted, so code resumed by that signal can open a new request.
    m_open = false;
    emit requestChanged();
    emit answered(files);
}

} // namespace zelvora
