#pragma once
// The Linux update's last two steps: checking a downloaded package's detached OpenPGP signature
// against the publisher's keyring, and handing a checked package to the system's installer.

#include <QCoroTask>
#include <QString>

namespace zelvora {

/// Takes a verified package; tests replace it.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    /// Hands `file` (a verified .deb) to an installer. True once one has taken it; false when
    /// no installer answered, so the person has to install the file by hand.
    virtual QCoro::Task<bool> install(QString file) = 0;
};

/// The desktop's installers, tried in turn: the package manager through polkit
/// (`pkexec apt-get install -y <file>`, waited for), then the desktop's handler for the file
/// (a software centre, through xdg-open).
class SystemPackageInstaller : public PackageInstaller {
public:
    QCoro::Task<bool> install(QString file) override;
};

/// Checks with `gpgv` that `signature` is a valid detached signature of `file` by a key of
/// `keyring` (the keyring alone is trusted; no other keys of the user's are consulted).
/// Completes when it is; throws with a sentence naming the reason otherwise: no keyring, no
/// gpgv, a signature that does not match the file, or a signer outside the keyring.
QCoro::Task<> verifyPackageSignature(QString file, QString signature, QString keyring);

} // namespace zelvora
