#pragma once
// Starts a downloaded installer, but only after its code signature names the expected publisher.

#include <QString>

namespace zelvora {

/// Verifies and starts an installer; tests replace it.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    /// Checks that `file` carries a valid code signature of `publisher`, then starts it as a new
    /// process with no arguments, without waiting. Throws when either step fails; a file that
    /// fails the check is never started.
    virtual void launch(const QString &file, const QString &publisher) = 0;
};

/// The operating system's facility: Authenticode on Windows. Elsewhere no signature can be
/// verified, so every launch fails.
class SystemInstallerLauncher : public InstallerLauncher {
public:
    void launch(const QString &file, const QString &publisher) override;
    /// The subject name of the file's verified signer; throws when the signature is missing or invalid.
    static QString verifiedPublisher(const QString &file);
};

} // namespace zelvora
