#include "codec_p.h"

#include <cstring>

namespace zelvora {

namespace codec {

void fail(const QString &message) { throw DecodingException(message); }

void failType(std::string_view expected) {
    throw DecodingException(QStringLiteral("Expected ") + toQString(expected));
}

bool isRegisteredRecordName(std::string_view name) {
#define ZELVORA_NAME_MATCH(Name)                                                                         \
    if (name == #Name)                                                                                   \
        return true;
    ZELVORA_ALL_RECORDS(ZELVORA_NAME_MATCH)
#undef ZELVORA_NAME_MATCH
    return false;
}

bool isKnownClassName(std::string_view name) {
    if (isRegisteredRecordName(name))
        return true;
    for (std::string_view known : {"GroupMemoryMediaType", "RealtimeEventType", "null", "int", "double", "String",
                                   "bool", "DateTime", "ByteData", "Duration", "UuidValue", "Uri", "BigInt"}) {
        if (name == known)
            return true;
    }
    return false;
}

void checkValue(Value &v) {
    simdjson::ondemand::json_type type;
    if (v.type().get(type))
        fail(QStringLiteral("Invalid JSON"));
    bool ok = true;
    switch (type) {
    case simdjson::ondemand::json_type::array: {
        simdjson::ondemand::array arr;
        ok = !v.get_array().get(arr);
        for (auto element : arr) {
            Value ev;
            if (element.get(ev))
                fail(QStringLiteral("Invalid JSON"));
            checkValue(ev);
        }
        break;
    }
    case simdjson::ondemand::json_type::object: {
        simdjson::ondemand::object obj;
        ok = !v.get_object().get(obj);
        for (auto member : obj) {
            simdjson::ondemand::field field;
            std::string_view key;
            if (std::move(member).get(field) || field.unescaped_key().get(key))
                fail(QStringLiteral("Invalid JSON"));
            checkValue(field.value());
        }
        break;
    }
    case simdjson::ondemand::json_type::number: {
        simdjson::ondemand::number n;
        ok = !v.get_number().get(n);
        break;
    }
    case simdjson::ondemand::json_type::string: {
        std::string_view text;
        ok = !v.get_string().get(text);
        break;
    }
    case simdjson::ondemand::json_type::boolean: {
        bool b;
        ok = !v.get_bool().get(b);
        break;
    }
    case simdjson::ondemand::json_type::null: {
        bool isNull = false;
        ok = !v.is_null().get(isNull) && isNull;
        break;
    }
    }
    if (!ok)
        fail(QStringLiteral("Invalid JSON"));
}

simdjson::ondemand::parser &threadParser() {
    thread_local simdjson::ondemand::parser parser;
    return parser;
}

Document::Document(QByteArrayView json) : m_padded(size_t(json.size()) + 2) {
    char *out = m_padded.data();
    if (!out)
        fail(QStringLiteral("JSON text too large"));
    out[0] = '[';
    if (!json.isEmpty())
        std::memcpy(out + 1, json.data(), size_t(json.size()));
    out[json.size() + 1] = ']';
    if (threadParser().iterate(m_padded).get(m_doc) || m_doc.get_array().get(m_wrapper)
        || m_wrapper.begin().get(m_it) || m_wrapper.end().get(m_end))
        fail(QStringLiteral("Invalid JSON"));
}

Value Document::root() {
    Value v;
    if (!(m_it != m_end) || (*m_it).get(v))
        fail(QStringLiteral("Invalid JSON"));
    return v;
}

void Document::finish() {
    ++m_it;
    const char *trailing = nullptr;
    if (m_it != m_end || !m_doc.current_location().get(trailing))
        fail(QStringLiteral("Invalid JSON: unexpected content after the value"));
}

} // namespace codec

#define ZELVORA_FIELD_EQ(fname, type) &&fname == other.fname

#define ZELVORA_DEFINE_RECORD(Name)                                                                      \
    namespace codec {                                                                                    \
    static const auto &info_##Name() {                                                                   \
        using Rec = Name;                                                                                \
        static const RecordInfo info{#Name, std::array{ZELVORA_FIELDS_##Name(ZELVORA_FIELD_ENTRY)}};     \
        return info;                                                                                     \
    }                                                                                                    \
    void WireCodec<Name>::decodeInto(Value &v, Name &out) { decodeFieldsInto(info_##Name(), v, true, out); } \
    Name WireCodec<Name>::decode(Value &v) {                                                             \
        Name r;                                                                                          \
        decodeInto(v, r);                                                                                \
        return r;                                                                                        \
    }                                                                                                    \
    void WireCodec<Name>::encode(JsonWriter &w, const Name &r) { encodeRecord(info_##Name(), w, r); }   \
    }                                                                                                    \
    QByteArray Name::toJson() const {                                                                    \
        JsonWriter w;                                                                                    \
        codec::WireCodec<Name>::encode(w, *this);                                                        \
        return w.take();                                                                                 \
    }                                                                                                    \
    Name Name::fromJson(QByteArrayView json) {                                                           \
        codec::Document doc(json);                                                                       \
        try {                                                                                            \
            return doc.read([](codec::Value &v) { return codec::WireCodec<Name>::decode(v); });          \
        } catch (const simdjson::simdjson_error &e) {                                                    \
            throw DecodingException(QString::fromUtf8(e.what()));                                        \
        }                                                                                                \
    }

#define ZELVORA_DEFINE_VALUE_RECORD(Name)                                                                \
    ZELVORA_DEFINE_RECORD(Name)                                                                          \
    bool Name::operator==(const Name &other) const { return true ZELVORA_FIELDS_##Name(ZELVORA_FIELD_EQ); } \
    QString Name::toString() const { return QString::fromUtf8(toJson()); }

ZELVORA_DEFINE_VALUE_RECORD(User)
ZELVORA_DEFINE_VALUE_RECORD(UserSound)
ZELVORA_DEFINE_VALUE_RECORD(AttendanceVoiceInterval)
ZELVORA_DEFINE_VALUE_RECORD(Attendance)
ZELVORA_DEFINE_VALUE_RECORD(HopSession)
ZELVORA_DEFINE_VALUE_RECORD(GroupUser)
ZELVORA_DEFINE_VALUE_RECORD(GroupMemory)
ZELVORA_DEFINE_VALUE_RECORD(Group)
ZELVORA_DEFINE_VALUE_RECORD(AuthSessionResult)
ZELVORA_DEFINE_VALUE_RECORD(DiscordGateStatus)
ZELVORA_DEFINE_VALUE_RECORD(DiscordLinkStart)
ZELVORA_DEFINE_VALUE_RECORD(RealtimeEvent)
ZELVORA_DEFINE_VALUE_RECORD(AuthSession)
ZELVORA_DEFINE_VALUE_RECORD(DiscordLinkState)
ZELVORA_DEFINE_VALUE_RECORD(DiscordPresenceEvent)
ZELVORA_DEFINE_VALUE_RECORD(DiscordPresenceState)
ZELVORA_DEFINE_VALUE_RECORD(DiscordVoiceStateEvent)
ZELVORA_DEFINE_VALUE_RECORD(NotificationRecord)
ZELVORA_DEFINE_VALUE_RECORD(NotificationFutureCallData)
ZELVORA_DEFINE_VALUE_RECORD(ExpirationCheckFutureCallData)
ZELVORA_DEFINE_VALUE_RECORD(EndHopFutureCallData)
ZELVORA_DEFINE_VALUE_RECORD(TemporaryMuteExpiryFutureCallData)
ZELVORA_DEFINE_RECORD(OperationNotAllowedException)

QString OperationNotAllowedException::toString() const {
    return QStringLiteral("OperationNotAllowedException(message: ") + message + u')';
}

std::string_view enumName(GroupMemoryMediaType value) {
    return codec::EnumNames<GroupMemoryMediaType>::names[size_t(value)];
}
std::string_view enumName(RealtimeEventType value) {
    return codec::EnumNames<RealtimeEventType>::names[size_t(value)];
}
QString toString(GroupMemoryMediaType value) {
    return QStringLiteral("GroupMemoryMediaType.") + codec::toQString(enumName(value));
}
QString toString(RealtimeEventType value) {
    return QStringLiteral("RealtimeEventType.") + codec::toQString(enumName(value));
}

} // namespace zelvora
