/*
 * Turns incoming method-stream frames into Message values and builds the frames this side sends.
 * parse reads the JSON with simdjson and maps the "type" text to a Tag through kTags. It then
 * reads only the "data" members that tag uses: stringMember for text fields and envelopeMember for
 * registry-encoded payloads. Every failure reaches the caller as BadMessage. Outgoing frames are
 * written with JsonWriter: beginMessage opens the outer object and its "data" object, the caller
 * adds members, and endMessage closes both and takes the bytes, so the two calls must always be
 * paired.
 */
#include "streammessages.h"

#include "codec_p.h"
#include "jsonwriter.h"

#include <simdjson.h>

namespace zelvora::streammessages {

namespace {

// Wire name of each Tag; parse matches the "type" text against this table, so a tag missing here
// is rejected as unknown.
constexpr std::pair<std::string_view, Tag> kTags[] = {
    {"ping", Tag::ping}, {"pong", Tag::pong}, {"omsc", Tag::omsc}, {"omsr", Tag::omsr},
    {"msm", Tag::msm},   {"msse", Tag::msse}, {"cmsc", Tag::cmsc}, {"brm", Tag::brm},
};

// The only "res" values an "omsr" frame may carry; any other value makes parse throw.
constexpr std::string_view kOpenResults[] = {"success", "endpointNotFound", "authenticationFailed",
                                             "authorizationDeclined", "invalidArguments"};

using codec::toQString;

// An absent member and a JSON null are treated alike: they throw when required and yield nullopt
// otherwise. A present value that is not a string always throws, even for an optional member.
std::optional<QString> stringMember(codec::Value obj, std::string_view key, bool required) {
    codec::Value value;
    if (!obj.findMember(key, value) || value.isNull()) {
        if (required)
            throw BadMessage{QStringLiteral("missing \"%1\"").arg(toQString(key))};
        return std::nullopt;
    }
    std::string_view text;
    if (!value.getString(text))
        throw BadMessage{QStringLiteral("\"%1\" is not a string").arg(toQString(key))};
    return toQString(text);
}

/// Decodes the envelope {"className": …, "data": …} under `key` through the registry.
ProtocolValue envelopeMember(codec::Value obj, std::string_view key, QString *className) {
    codec::Value value;
    if (!obj.findMember(key, value) || !value.isObject())
        throw BadMessage{QStringLiteral("missing envelope \"%1\"").arg(toQString(key))};
    // Codec failures (ZelvoraError) are rethrown as BadMessage, so callers of parse handle a
    // single exception type.
    try {
        ProtocolValue decoded = codec::decodeEnvelope(value);
        // When the registry has no class name for the decoded value, the name is set to an empty
        // string rather than left unchanged.
        if (className)
            *className = Protocol::instance().getClassNameForObject(decoded).value_or(QString());
        return decoded;
    } catch (const ZelvoraError &e) {
        throw BadMessage{e.toString()};
    }
}

// Leaves two objects open; endMessage must follow to close "data" and then the outer object.
void beginMessage(JsonWriter &w, std::string_view type) {
    w.beginObject();
    w.key("type");
    w.stringValue(type);
    w.key("data");
    w.beginObject();
}

QByteArray endMessage(JsonWriter &w) {
    w.endObject();
    w.endObject();
    return w.take();
}

// For tags without a payload, so no "data" member is written at all.
QByteArray bare(std::string_view type) {
    JsonWriter w;
    w.beginObject();
    w.key("type");
    w.stringValue(type);
    w.endObject();
    return w.take();
}

} // namespace

QString Message::key() const {
    // Example: cid "c1", endpoint "svc", method "watch" and parameter "p1" give "c1:svc:watch:p1";
    // without a parameter the key ends after the method.
    QString k = cid + u':' + endpoint + u':' + method;
    if (parameter)
        k += u':' + *parameter;
    return k;
}

Message parse(const QByteArray &utf8) {
    // Messages keep a parser of their own, apart from the one behind the registry's documents.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    // A nonzero error code from get means the bytes are not valid JSON.
    if (parser.parse(utf8.constData(), size_t(utf8.size())).get(root))
        throw BadMessage{QStringLiteral("not JSON")};
    const codec::Document doc(parser);
    const codec::Value obj = doc.root();
    if (!obj.isObject())
        throw BadMessage{QStringLiteral("not a JSON object")};
    const QString type = *stringMember(obj, "type", true);
    Message msg;
    bool known = false;
    // The loop does not stop at a match; the names in kTags are distinct, so at most one entry
    // sets the tag.
    for (const auto &[name, tag] : kTags) {
        if (type == toQString(name)) {
            msg.tag = tag;
            known = true;
        }
    }
    if (!known)
        throw BadMessage{QStringLiteral("unknown type \"%1\"").arg(type)};
    // parse reads nothing more for these tags, so their "data" member is not even required.
    if (msg.tag == Tag::ping || msg.tag == Tag::pong || msg.tag == Tag::omsc)
        return msg;

    codec::Value data;
    if (!obj.findMember("data", data) || !data.isObject())
        throw BadMessage{QStringLiteral("missing \"data\"")};
    // "brm" carries only "req"; cid, endpoint and method stay empty.
    if (msg.tag == Tag::brm) {
        msg.req = *stringMember(data, "req", true);
        return msg;
    }
    // Every remaining tag must name its stream by cid, "en" and "m", all required.
    msg.cid = *stringMember(data, "cid", true);
    msg.endpoint = *stringMember(data, "en", true);
    msg.method = *stringMember(data, "m", true);
    switch (msg.tag) {
    case Tag::omsr: {
        msg.res = *stringMember(data, "res", true);
        bool valid = false;
        for (auto res : kOpenResults)
            valid = valid || msg.res == toQString(res);
        if (!valid)
            throw BadMessage{QStringLiteral("unknown open result \"%1\"").arg(msg.res)};
        break;
    }
    case Tag::msm:
        msg.parameter = stringMember(data, "p", false);
        msg.item = envelopeMember(data, "o", &msg.itemClassName);
        break;
    case Tag::msse: {
        msg.parameter = stringMember(data, "p", false);
        const ProtocolValue ex = envelopeMember(data, "ex", nullptr);
        // Only an OperationNotAllowedException is accepted; any other value the registry decodes
        // is rejected.
        const auto *refusal = std::get_if<OperationNotAllowedException>(&ex);
        if (!refusal)
            throw BadMessage{QStringLiteral("\"ex\" is not an exception")};
        // Stored as an exception_ptr so the receiver can rethrow it as is.
        msg.exception = std::make_exception_ptr(*refusal);
        break;
    }
    case Tag::cmsc:
        msg.parameter = stringMember(data, "p", false);
        msg.cr = *stringMember(data, "cr", true);
        if (msg.cr != u"done" && msg.cr != u"error")
            throw BadMessage{QStringLiteral("unknown close reason \"%1\"").arg(msg.cr)};
        break;
    default:
        break;
    }
    return msg;
}

QByteArray ping() {
    return bare("ping");
}
QByteArray pong() {
    return bare("pong");
}

QByteArray openStream(const QString &endpoint, const QString &method, const QString &cid,
                      const QByteArray &argsJson, const std::optional<QString> &auth) {
    JsonWriter w;
    beginMessage(w, "omsc");
    w.key("en");
    w.stringValue(endpoint);
    w.key("m");
    w.stringValue(method);
    w.key("cid");
    w.stringValue(cid);
    w.key("args");
    // The arguments are sent as a JSON string that holds the JSON text, not as a nested object, so
    // argsJson is escaped rather than embedded.
    w.stringValue(std::string_view(argsJson.constData(), size_t(argsJson.size())));
    // "is" is always written as an empty array.
    w.key("is");
    w.beginArray();
    w.endArray();
    if (auth) {
        w.key("auth");
        w.stringValue(*auth);
    }
    return endMessage(w);
}

QByteArray closeStream(const QString &cid, const QString &endpoint, const QString &method,
                       const std::optional<QString> &parameter, std::string_view reason) {
    JsonWriter w;
    beginMessage(w, "cmsc");
    w.key("en");
    w.stringValue(endpoint);
    w.key("m");
    w.stringValue(method);
    w.key("cid");
    w.stringValue(cid);
    if (parameter) {
        w.key("p");
        w.stringValue(*parameter);
    }
    w.key("cr");
    // reason is written as given; nothing here limits it to "done" or "error".
    w.stringValue(reason);
    return endMessage(w);
}

QByteArray badRequest(const QString &rawText) {
    JsonWriter w;
    beginMessage(w, "brm");
    w.key("req");
    w.stringValue(rawText);
    return endMessage(w);
}

} // namespace zelvora::streammessages
