/*
 * Holds one RSA key, kept as a PEM file that is created on first use. loadOrCreate either reads an
 * existing key or generates a 2048-bit one and writes it with owner-only permissions. SigningKey
 * owns the EVP_PKEY and frees it on destruction. sign and verify use SHA-256 through OpenSSL's EVP
 * digest interface, while publicKeyPem and the key id expose the public half.
 */
#include "emulation/signingkey.h"

#include "emulation/crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace zelvora::server::emulation {

namespace {
constexpr unsigned kRsaBits = 2048;

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

struct MdContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Copies a memory BIO's contents into a QByteArray; the BIO keeps its own buffer.
QByteArray bioContents(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}
} // namespace

// Takes ownership of `key`, which the destructor frees. The id is the first 10 bytes of the
// SHA-256 of the DER public key, written as 20 lower-case hex digits. It depends only on the
// public key, so a key loaded again from the same file keeps its id.
SigningKey::SigningKey(EVP_PKEY *key)
    : m_key(key) {
    Bio bio(BIO_new(BIO_s_mem()));
    i2d_PUBKEY_bio(bio.get(), m_key);
    m_keyId = crypto::sha256(bioContents(bio.get())).left(10).toHex();
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(m_key);
}

std::unique_ptr<SigningKey> SigningKey::generate() {
    // Failure throws, and loadOrCreate lets that exception pass through to its caller.
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(kRsaBits));
    if (!key)
        throw std::runtime_error("RSA key generation failed");
    return std::unique_ptr<SigningKey>(new SigningKey(key));
}

// `error` must not be null, because every failure path writes to it. An existing file must hold an
// RSA private key; any other key type is refused, not replaced.
std::unique_ptr<SigningKey> SigningKey::loadOrCreate(const QString &pemPath, QString *error) {
    QFile file(pemPath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the signing key %1: %2").arg(pemPath, file.errorString());
            return nullptr;
        }
        const QByteArray pem = file.readAll();
        Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
        // EVP_PKEY_free accepts null, so this one call covers both a parse failure and a wrong key
        // type.
        if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
            EVP_PKEY_free(key);
            *error = QStringLiteral("the signing key %1 is not an RSA private key in PEM form").arg(pemPath);
            return nullptr;
        }
        return std::unique_ptr<SigningKey>(new SigningKey(key));
    }

    std::unique_ptr<SigningKey> created = generate();
    Bio bio(BIO_new(BIO_s_mem()));
    // The key is written with no cipher or passphrase, so the read above needs no passphrase
    // either.
    PEM_write_bio_PrivateKey(bio.get(), created->m_key, nullptr, nullptr, 0, nullptr, nullptr);
    const QByteArray pem = bioContents(bio.get());

    const QString folder = QFileInfo(pemPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the key folder %1").arg(folder);
        return nullptr;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Created with owner-only permissions before the key is written into it.
    QFile out(pemPath);
    // NewOnly fails if a file has appeared at the path since the exists() check, so an existing
    // key is never overwritten. The owner-only mode applies from the moment the file is created.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(pem) != pem.size() || !out.flush()) {
        *error = QStringLiteral("cannot write the signing key %1: %2").arg(pemPath, out.errorString());
        // Only a file this call opened is removed; when open itself failed, whatever is at the
        // path is left in place.
        if (out.isOpen())
            out.remove();
        return nullptr;
    }
    return created;
}

// The first EVP_DigestSign call, with a null buffer, reports the largest signature size. The
// second writes the signature, and the resize keeps its actual length, 256 bytes for a 2048-bit
// key. Errors throw rather than return an empty signature.
QByteArray SigningKey::sign(QByteArrayView data) const {
    MdContext context(EVP_MD_CTX_new());
    size_t size = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(data.data()),
                       size_t(data.size())) != 1)
        throw std::runtime_error("signing failed");
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size())) != 1)
        throw std::runtime_error("signing failed");
    signature.resize(qsizetype(size));
    return signature;
}

// Any failure, including a malformed or wrong-length signature, gives false; only a result of 1
// counts as valid.
bool SigningKey::verify(QByteArrayView data, QByteArrayView signature) const {
    MdContext context(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.data()),
                            size_t(data.size())) == 1;
}

// The PEM "PUBLIC KEY" form, carrying only the public half.
QByteArray SigningKey::publicKeyPem() const {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), m_key);
    return bioContents(bio.get());
}

} // namespace zelvora::server::emulation
