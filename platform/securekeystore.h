#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace zelvora::platform {

// A secure key store operation failed (no keyring, access denied, backend error).
class SecureKeyStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Storage for secrets: one named secret per key, kept out of plain files.
class SecureKeyStore {
public:
    virtual ~SecureKeyStore() = default;
    // The stored value, or nullopt when the key has none. Throws SecureKeyStoreError.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores value under key, replacing any earlier one. Throws SecureKeyStoreError.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Forgets key; removing a key that has no value succeeds. Throws SecureKeyStoreError.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The system keyring through qtkeychain (Credential Manager, Keychain, Secret Service).
// Never falls back to plain-text storage: without a keyring every call throws.
class KeychainSecureKeyStore : public SecureKeyStore {
public:
    explicit KeychainSecureKeyStore(QString serviceName);

    QString serviceName() const { return m_serviceName; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_serviceName;
};

// In-memory secure key store for tests; setFailing(true) makes every call throw.
class MemorySecureKeyStore : public SecureKeyStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    void setFailing(bool failing) { m_failing = failing; }
    bool isFailing() const { return m_failing; }
    // Direct access for test set-up and checks; never throws.
    const QHash<QString, QString> &values() const { return m_values; }
    void setValue(const QString &key, const QString &value) { m_values.insert(key, value); }

private:
    void throwIfFailing(const char *operation) const;

    QHash<QString, QString> m_values;
    bool m_failing = false;
};

} // namespace zelvora::platform
