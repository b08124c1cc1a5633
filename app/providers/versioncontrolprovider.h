#pragma once
// The version gate at the end of start-up, and the self-update it may start: the Windows
// installer, or on Linux the signed Debian package.

#include "client.h"
#include "core/installerlauncher.h"
#include "core/packageinstaller.h"
#include "core/progressdialog.h"
#include "core/uiservices.h"
#include "packageinfo.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zelvora {

/// Result of the version gate.
enum class VersionCheckStatus { allowed, updateRequired, failed };

/// "VersionCheckStatus." followed by the constant's name.
QString toString(VersionCheckStatus status);

/// "512 B", "1.5 KB", "15 MB": divided by 1024 at most three times, one decimal below 10 once divided.
QString formatBytes(qint64 bytes);

/// The state of the update download shown in the progress dialog.
struct WindowsUpdateProgress {
    QString title;
    QString message;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes; ///< none when the server announced no positive size

    /// "<received> of <total>" when the total is known and not zero, else "<received> downloaded".
    QString progressLabel() const;
    /// received ÷ total when the total is known and not zero; none (indeterminate) otherwise.
    std::optional<double> fraction() const;
    ProgressDialogState dialogState() const { return {title, message, fraction(), progressLabel()}; }
};

/// How this build updates itself.
enum class UpdateKind {
    windowsInstaller, ///< the installer, checked by its code signature's publisher, then started
    linuxPackage,     ///< the .deb, checked by its detached OpenPGP signature, then installed
};

/// The update kind of the platform this was built for.
constexpr UpdateKind kNativeUpdateKind =
#ifdef Q_OS_WIN
    UpdateKind::windowsInstaller;
#else
    UpdateKind::linuxPackage;
#endif

/// Where the update comes from and who must have signed it.
struct UpdateSettings {
    QUrl webOrigin;             ///< the web site serving the downloads and the download page
    QString installerPublisher; ///< the name the Windows installer's signature must carry
    QString publisherKeyring;   ///< the OpenPGP keyring the Linux package's signature is checked against
};

/// The app version gate and self-update (it has nothing to do with version control systems).
/// Asks the server whether this version may still be used. When not, the update runs: an
/// explanation, the installer (Windows) or package and its signature (Linux) downloaded with a
/// progress dialog into a fresh temporary folder, the signature checked, the installer started
/// or the package handed to the system's installer, and the process ended; any failure on that
/// road opens the web download page instead and ends the process as well. Nothing whose
/// signature failed is ever started or handed over.
class VersionControlProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
public:
    /// The platform facilities the update flow uses; each defaults to the real one.
    struct Platform {
        std::function<platform::PackageInfo()> packageInfo; ///< default: PackageInfo::current
        std::shared_ptr<InstallerLauncher> launcher;        ///< default: SystemInstallerLauncher
        std::function<void(int exitCode)> exitProcess;      ///< default: QCoreApplication::exit
        std::optional<UpdateKind> updateKind;               ///< default: kNativeUpdateKind
        std::shared_ptr<PackageInstaller> packageInstaller; ///< default: SystemPackageInstaller
    };

    VersionControlProvider(Client *client, UiServices ui, ProgressDialog *progressDialog,
                           UpdateSettings settings, Platform platform = {}, QObject *parent = nullptr);

    /// Prints "(7) Checking app version..."; `allowed`, `failed` (printed), or `updateRequired`
    /// once the update flow has ended the process.
    QCoro::Task<VersionCheckStatus> checkVersionAllowed(Context context);

    /// <origin>/downloads/windows/zelvora-windows-latest.exe, or
    /// <origin>/downloads/linux/zelvora-linux-latest.deb
    QUrl installerUrl() const;
    /// the package's detached signature: the package's address + ".sig" (Linux only)
    QUrl signatureUrl() const;
    /// <origin>/download#windows, or <origin>/download#linux
    QUrl downloadPageUrl() const;

    static constexpr int kConnectionTimeoutMs = 30'000;

private:
    /// What differs between the Windows installer and the Linux package.
    struct Texts {
        QString downloadPath;      ///< path on the web site
        QString pageAnchor;        ///< the download page's fragment
        QString baseName;          ///< the downloaded file's name without extension
        QString extension;         ///< ".exe" or ".deb"
        QString required;          ///< the "Update Required" message
        QString preparing;         ///< progress message before the first byte
        QString downloading;       ///< progress message while bytes arrive
        QString opening;           ///< progress message under "Opening Installer"
        QString downloadFailedLog; ///< console prefix of a failed download
        QString downloadFailed;    ///< the "Update Download Failed" message
    };
    const Texts &texts() const;

    QCoro::Task<> _startUpdateFlow(Context context);
    /// Downloads into a new "zelvora_update_" folder of the temporary directory and returns the
    /// installer's (or package's) path; on Linux the signature lands beside it with ".sig"
    /// appended. Throws on any failure (the folder is removed then).
    QCoro::Task<QString> _downloadUpdate(std::function<void(const WindowsUpdateProgress &)> publish);
    QCoro::Task<> _launchWindowsInstaller(Context context, QString file);
    QCoro::Task<> _installLinuxPackage(Context context, QString file);
    QCoro::Task<> _closeProgressDialog();
    void _openDownloadPage();

    Client *m_client;
    UiServices m_ui;
    ProgressDialog *m_progressDialog;
    UpdateSettings m_settings;
    Platform m_platform;
};

} // namespace zelvora
