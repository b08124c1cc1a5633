/*
 * Turns JSON text into wire records and back. A Document parses text with simdjson, retries once
 * with very long integers rewritten as doubles, and reports failures by throwing
 * DecodingException. The record macros give each record a RecordInfo, built from its field list on
 * first use, and decode and encode through it. toJson writes through a JsonWriter and fromJson
 * reads through a Document. A Document keeps pointers into its parser's buffers, so its values
 * last only until that parser parses again.
 */
#include "codec_p.h"

#include <cctype>
#include <optional>
#include <string>

namespace zelvora {

namespace codec {

// Throws instead of returning, so code after a call runs only on paths that skipped it.
void fail(const QString &message) {
    throw DecodingException(message);
}

void failType(std::string_view expected) {
    throw DecodingException(QStringLiteral("Expected ") + toQString(expected));
}

void failInvalidDate(std::string_view text) {
    fail(QStringLiteral("Invalid date format ") + toQString(text));
}

// Expands into one exact, case-sensitive comparison per entry of ZELVORA_ALL_RECORDS: "User"
// matches, "user" does not.
bool isRegisteredRecordName(std::string_view name) {
#define ZELVORA_NAME_MATCH(Name)                                                                             \
    if (name == #Name)                                                                                       \
        return true;
    ZELVORA_ALL_RECORDS(ZELVORA_NAME_MATCH)
#undef ZELVORA_NAME_MATCH
    return false;
}

// Accepts record names plus the listed enum and value type names; e.g. "DateTime" is known and
// "Instant" is not.
bool isKnownClassName(std::string_view name) {
    if (isRegisteredRecordName(name))
        return true;
    for (std::string_view known :
         {"GroupMemoryMediaType", "RealtimeEventType", "null", "int", "double", "String", "bool", "DateTime",
          "ByteData", "Duration", "UuidValue", "Uri", "BigInt"}) {
        if (name == known)
            return true;
    }
    return false;
}

// Kept for the thread's lifetime so its buffers are reused. A simdjson parser must not serve two
// threads at once, and each parse overwrites what the previous Document pointed into.
simdjson::dom::parser &threadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

namespace {

/// The text with ".0" after every integer literal of 20 or more digits (outside strings), or
/// nothing when it has none. Such integers don't fit 64 bits; the DOM parser refuses them,
/// while JSON allows them and a peer may write a large double that way.
std::optional<std::string> withLongIntegersAsDoubles(QByteArrayView json) {
    // out is filled only once a rewrite happens; copied counts the input bytes already moved into
    // it.
    std::string out;
    bool changed = false;
    bool inString = false;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            // Skipping the escaped character keeps \" from ending the string, so digits inside
            // strings are never rewritten.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // A minus sign is skipped like any other non-digit, so only the digits are counted and the
        // sign stays where it is.
        if (c < '0' || c > '9')
            continue;
        qsizetype end = i;
        while (end < json.size() && json[end] >= '0' && json[end] <= '9')
            ++end;
        const bool fraction = end < json.size() && (json[end] == '.' || json[end] == 'e' || json[end] == 'E');
        // E.g. the 21-digit 123456789012345678901 becomes 123456789012345678901.0, while a
        // 19-digit integer stays as it is. The input up to the end of the digits is flushed first.
        if (end - i >= 20 && !fraction) {
            out.append(json.data() + copied, size_t(end - copied));
            out.append(".0");
            copied = end;
            changed = true;
        }
        // Skip the rest of the number (fraction and exponent digits are no integer literals).
        while (end < json.size() && (std::isalnum(static_cast<unsigned char>(json[end])) ||
                                     json[end] == '.' || json[end] == '+' || json[end] == '-'))
            ++end;
        // The loop's ++i then lands just past the number.
        i = end - 1;
    }
    // Unchanged text returns nothing, so the caller keeps the first error rather than parsing the
    // same text again.
    if (!changed)
        return std::nullopt;
    out.append(json.data() + copied, size_t(json.size() - copied));
    return out;
}

void failFor(simdjson::error_code error) {
    // Because fail throws, the second call is reached only for every other simdjson error.
    if (error == simdjson::CAPACITY || error == simdjson::MEMALLOC)
        fail(QStringLiteral("JSON text too large"));
    fail(QStringLiteral("Invalid JSON"));
}

} // namespace

// Reads one string member of a top-level object without decoding a record: {"a":"b"} with key "a"
// gives "b". A missing key, a non-string value, a non-object root or unparsable text all give
// nothing, because DecodingException is caught here.
std::optional<QString> topLevelString(QByteArrayView json, std::string_view key) {
    try {
        Document doc(json);
        Value member;
        std::string_view text;
        if (!doc.root().isObject() || !doc.root().findMember(key, member) || !member.getString(text))
            return std::nullopt;
        return toQString(text);
    } catch (const DecodingException &) {
        return std::nullopt;
    }
}

// spare counts the readable bytes past the view's end; parse gets !inPlace as its
// realloc_if_needed flag.
Document::Document(QByteArrayView json, simdjson::dom::parser &parser, qsizetype spare) {
    // Without the padding after the text, the parser copies it into its own padded buffer,
    // reused from one document to the next. An empty view may have no data pointer; the parser
    // copies from it even when it is empty.
    const bool inPlace = !json.isEmpty() && spare >= qsizetype(simdjson::SIMDJSON_PADDING);
    const char *text = json.isEmpty() ? "" : json.data();
    simdjson::dom::element root;
    auto error = parser.parse(text, size_t(json.size()), !inPlace).get(root);
    // One retry on the rewritten text. If nothing was rewritten, or the retry fails too, failFor
    // reports the remaining error.
    if (error == simdjson::NUMBER_ERROR) {
        if (const auto rewritten = withLongIntegersAsDoubles(json))
            error = parser.parse(*rewritten).get(root);
    }
    if (error)
        failFor(error);
    // Holds raw pointers into the parser's own tape and string buffer, not copies of them.
    m_tape = Tape{parser.doc.tape.get(), parser.doc.string_buf.get()};
}

namespace {

/// Prints `v` compactly through simdjson's own minifier formatter, as `simdjson::minify` prints
/// an element.
void appendMinified(simdjson::internal::mini_formatter &out, Value v) {
    // Dispatches on the tape type character; 'n' and any type not listed print as null.
    switch (v.type()) {
    case '{': {
        out.start_object();
        bool first = true;
        for (const Member m : v.members()) {
            if (!first)
                out.comma();
            first = false;
            out.key(m.key);
            appendMinified(out, m.value);
        }
        out.end_object();
        break;
    }
    case '[': {
        out.start_array();
        bool first = true;
        for (const Value e : v.elements()) {
            if (!first)
                out.comma();
            first = false;
            appendMinified(out, e);
        }
        out.end_array();
        break;
    }
    case '"': {
        std::string_view text;
        v.getString(text);
        out.string(text);
        break;
    }
    case 'l': {
        int64_t x = 0;
        v.getInt64(x);
        out.number(x);
        break;
    }
    case 'u':
        // simdjson's tape keeps a 64-bit number in the word after its type word, so the unsigned
        // value is read from there.
        out.number(uint64_t(v.tape()->words[v.index() + 1]));
        break;
    case 'd': {
        double x = 0;
        v.getDouble(x);
        out.number(x);
        break;
    }
    case 't':
        out.true_atom();
        break;
    case 'f':
        out.false_atom();
        break;
    default:
        out.null_atom();
        break;
    }
}

} // namespace

// E.g. { "a" : [ 1, 2 ] } prints as {"a":[1,2]}.
std::string minifiedText(Value v) {
    simdjson::internal::mini_formatter out;
    appendMinified(out, v);
    return std::string(out.str());
}

} // namespace codec

// With the leading true in ZELVORA_DEFINE_VALUE_RECORD, equality reads true && id == other.id && …
// in field-list order and stops at the first difference.
#define ZELVORA_FIELD_EQ(fname, type) &&fname == other.fname

// info_Name builds the RecordInfo once, as a function-local static with one ZELVORA_FIELD_ENTRY
// per field in list order. decode fills a default-constructed record. fromJson lets parse and
// decode failures leave as exceptions.
#define ZELVORA_DEFINE_RECORD(Name)                                                                          \
    namespace codec {                                                                                        \
    static const auto &info_##Name() {                                                                       \
        using Rec = Name;                                                                                    \
        static const RecordInfo info{#Name, std::array{ZELVORA_FIELDS_##Name(ZELVORA_FIELD_ENTRY)}};         \
        return info;                                                                                         \
    }                                                                                                        \
    void WireCodec<Name>::decodeInto(Value v, Name &out) {                                                   \
        decodeFieldsInto(info_##Name(), v, true, out);                                                       \
    }                                                                                                        \
    Name WireCodec<Name>::decode(Value v) {                                                                  \
        Name r;                                                                                              \
        decodeInto(v, r);                                                                                    \
        return r;                                                                                            \
    }                                                                                                        \
    void WireCodec<Name>::encode(JsonWriter &w, const Name &r) {                                             \
        encodeRecord(info_##Name(), w, r);                                                                   \
    }                                                                                                        \
    }                                                                                                        \
    QByteArray Name::toJson() const {                                                                        \
        JsonWriter w;                                                                                        \
        codec::WireCodec<Name>::encode(w, *this);                                                            \
        return w.take();                                                                                     \
    }                                                                                                        \
    Name Name::fromJson(QByteArrayView json) {                                                               \
        codec::Document doc(json);                                                                           \
        return doc.read([](codec::Value v) { return codec::WireCodec<Name>::decode(v); });                   \
    }

// OperationNotAllowedException takes only ZELVORA_DEFINE_RECORD, because it declares its own
// equality and toString.
#define ZELVORA_DEFINE_VALUE_RECORD(Name)                                                                    \
    ZELVORA_DEFINE_RECORD(Name)                                                                              \
    bool Name::operator==(const Name &other) const {                                                         \
        return true ZELVORA_FIELDS_##Name(ZELVORA_FIELD_EQ);                                                 \
    }                                                                                                        \
    QString Name::toString() const {                                                                         \
        return QString::fromUtf8(toJson());                                                                  \
    }

// A record declared with ZELVORA_RECORD_STRUCT needs its line here; otherwise its declared members
// stay undefined and fail to link when used.
ZELVORA_DEFINE_VALUE_RECORD(User)
ZELVORA_DEFINE_VALUE_RECORD(UserSound)
ZELVORA_DEFINE_VALUE_RECORD(AttendanceVoiceInterval)
ZELVORA_DEFINE_VALUE_RECORD(Attendance)
ZELVORA_DEFINE_VALUE_RECORD(HopSession)
ZELVORA_DEFINE_VALUE_RECORD(GroupUser)
ZELVORA_DEFINE_VALUE_RECORD(GroupMemory)
ZELVORA_DEFINE_VALUE_RECORD(Group)
ZELVORA_DEFINE_VALUE_RECORD(AuthSessionResult)
ZELVORA_DEFINE_VALUE_RECORD(CalendarFeed)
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

// Indexes the names table by the underlying value, so the table follows declaration order: video
// is 1 and gives names[1].
std::string_view enumName(GroupMemoryMediaType value) {
    return codec::EnumNames<GroupMemoryMediaType>::names[size_t(value)];
}
std::string_view enumName(RealtimeEventType value) {
    return codec::EnumNames<RealtimeEventType>::names[size_t(value)];
}
QString toString(GroupMemoryMediaType value) {
    return QStringLiteral("GroupMemoryMediaType.") + codec::toQString(enumName(value));
}
// E.g. groupsInvalidated gives "RealtimeEventType.groupsInvalidated".
QString toString(RealtimeEventType value) {
    return QStringLiteral("RealtimeEventType.") + codec::toQString(enumName(value));
}

} // namespace zelvora
