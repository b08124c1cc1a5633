/*
 * Starts a downloaded installer only after its Authenticode signature is verified on Windows and
 * the signer's display name matches the configured publisher. launch first rejects an empty
 * publisher, then calls verifiedPublisher, and starts the file detached only if no exception was
 * thrown. On other platforms verifiedPublisher always throws, so launch never starts anything
 * there. Every failure is a std::runtime_error carrying a sentence that can be shown to the
 * person.
 */
#include "core/installerlauncher.h"

#include <QDir>
#include <QProcess>

#include <stdexcept>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on
#pragma comment(lib, "wintrust")
#pragma comment(lib, "crypt32")
#endif

namespace zelvora {

namespace {
[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}
} // namespace

#ifdef Q_OS_WIN
QString SystemInstallerLauncher::verifiedPublisher(const QString &file) {
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is checked for every certificate in the chain, not only the signing one.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // VERIFY keeps the verification state open so the signer can be read from it below. The CLOSE
    // call afterwards releases that state.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    QString signer;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        // Signer 0 is the primary signer, and certificate 0 of its chain is the signing
        // certificate itself.
        CRYPT_PROVIDER_SGNR *providerSigner =
            provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT *certificate =
            providerSigner ? WTHelperGetProvCertFromChain(providerSigner, 0) : nullptr;
        if (certificate && certificate->pCert) {
            wchar_t name[512] = {};
            CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
            signer = QString::fromWCharArray(name);
        }
    }
    // CLOSE runs whether or not verification succeeded, so the state is released before either
    // fail() below throws.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The failure code is shown as eight zero-padded hexadecimal digits.
    if (status != ERROR_SUCCESS)
        fail(QStringLiteral("The installer's signature is not valid (0x%1)")
                 .arg(quint32(status), 8, 16, QLatin1Char('0')));
    if (signer.isEmpty())
        fail(QStringLiteral("The installer's signer could not be read"));
    return signer;
}
#else
QString SystemInstallerLauncher::verifiedPublisher(const QString &file) {
    Q_UNUSED(file);
    fail(QStringLiteral("Installer signatures cannot be verified on this platform"));
}
#endif

void SystemInstallerLauncher::launch(const QString &file, const QString &publisher) {
    if (publisher.trimmed().isEmpty())
        fail(QStringLiteral("No installer publisher is configured"));
    const QString signer = verifiedPublisher(file);
    // Case and surrounding blanks are ignored in the configured name, but not in the signer's
    // name. "Example Ltd" matches " example ltd ", while a signer named "Example Ltd." does not
    // match.
    if (signer.compare(publisher.trimmed(), Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("The installer is signed by \"%1\", not by \"%2\"")
                 .arg(signer, publisher.trimmed()));
    // The installer is started with native path separators and no arguments, and is not waited
    // for.
    if (!QProcess::startDetached(QDir::toNativeSeparators(file), {}))
        fail(QStringLiteral("The installer could not be started"));
}

} // namespace zelvora
