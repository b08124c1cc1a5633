/*
 * Registers the bundled font files from the resource path and counts the successes; a file that
 * fails logs a warning and the rest still load.
 */
#include "core/theme.h"

#include <QFontDatabase>

namespace zelvora {

int Theme::loadFonts() {
    int loaded = 0;
    for (const char *file : {"SpaceGrotesk_400Regular.ttf", "SpaceGrotesk_500Medium.ttf",
                             "SpaceGrotesk_700Bold.ttf", "monsieur-la-doulaise-latin-400-normal.woff"}) {
        const QString path = QStringLiteral(":/qt/qml/Zelvora/assets/fonts/") + QLatin1String(file);
        // addApplicationFont returns -1 on failure and a font id otherwise.
        if (QFontDatabase::addApplicationFont(path) >= 0)
            ++loaded;
        else
            qWarning("Could not load font %s", file);
    }
    return loaded;
}

} // namespace zelvora
