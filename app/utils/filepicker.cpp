/*
 * Bridges the awaitable pickFile to a QML dialog. pickFile emits pickRequested and suspends until
 * picked or cancelled stores an answer and emits answered, and m_pending allows one request at a
 * time.
 */
#include "filepicker.h"

#include "mediafilepicker.h"

#include <QFileInfo>
#include <QMetaMethod>

#include <QCoroSignal>

namespace zelvora {

QmlFilePicker::QmlFilePicker(QObject *parent)
    : QObject(parent) {}

QCoro::Task<std::optional<PickedFile>> QmlFilePicker::pickFile(QString title, QStringList extensions) {
    // A second request while one is open, or a request with no listening dialog, ends at once as
    // cancelled.
    if (m_pending || !isSignalConnected(QMetaMethod::fromSignal(&QmlFilePicker::pickRequested)))
        co_return std::nullopt;
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    const QStringList filters{QStringLiteral("Audio and video (") + patterns.join(u' ') + u')'};
    m_pending = true;
    m_answer.reset();
    // The picker may be destroyed while suspended, so the guard is checked before any member is
    // touched.
    const QPointer<QmlFilePicker> self(this);
    emit pickRequested(title, filters);
    co_await qCoro(this, &QmlFilePicker::answered);
    if (!self)
        co_return std::nullopt;
    m_pending = false;
    co_return m_answer;
}

QUrl QmlFilePicker::folder() const {
    return dialogStartFolder(QStandardPaths::MusicLocation);
}

void QmlFilePicker::picked(const QUrl &file) {
    if (!m_pending)
        return;
    // A non-local address yields an empty path and size -1.
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();
    const QFileInfo info(path);
    m_answer = PickedFile{path, info.fileName(), path.isEmpty() ? -1 : info.size()};
    emit answered();
}

void QmlFilePicker::cancelled() {
    if (!m_pending)
        return;
    m_answer.reset();
    emit answered();
}

} // namespace zelvora
