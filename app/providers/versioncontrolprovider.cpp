/*
 * Asks the server whether the running version is allowed and, when it is not, forces an update.
 * The user sees an alert and then a progress dialog while the file streams into a temporary
 * folder. The Windows installer is then launched, or the Linux package's detached signature is
 * verified before the package goes to a package installer, and the process ends. The constructor
 * fills each empty platform hook with a system default, and texts() picks one of two fixed text
 * sets by update kind. Because the provider may be deleted while an alert, a pause or the download
 * is awaited, each coroutine checks a QPointer or Context after its awaits before touching
 * members.
 */
#include "providers/versioncontrolprovider.h"

#include "core/applog.h"
#include "core/snackbarmanager.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <functional>

#include <stdexcept>

namespace zelvora {

namespace {

// installerUrl sets this as the path on the web origin; the signature comes from the same path
// plus ".sig".
const QString kWindowsInstallerPath = QStringLiteral("/downloads/windows/zelvora-windows-latest.exe");
const QString kLinuxPackagePath = QStringLiteral("/downloads/linux/zelvora-linux-latest.deb");

// Failures travel as std::runtime_error to catch blocks that log them through currentErrorText().
[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}

/// Deletes a QObject from the event loop, so that a signal being emitted by it can finish.
struct DeleteLater {
    // Used as the unique_ptr deleter below, so leaving scope schedules deletion instead of
    // deleting at once; a null pointer is ignored.
    void operator()(QObject *object) const {
        if (object)
            object->deleteLater();
    }
};

/// Streams a GET of `url` into `file` (open for writing), calling `onChunk(received, total)` after
/// every chunk written. Completes with the failure's text, or empty once the whole body is written.
/// The network client is its own and goes (aborting anything still open) before this returns.
QCoro::Task<QString> downloadInto(QUrl url, QFile *file,
                                  std::function<void(qint64 received, std::optional<qint64> total)> onChunk) {
    qint64 received = 0;
    std::optional<qint64> total;
    QString failure;
    bool statusChecked = false;

    // Locals are destroyed in reverse order, so the reply's deleteLater is queued before the
    // network client's.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
    QNetworkRequest request(url);
    // The transfer is aborted when no data moves for this many milliseconds, which ends the await
    // below with a network error.
    request.setTransferTimeout(VersionControlProvider::kConnectionTimeoutMs);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
    QNetworkReply *r = reply.get();

    // Records the reason and queues the abort. readChunk returns early once failure is set, so
    // later chunks are neither written nor counted.
    auto stop = [r, &failure](const QString &why) {
        failure = why;
        // Not from inside the reply's own signal: the abort finishes it on the next turn.
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // Runs once, on the first call where the status attribute is valid. Any status but 200, such
    // as 404, stops the download. A missing or non-positive Content-Length leaves total empty, so
    // the progress shows no fraction.
    auto checkStatus = [&] {
        if (statusChecked)
            return;
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        statusChecked = true;
        if (status.toInt() != 200) {
            stop(QStringLiteral("Unexpected update status code: %1").arg(status.toInt()));
            return;
        }
        const qint64 length = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0)
            total = length;
    };
    auto readChunk = [&] {
        if (!failure.isEmpty())
            return;
        checkStatus();
        // Data that arrives before the status is known stays in the reply's buffer and is read on
        // a later call.
        if (!failure.isEmpty() || !statusChecked)
            return;
        const QByteArray chunk = r->readAll();
        if (chunk.isEmpty())
            return;
        // A short write counts as a failure, so the partial file never holds a gap.
        if (file->write(chunk) != chunk.size()) {
            stop(QStringLiteral("Could not write the installer: ") + file->errorString());
            return;
        }
        received += chunk.size();
        onChunk(received, total);
    };
    // The handler captures locals by reference, so it is disconnected before they leave scope; the
    // last read after finished is made directly below.
    const auto connection = QObject::connect(r, &QNetworkReply::readyRead, r, readChunk);
    // A reply that has already finished would never emit the signal again, so the await would not
    // resume.
    if (!r->isFinished())
        co_await qCoro(r, &QNetworkReply::finished);
    QObject::disconnect(connection);

    readChunk(); // whatever arrived with the end, and the status of a response without a body
    // A network error is used only when nothing set failure before, so an abort from stop reports
    // the stop's reason, not the abort's error text.
    if (failure.isEmpty() && r->error() != QNetworkReply::NoError)
        failure = r->errorString();
    co_return failure;
}

} // namespace

QString toString(VersionCheckStatus status) {
    switch (status) {
    case VersionCheckStatus::allowed:
        return QStringLiteral("VersionCheckStatus.allowed");
    case VersionCheckStatus::updateRequired:
        return QStringLiteral("VersionCheckStatus.updateRequired");
    case VersionCheckStatus::failed:
        return QStringLiteral("VersionCheckStatus.failed");
    }
    // Reached only for a value outside the enumerators, and gives an empty string.
    return {};
}

// Divides by 1024 up to GB. 500 gives "500 B", 1536 gives "1.5 KB", 15360 gives "15 KB", and five
// terabytes stay at "5120 GB"; zero and negatives give "0 B".
QString formatBytes(qint64 bytes) {
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    if (bytes < 1)
        return QStringLiteral("0 B");
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // One decimal only below 10 and only above bytes, so byte counts are always whole.
    const QString number =
        (value < 10 && unit > 0) ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString WindowsUpdateProgress::progressLabel() const {
    // A total of zero counts as unknown, as in fraction(), which avoids dividing by zero.
    if (totalBytes && *totalBytes != 0)
        return formatBytes(receivedBytes) + QStringLiteral(" of ") + formatBytes(*totalBytes);
    return formatBytes(receivedBytes) + QStringLiteral(" downloaded");
}

std::optional<double> WindowsUpdateProgress::fraction() const {
    if (!totalBytes || *totalBytes == 0)
        return std::nullopt;
    return double(receivedBytes) / double(*totalBytes);
}

VersionControlProvider::VersionControlProvider(Client *client, UiServices ui, ProgressDialog *progressDialog,
                                               UpdateSettings settings, Platform platform, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_ui(ui)
    , m_progressDialog(progressDialog)
    , m_settings(std::move(settings))
    , m_platform(std::move(platform)) {
    // Only empty hooks are filled, so a hook supplied by the caller is kept.
    if (!m_platform.packageInfo)
        m_platform.packageInfo = &platform::PackageInfo::current;
    if (!m_platform.launcher)
        m_platform.launcher = std::make_shared<SystemInstallerLauncher>();
    if (!m_platform.exitProcess)
        m_platform.exitProcess = [](int code) { QCoreApplication::exit(code); };
    if (!m_platform.updateKind)
        m_platform.updateKind = kNativeUpdateKind;
    if (!m_platform.packageInstaller)
        m_platform.packageInstaller = std::make_shared<SystemPackageInstaller>();
}

const VersionControlProvider::Texts &VersionControlProvider::texts() const {
    // Built once on first use. The values are positional, so their order has to follow the fields
    // of Texts.
    static const Texts windows{
        kWindowsInstallerPath,
        QStringLiteral("windows"),
        QStringLiteral("zelvora-windows-latest"),
        QStringLiteral(".exe"),
        QStringLiteral("Zelvora needs to download the latest Windows installer before you can continue."),
        QStringLiteral("Preparing the latest Zelvora installer..."),
        QStringLiteral("Downloading the latest Zelvora installer..."),
        QStringLiteral("Launching the updated Zelvora installer..."),
        QStringLiteral("(7) Windows update download failed: "),
        QStringLiteral(
            "Zelvora could not download the installer automatically. The download page will open instead."),
    };
    static const Texts linux{
        kLinuxPackagePath,
        QStringLiteral("linux"),
        QStringLiteral("zelvora-linux-latest"),
        QStringLiteral(".deb"),
        QStringLiteral("Zelvora needs to download the latest Linux package before you can continue."),
        QStringLiteral("Preparing the latest Zelvora package..."),
        QStringLiteral("Downloading the latest Zelvora package..."),
        QStringLiteral("Handing the updated Zelvora package to the system installer..."),
        QStringLiteral("(7) Linux update download failed: "),
        QStringLiteral(
            "Zelvora could not download the update package automatically. The download page will open "
            "instead."),
    };
    // Every update kind other than linuxPackage gets the Windows texts.
    return m_platform.updateKind == UpdateKind::linuxPackage ? linux : windows;
}

QUrl VersionControlProvider::installerUrl() const {
    // The origin's path is replaced and any query and fragment cleared, so an origin given with a
    // path or query still yields the fixed download address.
    QUrl url = m_settings.webOrigin;
    url.setPath(texts().downloadPath);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl VersionControlProvider::signatureUrl() const {
    QUrl url = installerUrl();
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

QUrl VersionControlProvider::downloadPageUrl() const {
    QUrl url = m_settings.webOrigin;
    url.setPath(QStringLiteral("/download"));
    url.setQuery(QString());
    url.setFragment(texts().pageAnchor);
    return url;
}

QCoro::Task<VersionCheckStatus> VersionControlProvider::checkVersionAllowed(Context context) {
    appLog(QStringLiteral("(7) Checking app version..."));
    // self tracks this provider, apart from the caller's context that the alerts use.
    const Context self(this);
    try {
        // An empty version name throws, so the check is logged as failed instead of being sent.
        const QString versionName = m_platform.packageInfo().versionName.trimmed();
        if (versionName.isEmpty())
            fail(QStringLiteral("The app's version name is not available"));
        const bool allowed = co_await m_client->versionControl.checkVersionAllowed(versionName);
        if (allowed)
            co_return VersionCheckStatus::allowed;
        // The whole update flow runs before updateRequired is returned. If the provider is gone
        // the flow is skipped, and an exception thrown from it turns the result into failed.
        if (isMounted(self))
            co_await _startUpdateFlow(context);
        co_return VersionCheckStatus::updateRequired;
    } catch (...) {
        appLog(QStringLiteral("(7) Version check failed: ") + currentErrorText());
        co_return VersionCheckStatus::failed;
    }
}

QCoro::Task<> VersionControlProvider::_startUpdateFlow(Context context) {
    QPointer<VersionControlProvider> self(this);
    // Copied before any await. text refers to a static set, so both stay usable whatever happens
    // to the provider.
    const auto exitProcess = m_platform.exitProcess;
    const Texts &text = texts();
    co_await SnackBarManager::showMessage(m_ui.dialogs, context, true, text.required,
                                          QStringLiteral("Update Required"));
    if (!self)
        co_return;

    WindowsUpdateProgress progress{QStringLiteral("Downloading Update"), text.preparing, 0, std::nullopt};
    if (m_progressDialog)
        m_progressDialog->openProgress(progress.dialogState());
    // progress lives in this frame and is shared with _downloadUpdate through publish, which is
    // awaited here, so the reference stays valid; the dialog is reached only through self.
    auto publish = [self, &progress](const WindowsUpdateProgress &next) {
        progress = next;
        if (self && self->m_progressDialog)
            self->m_progressDialog->updateProgress(progress.dialogState());
    };

    QString installer;
    // The exception is kept and handled after the try, because co_await may not appear inside a
    // catch handler.
    std::exception_ptr failure;
    try {
        installer = co_await _downloadUpdate(publish);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure) {
        WindowsUpdateProgress opening = progress;
        opening.title = QStringLiteral("Opening Installer");
        opening.message = text.opening;
        publish(opening);
        // Holds the "Opening Installer" state on screen for 300 ms before the dialog closes.
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        if (!self)
            co_return;
        co_await _closeProgressDialog();
        if (!self)
            co_return;
        if (m_platform.updateKind == UpdateKind::linuxPackage)
            co_await _installLinuxPackage(context, installer);
        else
            co_await _launchWindowsInstaller(context, installer);
        // Reached whatever the install step did, including after it fell back to the download
        // page.
        exitProcess(0);
        co_return;
    }

    try {
        // Rethrown only so that currentErrorText() can read it inside a handler.
        std::rethrow_exception(failure);
    } catch (...) {
        appLog(text.downloadFailedLog + currentErrorText());
    }
    co_await _closeProgressDialog();
    if (!self)
        co_return;
    co_await SnackBarManager::showMessage(m_ui.dialogs, context, true, text.downloadFailed,
                                          QStringLiteral("Update Download Failed"));
    if (!self)
        co_return;
    _openDownloadPage();
    exitProcess(0);
}

QCoro::Task<> VersionControlProvider::_closeProgressDialog() {
    if (m_progressDialog)
        co_await m_progressDialog->closeProgress();
}

void VersionControlProvider::_openDownloadPage() {
    const QUrl page = downloadPageUrl();
    if (!m_ui.opener || !m_ui.opener->openUrl(page))
        appLog(QStringLiteral("(7) Could not open the download page: ") + page.toString());
}

QCoro::Task<QString>
VersionControlProvider::_downloadUpdate(std::function<void(const WindowsUpdateProgress &)> publish) {
    const Texts &text = texts();
    // autoRemove stays on until the end, so any fail() below deletes the folder and everything
    // written into it.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zelvora_update_XXXXXX"));
    if (!folder.isValid())
        fail(QStringLiteral("Could not create a temporary folder: ") + folder.errorString());
    const QString base = folder.path() + QLatin1Char('/') + text.baseName;
    // The body goes to a ".partial" name and is renamed only after the empty check, so a file
    // under the final name has passed that check.
    const QString partialPath = base + QStringLiteral(".partial");
    const QString installerPath = base + text.extension;

    QFile partial(partialPath);
    if (!partial.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Could not write the installer: ") + partial.errorString());
    const QString downloading = text.downloading;
    // Both captures are by reference; they stay valid because downloadInto is awaited within this
    // call.
    auto onChunk = [&publish, &downloading](qint64 received, std::optional<qint64> total) {
        publish({QStringLiteral("Downloading Update"), downloading, received, total});
    };
    const QString failure = co_await downloadInto(installerUrl(), &partial, onChunk);
    // Flushed and closed before the size is read from disk.
    partial.flush();
    partial.close();
    if (!failure.isEmpty())
        fail(failure);
    if (!QFileInfo::exists(partialPath) || QFileInfo(partialPath).size() == 0)
        fail(QStringLiteral("Downloaded installer file was empty."));
    if (!QFile::rename(partialPath, installerPath))
        fail(QStringLiteral("Could not rename the downloaded installer"));

    if (m_platform.updateKind == UpdateKind::linuxPackage) {
        // The detached signature goes beside the package; it is small, so the bar stays as it is.
        const QString signaturePath = installerPath + QStringLiteral(".sig");
        // Written under a ".partial" name and then renamed to installerPath plus ".sig", which is
        // where _installLinuxPackage looks for it.
        QFile signature(signaturePath + QStringLiteral(".partial"));
        if (!signature.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Could not write the signature: ") + signature.errorString());
        auto ignore = [](qint64, std::optional<qint64>) {};
        const QString signatureFailure = co_await downloadInto(signatureUrl(), &signature, ignore);
        signature.flush();
        signature.close();
        if (!signatureFailure.isEmpty())
            fail(signatureFailure);
        if (QFileInfo(signature.fileName()).size() == 0)
            fail(QStringLiteral("Downloaded signature file was empty."));
        if (!signature.rename(signaturePath))
            fail(QStringLiteral("Could not rename the downloaded signature"));
    }
    folder.setAutoRemove(false); // the installer stays in the temporary directory
    co_return QDir::toNativeSeparators(installerPath);
}

QCoro::Task<> VersionControlProvider::_launchWindowsInstaller(Context context, QString file) {
    QString failure;
    // The launch is synchronous. A return means it is done and the method ends; a throw leads to
    // the fallback alert and the download page.
    try {
        m_platform.launcher->launch(file, m_settings.installerPublisher);
        co_return;
    } catch (...) {
        failure = currentErrorText();
    }
    // Taken after the launch attempt, since nothing before it awaits.
    const Context self(this);
    appLog(QStringLiteral("(7) Windows installer launch failed: ") + failure);
    co_await SnackBarManager::showMessage(
        m_ui.dialogs, context, true,
        QStringLiteral("Zelvora downloaded the installer but could not open it "
                       "automatically. The download page will open instead."),
        QStringLiteral("Update Launch Failed"));
    if (isMounted(self))
        _openDownloadPage();
}

QCoro::Task<> VersionControlProvider::_installLinuxPackage(Context context, QString file) {
    const Context self(this);
    QString refusal;
    try {
        // The signature is expected beside the package, where _downloadUpdate saves it.
        co_await verifyPackageSignature(file, file + QStringLiteral(".sig"), m_settings.publisherKeyring);
    } catch (...) {
        refusal = currentErrorText();
    }
    if (!isMounted(self))
        co_return;
    if (!refusal.isEmpty()) {
        appLog(QStringLiteral("(7) Linux package verification failed: ") + refusal);
        // Removing the parent folder takes the signature along with the package.
        QDir(QFileInfo(file).path()).removeRecursively(); // a refused package is not left lying around
        co_await SnackBarManager::showMessage(
            m_ui.dialogs, context, true,
            QStringLiteral("The downloaded update was not installed because its signature could not be "
                           "verified: %1. The download page will open instead.")
                .arg(refusal),
            QStringLiteral("Update Verification Failed"));
        if (isMounted(self))
            _openDownloadPage();
        co_return;
    }

    bool handedOver = false;
    try {
        // A false answer and a throw both lead to the fallback message, which names the file's
        // path; the folder is kept, so that path stays valid.
        handedOver = co_await m_platform.packageInstaller->install(file);
    } catch (...) {
        appLog(QStringLiteral("(7) Linux package installer failed: ") + currentErrorText());
    }
    if (handedOver || !isMounted(self))
        co_return;
    appLog(QStringLiteral("(7) No package installer took ") + file);
    co_await SnackBarManager::showMessage(
        m_ui.dialogs, context, true,
        QStringLiteral("Zelvora downloaded and verified the update but could not open a package installer. "
                       "The package is at %1. The download page will open instead.")
            .arg(file),
        QStringLiteral("Install the Update"));
    if (isMounted(self))
        _openDownloadPage();
}

} // namespace zelvora
