/*
 * Asks the host to rebuild the UI tree, at most once per provider.
 */
#include "providers/phoenixprovider.h"

#include "core/applog.h"

namespace zelvora {

void PhoenixProvider::rebirth(Context context, const QString &reason) {
    if (!isMounted(context) || m_rebirthRequested)
        return;
    // Set before emitting, so a handler that calls rebirth again returns early.
    m_rebirthRequested = true;
    appLog(QStringLiteral("Phoenix rebirth requested: ") + reason);
    emit rebirthNeeded(reason);
}

} // namespace zelvora
