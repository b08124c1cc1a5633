#include "codec_p.h"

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

simdjson::ondemand::parser &threadParser() {
    thread_local simdjson::ondemand::parser parser;
    return parser;
}

Document::Document(QByteArrayView json) : m_padded(json.data(), size_t(json.size())) {
    if (threadParser().iterate(m_padded).get(m_doc))
        fail(QStringLiteral("Invalid JSON"));
}

Value Document::root() {
    Value v;
    if (m_doc.get_value().get(v))
        fail(QStringLiteral("Invalid JSON"));
    return v;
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
    Name WireCodec<Name>::decode(Value v) { return decodeFields(info_##Name(), v, true); }              \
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
            return codec::WireCodec<Name>::decode(doc.root());                                           \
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
