/*
 * Implements the shared class-name registry: decoding JSON text into typed values, naming values
 * and writing them back as JSON. Envelopes are decoded by looking the "className" up first in a
 * table of record and enum decoders, then against "null", then in a table of primitive decoders,
 * and the chosen decoder reads "data". Writing goes the other way: wrapWithClassName asks
 * getClassNameForObject for a name, then embeds the JSON that serializeValue writes for the value.
 * The templated decode and encode functions are defined here and explicitly instantiated at the
 * end for every type the registry handles.
 */
#include "protocol.h"

#include "codec_p.h"

namespace zelvora {

using namespace codec;

// The function-local static is built on the first call and shared by every later caller.
const Protocol &Protocol::instance() {
    static const Protocol protocol;
    return protocol;
}

namespace {

// One instantiation per table entry lets the tables below hold plain function pointers that all
// return the variant.
template <class T> ProtocolValue decodeAs(Value v) {
    return ProtocolValue(WireCodec<T>::decode(v));
}

using Decoder = ProtocolValue (*)(Value);

struct NamedDecoder {
    std::string_view name;
    Decoder decode;
};

// The two enums are listed with the records, so they get the Record kind and need a "data" value
// just as records do.
constexpr NamedDecoder kRecordDecoders[] = {
#define ZELVORA_RECORD_DECODER(Name) {#Name, &decodeAs<Name>},
    ZELVORA_ALL_RECORDS(ZELVORA_RECORD_DECODER)
#undef ZELVORA_RECORD_DECODER
        {"GroupMemoryMediaType", &decodeAs<GroupMemoryMediaType>},
    {"RealtimeEventType", &decodeAs<RealtimeEventType>},
};

constexpr NamedDecoder kPrimitiveDecoders[] = {
    {"int", &decodeAs<qint64>},        {"double", &decodeAs<double>},    {"String", &decodeAs<QString>},
    {"bool", &decodeAs<bool>},         {"DateTime", &decodeAs<Instant>}, {"ByteData", &decodeAs<ByteData>},
    {"Duration", &decodeAs<Duration>}, {"UuidValue", &decodeAs<QUuid>},  {"Uri", &decodeAs<QUrl>},
    {"BigInt", &decodeAs<BigInt>},
};

struct FoundDecoder {
    enum Kind { None, Record, Null, Primitive } kind = None;
    Decoder decode = nullptr;
};

// Linear scans in a fixed order: a name found among the records wins over "null" and the
// primitives, and an unknown name returns kind None with no decoder.
FoundDecoder findDecoder(std::string_view name) {
    for (const auto &d : kRecordDecoders)
        if (d.name == name)
            return {FoundDecoder::Record, d.decode};
    if (name == "null")
        return {FoundDecoder::Null, nullptr};
    for (const auto &d : kPrimitiveDecoders)
        if (d.name == name)
            return {FoundDecoder::Primitive, d.decode};
    return {};
}

} // namespace

namespace codec {

// Worked cases: {"className":"int"} with no "data" gives null; {"className":5} throws "No
// deserialization found for type named 5"; an envelope without "className" reports the name as
// "null".
ProtocolValue decodeEnvelope(Value envelope) {
    if (!envelope.isObject())
        fail(QStringLiteral("Expected an envelope object"));
    std::string_view className;
    QString shownName = QStringLiteral("null");
    bool hasName = false;
    Value nameValue;
    // A "className" that is not a string is only used, as minified JSON, in the error message.
    if (envelope.findMember("className", nameValue)) {
        if (nameValue.getString(className))
            hasName = true;
        else
            shownName = QString::fromStdString(minifiedText(nameValue));
    }
    const FoundDecoder found = hasName ? findDecoder(className) : FoundDecoder{};
    if (found.kind == FoundDecoder::None) {
        throw FormatException(QStringLiteral("No deserialization found for type named ") +
                              (hasName ? toQString(className) : shownName));
    }
    // A "null" class returns null whatever "data" holds.
    if (found.kind == FoundDecoder::Null)
        return {};
    // A missing "data" reads as null: a primitive stays null, a record or enum needs a value.
    Value data;
    const bool missing = !envelope.findMember("data", data);
    // For a primitive, a missing or null "data" decodes as null instead of as the primitive type.
    if (found.kind == FoundDecoder::Primitive && (missing || data.isNull()))
        return std::monostate{};
    if (missing)
        fail(QStringLiteral("Missing envelope data"));
    return found.decode(data);
}

} // namespace codec

// `spare` tells the document how many bytes past the text it may read, and the per-thread parser
// is reused across calls.
template <class T> T Protocol::deserializeText(QByteArrayView json, qsizetype spare) const {
    Document doc(json, threadParser(), spare);
    return doc.read([](Value v) { return WireCodec<T>::decode(v); });
}

// Envelopes are parsed without the shared parser or spare capacity.
ProtocolValue Protocol::deserializeByClassName(QByteArrayView envelopeJson) const {
    Document doc(envelopeJson);
    return doc.read(decodeEnvelope);
}

namespace {

// The indices follow the first 13 alternatives of ProtocolValue in declaration order, so
// reordering the variant changes these names.
QString primitiveName(const ProtocolValue &value) {
    switch (value.index()) {
    case 0:
        return QStringLiteral("null");
    case 1:
        return QStringLiteral("int");
    case 2:
        return QStringLiteral("double");
    case 3:
        return QStringLiteral("String");
    case 4:
        return QStringLiteral("bool");
    case 5:
        return QStringLiteral("DateTime");
    case 6:
        return QStringLiteral("ByteData");
    case 7:
        return QStringLiteral("Duration");
    case 8:
        return QStringLiteral("UuidValue");
    case 9:
        return QStringLiteral("Uri");
    case 10:
        return QStringLiteral("BigInt");
    case 11:
        return QStringLiteral("GroupMemoryMediaType");
    case 12:
        return QStringLiteral("RealtimeEventType");
    default:
        return {};
    }
}

} // namespace

std::optional<QString> Protocol::getClassNameFromObjectJson(QByteArrayView json) const {
    return topLevelString(json, "__className__");
}

// Raw JSON objects (index 13) are checked first, then the primitives and enums at indices 0 to 12,
// and only record alternatives reach the visit. Example: "__className__":"zelvora.Foo" gives
// "Foo", since 8 is the length of "zelvora.".
std::optional<QString> Protocol::getClassNameForObject(const ProtocolValue &value) const {
    if (const auto *raw = std::get_if<JsonObjectText>(&value)) {
        auto name = getClassNameFromObjectJson(raw->json);
        if (name && name->startsWith(QLatin1String("zelvora.")))
            name->remove(0, 8);
        return name;
    }
    if (value.index() <= 12)
        return primitiveName(value);
    return std::visit(
        [](const auto &v) -> std::optional<QString> {
            return getClassNameForType<std::decay_t<decltype(v)>>();
        },
        value);
}

// Null is written as a JSON null and raw objects are copied verbatim, and every other alternative
// goes through its wire codec.
QByteArray Protocol::serializeValue(const ProtocolValue &value) {
    JsonWriter w;
    std::visit(
        [&w](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                w.nullValue();
            else if constexpr (std::is_same_v<T, JsonObjectText>)
                w.rawValue(std::string_view(v.json.constData(), size_t(v.json.size())));
            else
                WireCodec<T>::encode(w, v);
        },
        value);
    return w.take();
}

// Throws when no name is found, which can happen only for a raw object without a string
// "__className__"; the message then names JsonObjectText.
QByteArray Protocol::wrapWithClassName(const ProtocolValue &value) const {
    const auto name = getClassNameForObject(value);
    if (!name) {
        throw FormatException(QStringLiteral("Could not find class name for %1 in serialization.")
                                  .arg(value.index() == 13 ? QStringLiteral("JsonObjectText")
                                                           : QStringLiteral("ProtocolValue")));
    }
    JsonWriter w;
    w.beginObject();
    w.key("className");
    w.stringValue(*name);
    w.key("data");
    w.rawValue(std::string_view(serializeValue(value)));
    w.endObject();
    return w.take();
}

template <class T> QByteArray Protocol::serialize(const T &value) {
    JsonWriter w;
    WireCodec<T>::encode(w, value);
    return w.take();
}

// Converted to UTF-8 because the registry compares its record names as byte strings.
bool Protocol::isRecordClassName(QStringView name) {
    const QByteArray utf8 = name.toUtf8();
    return isRegisteredRecordName(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// Every type the registry decodes and writes.
#define ZELVORA_INSTANTIATE(T)                                                                               \
    template T Protocol::deserializeText<T>(QByteArrayView, qsizetype) const;                                \
    template QByteArray Protocol::serialize<T>(const T &);
// Each record is instantiated in four shapes: plain, optional, list and optional list.
#define ZELVORA_INSTANTIATE_RECORD(Name)                                                                     \
    ZELVORA_INSTANTIATE(Name)                                                                                \
    ZELVORA_INSTANTIATE(std::optional<Name>)                                                                 \
    ZELVORA_INSTANTIATE(QList<Name>)                                                                         \
    ZELVORA_INSTANTIATE(std::optional<QList<Name>>)
ZELVORA_ALL_RECORDS(ZELVORA_INSTANTIATE_RECORD)
ZELVORA_INSTANTIATE(qint64)
ZELVORA_INSTANTIATE(double)
ZELVORA_INSTANTIATE(bool)
ZELVORA_INSTANTIATE(QString)
ZELVORA_INSTANTIATE(Instant)
ZELVORA_INSTANTIATE(QList<QString>)
ZELVORA_INSTANTIATE(QList<Instant>)
ZELVORA_INSTANTIATE(Duration)
ZELVORA_INSTANTIATE(ByteData)
ZELVORA_INSTANTIATE(BigInt)
ZELVORA_INSTANTIATE(QUuid)
ZELVORA_INSTANTIATE(QUrl)
ZELVORA_INSTANTIATE(GroupMemoryMediaType)
ZELVORA_INSTANTIATE(RealtimeEventType)
ZELVORA_INSTANTIATE(IntList)
ZELVORA_INSTANTIATE(StringMap)
ZELVORA_INSTANTIATE(OptStringMap)
ZELVORA_INSTANTIATE(OptInt)
ZELVORA_INSTANTIATE(OptString)

} // namespace zelvora
