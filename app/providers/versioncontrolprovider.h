#pragma once
// The version gate at the end of start-up, and the Windows self-update it may start.

#include "client.h"
#include "installerlauncher.h"
#include "packageinfo.h"
#include "progressdialog.h"
#include "uiservices.h"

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

/// Asks the server whether this version may still be used. When not, the Windows update runs:
/// an explanation, the installer downloaded with a progress dialog into a fresh temporary
/// folder, its publisher checked, the installer started and the process ended; any failure on
/// that road opens the web download page instead and ends the process as well.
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
    };

    /// `webOrigin` is the web site serving the installer and the download page;
    /// `installerPublisher` the name the installer's signature must carry.
    VersionControlProvider(Client *client, UiServices ui, ProgressDialog *progressDialog, QUrl webOrigin,
                           QString installerPublisher, Platform platform = {}, QObject *parent = nullptr);

    /// Prints "(7) Checking app version..."; `allowed`, `failed` (printed), or `updateRequired`
    /// once the update flow has ended the process.
    QCoro::Task<VersionCheckStatus> checkVersionAllowed(Context context);

    /// <origin>/downloads/windows/zelvora-windows-latest.exe
    QUrl installerUrl() const;
    /// <origin>/download#windows
    QUrl downloadPageUrl() const;

    static constexpr int kConnectionTimeoutMs = 30'000;

private:
    QCoro::Task<> _startWindowsUpdateFlow(Context context);
    /// Downloads into a new "zelvora_update_" folder of the temporary directory and returns the
    /// installer's path; throws on any failure (the folder is removed then).
    QCoro::Task<QString>
    _downloadWindowsInstaller(std::function<void(const WindowsUpdateProgress &)> publish);
    QCoro::Task<> _launchWindowsInstaller(Context context, QString file);
    QCoro::Task<> _closeProgressDialog();
    void _openDownloadPage();

    Client *m_client;
    UiServices m_ui;
    ProgressDialog *m_progressDialog;
    QUrl m_webOrigin;
    QString m_installerPublisher;
    Platform m_platform;
};

} // namespace zelvora
