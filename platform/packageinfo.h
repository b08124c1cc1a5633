#pragma once

#include <QString>

namespace zelvora::platform {

// What the installed package says about the app.
struct PackageInfo {
    QString appName;
    QString versionName; // e.g. "1.4.0", compared by the server's version gate

    // The running app's: the application object's name and version, or the build's
    // version when the application sets none.
    static PackageInfo current();
};

} // namespace zelvora::platform
