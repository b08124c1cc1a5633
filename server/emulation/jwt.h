#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace zelvora::server::emulation {

class SigningKey;

// JSON Web Tokens signed with RS256: the compact form "header.payload.signature".
namespace jwt {

// Signs `payload` with `key`; the header names the algorithm, the type and the key.
QByteArray encode(const QJsonObject &payload, const SigningKey &key);

struct Decoded {
    QJsonObject header;
    QJsonObject payload;
};

enum class Failure { Malformed, WrongKey, BadSignature };

// Checks the token's form, that it names RS256 and `key`, and its signature. The claims are left to
// the caller. Returns the failure otherwise.
std::optional<Decoded> decode(QByteArrayView token, const SigningKey &key, Failure *failure);

} // namespace jwt
} // namespace zelvora::server::emulation
