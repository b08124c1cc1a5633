/*
 * Checks a package's detached signature with gpgv and hands a verified package to the system's
 * installers. verifyPackageSignature throws a runtime_error naming the first problem it finds:
 * missing inputs or tools, then whatever gpgv's status lines report. It completes only when gpgv
 * exits with 0 and reports VALIDSIG without BADSIG. install tries apt-get through pkexec in a
 * graphical session and otherwise opens the file with the desktop's handler.
 */
#include "core/packageinstaller.h"

#include <QCoroProcess>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <stdexcept>

namespace zelvora {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}

/// The "[GNUPG:] <KEYWORD>" status lines gpgv wrote.
QStringList statusKeywords(const QByteArray &status) {
    QStringList keywords;
    for (const QByteArray &line : status.split('\n')) {
        // A status line looks like "[GNUPG:] KEYWORD args…". The 9-character prefix is skipped and
        // the first word is kept, so a VALIDSIG line yields "VALIDSIG".
        if (line.startsWith("[GNUPG:] "))
            keywords << QString::fromLatin1(line.mid(9).split(' ').value(0));
    }
    return keywords;
}

} // namespace

QCoro::Task<> verifyPackageSignature(QString file, QString signature, QString keyring) {
    if (keyring.trimmed().isEmpty())
        fail(QStringLiteral("No publisher keyring is configured"));
    if (!QFileInfo(keyring).isFile())
        fail(QStringLiteral("The publisher keyring %1 is missing").arg(keyring));
    if (!QFileInfo(signature).isFile())
        fail(QStringLiteral("The package's signature is missing"));
    const QString gpgv = QStandardPaths::findExecutable(QStringLiteral("gpgv"));
    if (gpgv.isEmpty())
        fail(QStringLiteral("gpgv is not installed, so the package cannot be verified"));

    // An empty home of its own: only the publisher's keyring may vouch for the package.
    QTemporaryDir home;
    // The folder is removed when home goes out of scope, which is after gpgv has finished.
    if (!home.isValid())
        fail(QStringLiteral("Could not create a folder for gpgv: ") + home.errorString());
    QProcess process;
    process.setProgram(gpgv);
    // --status-fd 1 sends the machine-readable status lines to stdout, where they are parsed
    // below. "--" ends the options, so a file name starting with "-" is not read as an option.
    process.setArguments({QStringLiteral("--homedir"), home.path(), QStringLiteral("--status-fd"),
                          QStringLiteral("1"), QStringLiteral("--keyring"),
                          QFileInfo(keyring).absoluteFilePath(), QStringLiteral("--"), signature, file});
    // The QProcess lives in the coroutine frame, so it stays alive across the co_awaits below.
    auto running = qCoro(process);
    const bool started = co_await running.start();
    if (!started)
        fail(QStringLiteral("gpgv could not be started: ") + process.errorString());
    // gpgv gets at most 60 seconds; a hung gpgv is killed before the failure is thrown.
    const bool finished = co_await running.waitForFinished(60s);
    if (!finished) {
        process.kill();
        fail(QStringLiteral("gpgv did not finish checking the package"));
    }
    const QStringList status = statusKeywords(process.readAllStandardOutput());
    // The exit status, the exit code and the status keywords must all agree before the package
    // counts as verified.
    const bool good = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                      status.contains(QStringLiteral("VALIDSIG")) &&
                      !status.contains(QStringLiteral("BADSIG"));
    if (good)
        co_return;
    // BADSIG is checked first, because a modified file is the most specific reason to report.
    if (status.contains(QStringLiteral("BADSIG")))
        fail(QStringLiteral("The package does not match its signature: it was altered after signing"));
    if (status.contains(QStringLiteral("NO_PUBKEY")) || status.contains(QStringLiteral("ERRSIG")))
        fail(QStringLiteral("The package is not signed by the publisher's key"));
    // Any other failure appends gpgv's trimmed stderr, if gpgv wrote anything there.
    const QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    fail(QStringLiteral("The package's signature could not be verified") +
         (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
}

QCoro::Task<bool> SystemPackageInstaller::install(QString file) {
    // A graphical session is assumed when DISPLAY or WAYLAND_DISPLAY is set; without one, neither
    // installer is tried and the result is false.
    const bool desktop =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    const QString aptGet = QStandardPaths::findExecutable(QStringLiteral("apt-get"));
    if (desktop && !pkexec.isEmpty() && !aptGet.isEmpty()) {
        // polkit asks for the password; the install may take as long as the person needs.
        QProcess process;
        process.setProgram(pkexec);
        process.setArguments(
            {aptGet, QStringLiteral("install"), QStringLiteral("-y"), QFileInfo(file).absoluteFilePath()});
        auto running = qCoro(process);
        const bool started = co_await running.start();
        if (started) {
            // -1 means no timeout.
            co_await running.waitForFinished(std::chrono::milliseconds(-1));
            // A failed start or a non-zero exit from pkexec or apt-get falls through to the
            // desktop handler.
            if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
                co_return true;
        }
    }
    // A software centre registered for Debian packages installs it with its own confirmation.
    co_return desktop &&QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
}

} // namespace zelvora
