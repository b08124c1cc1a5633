/*
 * Encodes and decodes compact RS256 JSON Web Tokens with one SigningKey. decode first checks size
 * and shape, then decodes both JSON parts, then requires RS256 and the key's id, and only then
 * verifies the signature. failure is set to Malformed up front and narrowed only at the key and
 * signature steps.
 */
#include "emulation/jwt.h"

#include "emulation/crypto.h"
#include "emulation/signingkey.h"

#include <QJsonDocument>

namespace zelvora::server::emulation::jwt {

namespace {
constexpr qsizetype kMaxTokenBytes = 8192;

// Base64url-decodes one part and requires a JSON object; arrays or scalars count as malformed.
std::optional<QJsonObject> decodeObject(QByteArrayView part) {
    QByteArray json;
    if (!crypto::base64UrlDecode(part, &json))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

QByteArray encode(const QJsonObject &payload, const SigningKey &key) {
    // kid carries the key id, so decode can tell a foreign key apart from a bad signature.
    const QJsonObject header{{"alg", "RS256"}, {"kid", QString::fromLatin1(key.keyId())}, {"typ", "JWT"}};
    const QByteArray signingInput =
        crypto::base64UrlEncode(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
        crypto::base64UrlEncode(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return signingInput + '.' + crypto::base64UrlEncode(key.sign(signingInput));
}

std::optional<Decoded> decode(QByteArrayView token, const SigningKey &key, Failure *failure) {
    *failure = Failure::Malformed;
    // Tokens over 8192 bytes are rejected before any decoding.
    if (token.isEmpty() || token.size() > kMaxTokenBytes)
        return std::nullopt;
    const qsizetype firstDot = token.indexOf('.');
    const qsizetype secondDot = firstDot < 0 ? -1 : token.indexOf('.', firstDot + 1);
    // Requires exactly two dots with a non-empty header and payload. "a.b.c" passes, while ".b.c",
    // "a..c" and "a.b.c.d" fail. An empty signature part is not rejected at this step.
    if (firstDot <= 0 || secondDot <= firstDot + 1 || token.indexOf('.', secondDot + 1) >= 0)
        return std::nullopt;

    const auto header = decodeObject(token.first(firstDot));
    const auto payload = decodeObject(token.sliced(firstDot + 1, secondDot - firstDot - 1));
    QByteArray signature;
    if (!header || !payload || !crypto::base64UrlDecode(token.sliced(secondDot + 1), &signature))
        return std::nullopt;
    // Only RS256 is ever accepted, whatever the header asks for ("none", HS256 with the public key…).
    if (header->value(QLatin1String("alg")).toString() != QLatin1String("RS256"))
        return std::nullopt;
    if (header->value(QLatin1String("kid")).toString().toLatin1() != key.keyId()) {
        *failure = Failure::WrongKey;
        return std::nullopt;
    }
    // The signed bytes are the header and payload exactly as they appear in the token, not
    // re-encoded.
    if (!key.verify(token.first(secondDot), signature)) {
        *failure = Failure::BadSignature;
        return std::nullopt;
    }
    return Decoded{*header, *payload};
}

} // namespace zelvora::server::emulation::jwt
