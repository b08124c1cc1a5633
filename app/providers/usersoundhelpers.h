#pragma once
// Small rules over a person's voice-cue sounds shared by the sound sheets: the name shown, the
// upload limit, the name proposed for a new file and the duration text.

#include "records.h"

#include <QList>
#include <QString>

namespace zelvora {

class UserSoundHelpers {
public:
    static constexpr int kMaxSounds = 20;
    static constexpr int kMaxNameLength = 40;

    /// The trimmed name, or "Untitled Sound".
    static QString displayName(const UserSound &sound);
    /// Fewer than 20 sounds that are not deleted.
    static bool canUpload(const QList<UserSound> &sounds);
    /// A file name without its extension, "_" and "-" runs as one blank, at most 40 characters;
    /// "Custom Sound" when nothing is left.
    static QString defaultNameFromFileName(const QString &fileName);
    /// "7s" under a minute, else "1:23".
    static QString formatDuration(Duration duration);
};

} // namespace zelvora
