#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Small cryptographic helpers of the emulated services, over OpenSSL.
namespace zelvora::server::emulation::crypto {

// Bytes from the operating system's cryptographic generator.
QByteArray randomBytes(int count);
// A random token of `bytes` bytes, written as unpadded base64url.
QString randomToken(int bytes = 32);
// A random identifier of `length` letters and digits.
QString randomAlphanumeric(int length);

QByteArray base64UrlEncode(QByteArrayView data);
// Strict decoding of unpadded base64url; false on any character outside the alphabet.
bool base64UrlDecode(QByteArrayView text, QByteArray *out);

QByteArray sha256(QByteArrayView data);
// Hex SHA-256 of a secret, the form in which the services store tokens and link codes.
QString tokenHash(QStringView secret);

// Comparison whose duration does not depend on where the inputs differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// A salted PBKDF2-HMAC-SHA256 hash in the form "pbkdf2-sha256$<iterations>$<salt>$<hash>".
QString hashPassword(const QString &password);
bool verifyPassword(const QString &password, const QString &stored);

// CRC-32C (Castagnoli) of data, as Cloud Storage reports it.
quint32 crc32c(QByteArrayView data, quint32 crc = 0);

} // namespace zelvora::server::emulation::crypto
