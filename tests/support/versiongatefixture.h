#pragma once
// The version gate as the update tests drive it: a VersionControlProvider with the fake UI, a
// fixed app version, the process exit recorded instead of taken, and a recorder in place of the
// installer launcher (Windows) or the package installer (Linux).

#include "providers/versioncontrolprovider.h"
#include "providertestsupport.h"

#include <QDir>

#include <memory>
#include <type_traits>

namespace zelvora::test {

template <class Recorder> struct VersionGate {
    VersionGate(Client *client, UpdateSettings settings, const QString &version)
        : recorder(std::make_shared<Recorder>())
        , provider(client, ui.services(), &ui, std::move(settings), platformFor(version)) {}

    FakeUi ui;
    std::shared_ptr<Recorder> recorder;
    QList<int> exits;
    VersionControlProvider provider;
    QObject screen;

    /// The gate's result as text ("VersionCheckStatus.allowed"), or what the check threw.
    QString run() {
        const auto out = outcome(provider.checkVersionAllowed(&screen));
        return out.value ? toString(*out.value) : QStringLiteral("threw: ") + out.error;
    }

private:
    VersionControlProvider::Platform platformFor(const QString &version) {
        VersionControlProvider::Platform platform;
        platform.packageInfo = [version] {
            return platform::PackageInfo{QStringLiteral("Zelvora"), version};
        };
        platform.exitProcess = [this](int code) { exits << code; };
        if constexpr (std::is_base_of_v<PackageInstaller, Recorder>) {
            platform.updateKind = UpdateKind::linuxPackage;
            platform.packageInstaller = recorder;
        } else {
            platform.updateKind = UpdateKind::windowsInstaller;
            platform.launcher = recorder;
        }
        return platform;
    }
};

/// The update's temporary folders under `tempDir`.
inline QStringList updateFolders(const QString &tempDir) {
    return QDir(tempDir).entryList({QStringLiteral("zelvora_update_*")}, QDir::Dirs);
}

} // namespace zelvora::test
