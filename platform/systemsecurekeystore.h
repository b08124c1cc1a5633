#pragma once

#include "filesecurekeystore.h"
#include "securekeystore.h"

#include <functional>
#include <memory>

namespace zelvora::platform {

// The user's secure key store: the system keyring when its service answers, otherwise (no
// session bus, no Secret Service or wallet on it, or a keyring that fails) a private file in
// the app's data folder, announced once with a warning naming the file. The choice is made
// on first use without waiting on a keyring that is not there, and kept for the process.
class SystemSecureKeyStore : public SecureKeyStore {
public:
    // keyringAvailable answers whether a keyring service is reachable; by default it asks the
    // session bus (Linux) and assumes the system keyring elsewhere.
    SystemSecureKeyStore(QString serviceName, QString fallbackFilePath,
                         std::function<bool()> keyringAvailable = {});
    ~SystemSecureKeyStore() override;

    // Whether a keyring service is on this machine's session bus, found out at once.
    static bool systemKeyringAvailable();

    // True once the file has taken over.
    bool usesFile() const { return m_useFile.value_or(false); }
    QString fallbackFilePath() const { return m_file->filePath(); }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    bool useFile();
    void switchToFile(const QString &reason);

    std::unique_ptr<SecureKeyStore> m_keyring;
    std::unique_ptr<FileSecureKeyStore> m_file;
    std::function<bool()> m_keyringAvailable;
    std::optional<bool> m_useFile;
};

} // namespace zelvora::platform
