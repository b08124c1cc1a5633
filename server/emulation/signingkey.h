#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace zelvora::server::emulation {

// The RSA key pair with which the emulated identity service signs its tokens (RS256).
class SigningKey {
public:
    // Reads the private key from `pemPath`, or generates one there (file mode 0600) when the file
    // does not exist yet. A file that exists but does not hold a usable key is an error, never
    // silently replaced. Returns null and sets `error` on failure.
    static std::unique_ptr<SigningKey> loadOrCreate(const QString &pemPath, QString *error);
    // A fresh key that lives only in memory.
    static std::unique_ptr<SigningKey> generate();

    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // Identifies the key in token headers ("kid"): derived from the public key.
    QByteArray keyId() const { return m_keyId; }
    // RSASSA-PKCS1-v1_5 with SHA-256 over `data`.
    QByteArray sign(QByteArrayView data) const;
    bool verify(QByteArrayView data, QByteArrayView signature) const;
    QByteArray publicKeyPem() const;

private:
    explicit SigningKey(EVP_PKEY *key);

    EVP_PKEY *m_key;
    QByteArray m_keyId;
};

} // namespace zelvora::server::emulation
