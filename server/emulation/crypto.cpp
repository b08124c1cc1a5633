/*
 * Builds the emulated services' secrets and checks on OpenSSL's generator and PBKDF2 and on Qt's
 * SHA-256. It covers random tokens and identifiers, strict base64url, token hashes, salted
 * password hashes with their verification, and CRC-32C. A generator or PBKDF2 failure throws
 * std::runtime_error instead of returning output. A stored password string carries its own
 * iteration count and salt, so verifyPassword needs nothing else.
 */
#include "emulation/crypto.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace zelvora::server::emulation::crypto {

namespace {
constexpr int kPasswordIterations = 120000;
constexpr int kPasswordSaltBytes = 16;
constexpr int kPasswordHashBytes = 32;

QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations) {
    const QByteArray secret = password.toUtf8();
    // The derived key is always 32 bytes, whatever the password length.
    QByteArray out(kPasswordHashBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}
} // namespace

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("the system random generator failed");
    return bytes;
}

QString randomToken(int bytes) {
    return QString::fromLatin1(base64UrlEncode(randomBytes(bytes)));
}

QString randomAlphanumeric(int length) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int size = sizeof(alphabet) - 1; // 62
    QString out;
    out.reserve(length);
    // Each round draws length bytes and keeps only the accepted ones, so a short round is topped
    // up by another. For length 28, about 27 bytes survive a round on average.
    while (out.size() < length) {
        for (unsigned char byte : randomBytes(length)) {
            // 248 = 4 * 62: values above it would skew the distribution.
            if (byte < 248 && out.size() < length)
                out.append(QLatin1Char(alphabet[byte % size]));
        }
    }
    return out;
}

QByteArray base64UrlEncode(QByteArrayView data) {
    return data.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool base64UrlDecode(QByteArrayView text, QByteArray *out) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok)
            return false;
    }
    // A group of 4 base64 characters can end with 2 or 3 characters but never 1, since one
    // character holds only 6 bits. Text of length 5 is refused here.
    if (text.size() % 4 == 1)
        return false;
    auto result = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *out = *result;
    return true;
}

QByteArray sha256(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString tokenHash(QStringView secret) {
    // The result is 64 lower-case hex characters.
    return QString::fromLatin1(sha256(secret.toUtf8()).toHex());
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // Different lengths return at once. Two empty views compare equal without calling
    // CRYPTO_memcmp.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

QString hashPassword(const QString &password) {
    const QByteArray salt = randomBytes(kPasswordSaltBytes);
    // The 16-byte salt is written as 22 characters and the 32-byte hash as 43.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kPasswordIterations)
        .arg(QString::fromLatin1(base64UrlEncode(salt)),
             QString::fromLatin1(base64UrlEncode(pbkdf2(password, salt, kPasswordIterations))));
}

bool verifyPassword(const QString &password, const QString &stored) {
    // Any malformed part, including an iteration count below 1, yields false rather than an
    // exception.
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    QByteArray salt, expected;
    if (!ok || iterations < 1 || !base64UrlDecode(parts[2].toLatin1(), &salt) ||
        !base64UrlDecode(parts[3].toLatin1(), &expected))
        return false;
    // The stored iteration count is used, so hashes made with another count still verify.
    return constantTimeEquals(pbkdf2(password, salt, iterations), expected);
}

quint32 crc32c(QByteArrayView data, quint32 crc) {
    // The table is built once on first use from the reflected Castagnoli polynomial, with one
    // entry per byte value.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting on entry and exit lets a caller continue a checksum by passing the previous result
    // as crc. The default 0 starts from all ones.
    crc = ~crc;
    for (char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

} // namespace zelvora::server::emulation::crypto
