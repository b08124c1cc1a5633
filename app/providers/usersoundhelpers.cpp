/*
 * Stateless static helpers over UserSound values: the caller passes in the list or item, and
 * nothing here reads or writes stored state.
 */
#include "providers/usersoundhelpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace zelvora {

QString UserSoundHelpers::displayName(const UserSound &sound) {
    const QString name = sound.name.trimmed();
    return name.isEmpty() ? QStringLiteral("Untitled Sound") : name;
}

bool UserSoundHelpers::canUpload(const QList<UserSound> &sounds) {
    // Only sounds without deletedAt count. Nineteen live ones allow an upload and twenty do not,
    // however many deleted ones the list also holds.
    return std::count_if(sounds.cbegin(), sounds.cend(), [](const UserSound &s) { return !s.deletedAt; }) <
           kMaxSounds;
}

QString UserSoundHelpers::defaultNameFromFileName(const QString &fileName) {
    const QString fallback = QStringLiteral("Custom Sound");
    QString name = fileName.trimmed();
    if (name.isEmpty())
        return fallback;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that only starts with a dot, such as ".wav", whole.
    if (dot > 0)
        name.truncate(dot);
    static const QRegularExpression separators(QStringLiteral("[_-]+"));
    name = name.replace(separators, QStringLiteral(" ")).trimmed();
    if (name.isEmpty())
        return fallback;
    if (name.size() > kMaxNameLength)
        name = name.left(kMaxNameLength).trimmed();
    return name;
}

QString UserSoundHelpers::formatDuration(Duration duration) {
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const qint64 minutes = totalSeconds / 60;
    // 125 seconds gives 2 minutes and 5 seconds, padded to "2:05".
    const qint64 seconds = totalSeconds - 60 * minutes;
    if (minutes == 0)
        return QString::number(seconds) + QStringLiteral("s");
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

} // namespace zelvora
