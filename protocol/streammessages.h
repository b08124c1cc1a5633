#pragma once
// The messages of the method-stream protocol: decoding what the server sends, writing what
// this side sends. Every message is a compact JSON object {"type": tag, "data": {...}}.

#include "protocol.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace zelvora::streammessages {

enum class Tag { ping, pong, omsc, omsr, msm, msse, cmsc, brm };

/// A message this side cannot handle (answered with "brm").
struct BadMessage {
    QString reason;
};

/// One decoded incoming message; members its tag does not use stay empty.
struct Message {
    Tag tag{};
    QString cid, endpoint, method;
    std::optional<QString> parameter; ///< "p": a stream argument rather than the result stream
    QString res;                      ///< "omsr": one of the open results
    QString cr;                       ///< "cmsc": "done" or "error"
    QString req;                      ///< "brm": the text the peer could not handle
    ProtocolValue item;               ///< "msm": "o" decoded through the registry
    QString itemClassName;
    std::exception_ptr exception; ///< "msse": "ex" decoded through the registry

    /// cid:en:m, with ":p" for a stream argument.
    QString key() const;
};

/// Decodes one frame; throws BadMessage for anything that is not a well-formed message of a
/// known tag with a payload the registry accepts. The "data" of "omsc" is not read.
Message parse(const QByteArray &utf8);

QByteArray ping();
QByteArray pong();
/// "omsc"; `auth` is left out when there is none.
QByteArray openStream(const QString &endpoint, const QString &method, const QString &cid,
                      const QByteArray &argsJson, const std::optional<QString> &auth);
/// "cmsc" with `reason` "done" or "error".
QByteArray closeStream(const QString &cid, const QString &endpoint, const QString &method,
                       const std::optional<QString> &parameter, std::string_view reason);
/// "brm" carrying the raw text that could not be handled.
QByteArray badRequest(const QString &rawText);

} // namespace zelvora::streammessages
