/*
 * Fills PackageInfo from the QCoreApplication name and version, falling back to the build-time
 * ZELVORA_VERSION when no version is set.
 */
#include "packageinfo.h"

#include <QCoreApplication>

namespace zelvora::platform {

PackageInfo PackageInfo::current() {
    PackageInfo info;
    info.appName = QCoreApplication::applicationName();
    info.versionName = QCoreApplication::applicationVersion();
    if (info.versionName.isEmpty()) {
        info.versionName = QStringLiteral(ZELVORA_VERSION);
    }
    return info;
}

} // namespace zelvora::platform
