#pragma once
// JSON codec templates shared by the protocol's own sources. Decoding reads simdjson's
// on-demand values directly into records; encoding goes through JsonWriter.

#include "jsonwriter.h"
#include "records.h"

#include <simdjson.h>

#include <QUrl>
#include <QUuid>

#include <bitset>
#include <cstring>
#include <type_traits>

namespace zelvora::codec {

using Value = simdjson::ondemand::value;

[[noreturn]] void fail(const QString &message);
[[noreturn]] void failType(std::string_view expected);
bool isRegisteredRecordName(std::string_view name);
/// Record names plus the enum and primitive names the registry decodes by name.
bool isKnownClassName(std::string_view name);
/// Reads a value that is otherwise ignored, so that malformed JSON inside it is still an error.
void checkValue(Value &v);

inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

template <class T, class = void> struct WireCodec;

template <> struct WireCodec<qint64> {
    static constexpr bool nullable = false;
    static qint64 decode(Value &v) {
        int64_t out;
        if (v.get_int64().get(out))
            failType("an integer");
        return out;
    }
    static void encode(JsonWriter &w, qint64 x) { w.intValue(x); }
};

template <> struct WireCodec<double> {
    static constexpr bool nullable = false;
    static double decode(Value &v) {
        double out;
        if (v.get_double().get(out))
            failType("a number");
        return out;
    }
    static void encode(JsonWriter &w, double x) { w.doubleValue(x); }
};

template <> struct WireCodec<bool> {
    static constexpr bool nullable = false;
    static bool decode(Value &v) {
        bool out;
        if (v.get_bool().get(out))
            failType("a bool");
        return out;
    }
    static void encode(JsonWriter &w, bool x) { w.boolValue(x); }
};

/// The text of a JSON string. A string without escapes is read in place from the input; only
/// a string with escapes is unescaped into the parser's buffer.
inline std::string_view getString(Value &v) {
    // The token runs from the opening quote up to the next structural character, so a string
    // token ends with its closing quote and perhaps blanks.
    std::string_view token = v.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
        token.remove_suffix(1);
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        const std::string_view text = token.substr(1, token.size() - 2);
        simdjson::ondemand::raw_json_string raw;
        if (std::memchr(text.data(), '\\', text.size()) == nullptr && !v.get_raw_json_string().get(raw))
            return text;
    }
    std::string_view out;
    if (v.get_string().get(out))
        failType("a string");
    return out;
}

template <> struct WireCodec<QString> {
    static constexpr bool nullable = false;
    static QString decode(Value &v) { return toQString(getString(v)); }
    static void encode(JsonWriter &w, const QString &x) { w.stringValue(x); }
};

template <> struct WireCodec<Instant> {
    static constexpr bool nullable = false;
    static Instant decode(Value &v) {
        const auto text = getString(v);
        const auto t = parseInstant(text);
        if (!t)
            fail(QStringLiteral("Invalid date format ") + toQString(text));
        return *t;
    }
    static void encode(JsonWriter &w, Instant t) {
        w.prepareValue();
        w.buffer().append('"');
        appendInstant(w.buffer(), t);
        w.buffer().append('"');
        w.valueWritten();
    }
};

template <> struct WireCodec<Duration> {
    static constexpr bool nullable = false;
    static Duration decode(Value &v) {
        const qint64 ms = WireCodec<qint64>::decode(v);
        if (ms > std::numeric_limits<qint64>::max() / 1000 || ms < std::numeric_limits<qint64>::min() / 1000)
            fail(QStringLiteral("Duration out of range"));
        return Duration{ms * 1000};
    }
    static void encode(JsonWriter &w, Duration d) { w.intValue(d.count() / 1000); }
};

template <> struct WireCodec<ByteData> {
    static constexpr bool nullable = false;
    static ByteData decode(Value &v) {
        auto bytes = decodeByteData(getString(v));
        if (!bytes)
            fail(QStringLiteral("Invalid binary data"));
        return ByteData{*bytes};
    }
    static void encode(JsonWriter &w, const ByteData &b) {
        const QByteArray text = encodeByteData(b.bytes);
        w.stringValue(std::string_view(text.constData(), size_t(text.size())));
    }
};

template <> struct WireCodec<BigInt> {
    static constexpr bool nullable = false;
    static BigInt decode(Value &v) {
        auto digits = parseBigInt(getString(v));
        if (!digits)
            fail(QStringLiteral("Invalid big integer"));
        return BigInt{*digits};
    }
    static void encode(JsonWriter &w, const BigInt &b) { w.stringValue(b.digits); }
};

template <> struct WireCodec<QUuid> {
    static constexpr bool nullable = false;
    static QUuid decode(Value &v) {
        const auto text = getString(v);
        const QUuid id = QUuid::fromString(QLatin1String(text.data(), qsizetype(text.size())));
        if (text.size() != 36 || (id.isNull() && text != "00000000-0000-0000-0000-000000000000"))
            fail(QStringLiteral("Invalid UUID"));
        return id;
    }
    static void encode(JsonWriter &w, const QUuid &id) { w.stringValue(id.toString(QUuid::WithoutBraces)); }
};

template <> struct WireCodec<QUrl> {
    static constexpr bool nullable = false;
    static QUrl decode(Value &v) {
        QUrl url(toQString(getString(v)), QUrl::StrictMode);
        if (!url.isValid())
            fail(QStringLiteral("Invalid URI"));
        return url;
    }
    static void encode(JsonWriter &w, const QUrl &u) { w.stringValue(u.toString(QUrl::FullyEncoded)); }
};

template <class E> struct EnumNames;
template <> struct EnumNames<GroupMemoryMediaType> {
    static constexpr std::string_view typeName = "GroupMemoryMediaType";
    static constexpr std::array<std::string_view, 2> names{"image", "video"};
};
template <> struct EnumNames<RealtimeEventType> {
    static constexpr std::string_view typeName = "RealtimeEventType";
    static constexpr std::array<std::string_view, 3> names{"groupInvalidated", "groupsInvalidated",
                                                           "userInvalidated"};
};

template <class E> struct WireCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static constexpr bool nullable = false;
    static E decode(Value &v) {
        const auto text = getString(v);
        const auto &names = EnumNames<E>::names;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text)
                return E(i);
        }
        throw ArgumentError(QStringLiteral("Value \"%1\" cannot be converted to \"%2\"")
                                .arg(toQString(text), toQString(EnumNames<E>::typeName)));
    }
    static void encode(JsonWriter &w, E e) { w.stringValue(EnumNames<E>::names[size_t(e)]); }
};

template <class T> struct WireCodec<std::optional<T>> {
    static constexpr bool nullable = true;
    static std::optional<T> decode(Value &v) {
        if (v.is_null())
            return std::nullopt;
        return WireCodec<T>::decode(v);
    }
    static bool isNull(const std::optional<T> &x) { return !x.has_value(); }
    static void encode(JsonWriter &w, const std::optional<T> &x) {
        if (x)
            WireCodec<T>::encode(w, *x);
        else
            w.nullValue();
    }
};

template <class T> struct WireCodec<Box<T>> {
    static constexpr bool nullable = true;
    static Box<T> decode(Value &v) {
        if (v.is_null())
            return {};
        return Box<T>(std::make_shared<const T>(WireCodec<T>::decode(v)));
    }
    static bool isNull(const Box<T> &x) { return !x; }
    static void encode(JsonWriter &w, const Box<T> &x) {
        if (x)
            WireCodec<T>::encode(w, *x);
        else
            w.nullValue();
    }
};

template <class T> struct WireCodec<QList<T>> {
    static constexpr bool nullable = false;
    static QList<T> decode(Value &v) {
        simdjson::ondemand::array arr;
        if (v.get_array().get(arr))
            failType("an array");
        QList<T> out;
        out.reserve(4); // one allocation for the short lists that are most of them
        for (auto element : arr) {
            Value ev;
            if (element.get(ev))
                failType("an array element");
            if constexpr (requires(T & slot) { WireCodec<T>::decodeInto(ev, slot); })
                WireCodec<T>::decodeInto(ev, out.emplaceBack()); // records: built in place
            else
                out.append(WireCodec<T>::decode(ev));
        }
        return out;
    }
    static void encode(JsonWriter &w, const QList<T> &list) {
        w.beginArray();
        for (const auto &x : list)
            WireCodec<T>::encode(w, x);
        w.endArray();
    }
};

template <> struct WireCodec<StringMap> {
    static constexpr bool nullable = false;
    static StringMap decode(Value &v) {
        simdjson::ondemand::object obj;
        if (v.get_object().get(obj))
            failType("an object");
        StringMap out;
        for (auto member : obj) {
            simdjson::ondemand::field field;
            std::string_view key;
            if (std::move(member).get(field) || field.unescaped_key().get(key))
                failType("a key");
            QString k = toQString(key);
            out.insert(k, WireCodec<QString>::decode(field.value()));
        }
        return out;
    }
    static void encode(JsonWriter &w, const StringMap &m) {
        w.beginObject();
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            const QByteArray key = it.key().toUtf8();
            w.key(std::string_view(key.constData(), size_t(key.size())));
            w.stringValue(it.value());
        }
        w.endObject();
    }
};

template <class T> constexpr bool isNullable() {
    if constexpr (requires { WireCodec<T>::nullable; })
        return WireCodec<T>::nullable;
    return false;
}

template <class T> bool isNullValue(const T &x) {
    if constexpr (isNullable<T>())
        return WireCodec<T>::isNull(x);
    else
        return (void)x, false;
}

/// One field of a record or argument list: its key, how to read and write it.
template <class R> struct FieldEntry {
    std::string_view name;
    std::string_view quotedKey; // "name":
    bool nullable;
    void (*decode)(R &, Value &);
    /// Writes key and value; records skip null values, argument lists keep them.
    void (*encode)(JsonWriter &, const R &, bool keepNull);
};

template <class R, size_t N> struct RecordInfo {
    std::string_view className;
    std::array<FieldEntry<R>, N> fields;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class R, size_t N> RecordInfo(std::string_view, std::array<FieldEntry<R>, N>) -> RecordInfo<R, N>;

#define ZELVORA_FIELD_ENTRY(fname, type)                                                                 \
    ::zelvora::codec::FieldEntry<Rec>{                                                                   \
        #fname, "\"" #fname "\":", ::zelvora::codec::isNullable<type>(),                                 \
        [](Rec &r, ::zelvora::codec::Value &v) { r.fname = ::zelvora::codec::WireCodec<type>::decode(v); }, \
        [](::zelvora::JsonWriter &w, const Rec &r, bool keepNull) {                                      \
            if (!keepNull && ::zelvora::codec::isNullValue<type>(r.fname))                               \
                return;                                                                                  \
            w.rawKey("\"" #fname "\":");                                                                 \
            ::zelvora::codec::WireCodec<type>::encode(w, r.fname);                                       \
        }},

/// True when a key as it stands in the input is `name` (a name that needs no escaping). Reads
/// at most name.size() + 1 bytes of the key, which the input's padding always allows.
inline bool keyEquals(const simdjson::ondemand::raw_json_string &rawKey, std::string_view name) {
    const char *raw = rawKey.raw();
    for (size_t i = 0; i < name.size(); ++i) {
        if (raw[i] != name[i])
            return false;
    }
    return raw[name.size()] == '"';
}

/// True when a key as it stands in the input (up to its closing quote) contains an escape.
inline bool hasEscapes(const simdjson::ondemand::raw_json_string &rawKey) {
    for (const char *p = rawKey.raw(); *p != '"'; ++p) {
        if (*p == '\\')
            return true;
    }
    return false;
}

/// Reads an object into R. Records check "__className__"; members may come in any order
/// (the expected order is tried first); absent members read as null.
template <class R, size_t N>
void decodeFieldsInto(const RecordInfo<R, N> &info, Value &v, bool isRecord, R &r) {
    simdjson::ondemand::object obj;
    if (v.get_object().get(obj))
        fail(QStringLiteral("Expected a JSON object for ") + toQString(info.className));
    std::bitset<N> seen;
    size_t next = 0;
    for (auto member : obj) {
        simdjson::ondemand::field field;
        if (std::move(member).get(field))
            fail(QStringLiteral("Invalid member name"));
        // Keys are compared as they stand in the input (our names need no escaping); a key
        // written with escapes is unescaped only when it matches nothing as it stands.
        const simdjson::ondemand::raw_json_string rawKey = field.key();
        size_t idx = N;
        bool isClassNameKey = false;
        // Members mostly come in declaration order, with null ones left out: look from the
        // expected position onwards first, then from the start. No field name starts with "_".
        if (rawKey.raw()[0] == '_' && keyEquals(rawKey, "__className__"))
            isClassNameKey = true;
        for (size_t i = isClassNameKey ? N : next; i < N; ++i) {
            if (keyEquals(rawKey, info.fields[i].name)) {
                idx = i;
                break;
            }
        }
        if (idx == N && !isClassNameKey) {
            for (size_t i = 0; i < next; ++i) {
                if (keyEquals(rawKey, info.fields[i].name)) {
                    idx = i;
                    break;
                }
            }
            if (idx == N && hasEscapes(rawKey)) {
                std::string_view key;
                if (field.unescaped_key().get(key))
                    fail(QStringLiteral("Invalid member name"));
                for (size_t i = 0; i < N; ++i) {
                    if (info.fields[i].name == key) {
                        idx = i;
                        break;
                    }
                }
                isClassNameKey = key == "__className__";
            } else if (idx == N) {
                isClassNameKey = keyEquals(rawKey, "__className__");
            }
        }
        if (idx == N) {
            if (isRecord && isClassNameKey) {
                Value nameValue = field.value();
                std::string_view name;
                if (nameValue.get_string().get(name)) {
                    checkValue(nameValue); // not a class name; ignored like any unknown member
                    continue;
                }
                // A name the registry knows must be this record's; an unknown one is ignored.
                if (name != info.className && isKnownClassName(name))
                    fail(QStringLiteral("Expected %1 but got %2").arg(toQString(info.className), toQString(name)));
                continue;
            }
            checkValue(field.value());
            continue;
        }
        next = idx + 1;
        const auto &entry = info.fields[idx];
        try {
            entry.decode(r, field.value());
        } catch (const simdjson::simdjson_error &e) {
            fail(QStringLiteral("%1.%2: %3").arg(toQString(info.className), toQString(entry.name),
                                                 QString::fromUtf8(e.what())));
        } catch (const ArgumentError &) {
            throw;
        } catch (const DecodingException &e) {
            fail(QStringLiteral("%1.%2: %3").arg(toQString(info.className), toQString(entry.name), e.message()));
        }
        seen.set(idx);
    }
    for (size_t i = 0; i < N; ++i) {
        if (!seen.test(i) && !info.fields[i].nullable)
            fail(QStringLiteral("%1.%2 is missing").arg(toQString(info.className), toQString(info.fields[i].name)));
    }
}

template <class R, size_t N> R decodeFields(const RecordInfo<R, N> &info, Value &v, bool isRecord) {
    R r;
    decodeFieldsInto(info, v, isRecord, r);
    return r;
}

template <class R, size_t N> void encodeRecord(const RecordInfo<R, N> &info, JsonWriter &w, const R &r) {
    w.beginObject();
    w.rawKey("\"__className__\":");
    w.stringValue(info.className);
    for (const auto &f : info.fields)
        f.encode(w, r, false);
    w.endObject();
}

/// Argument object of a call: members in order, nulls kept, then "method".
template <class R, size_t N>
void encodeArguments(const RecordInfo<R, N> &info, JsonWriter &w, const R &r, std::string_view method) {
    w.beginObject();
    for (const auto &f : info.fields)
        f.encode(w, r, true);
    w.key("method");
    w.stringValue(method);
    w.endObject();
}

/// A document parser for one JSON text; the input is copied once into padded storage.
/// The text is read as the one element of an enclosing array, so that a bare scalar ("true",
/// "null", 5) is a value like any other and content after the value can be detected.
class Document {
public:
    explicit Document(QByteArrayView json);
    /// The text's value.
    Value root();
    /// Fails unless only whitespace follows the value returned by root().
    void finish();
    /// Reads the whole text with `readValue` (root(), then finish()).
    template <class F> auto read(F &&readValue) {
        Value value = root();
        auto result = readValue(value);
        finish();
        return result;
    }

private:
    simdjson::padded_string m_padded;
    simdjson::ondemand::document m_doc;
    simdjson::ondemand::array m_wrapper;
    simdjson::ondemand::array_iterator m_it;
    simdjson::ondemand::array_iterator m_end;
};

simdjson::ondemand::parser &threadParser();

} // namespace zelvora::codec

// Record codecs are defined in records.cpp; declared here for every registered record.
namespace zelvora::codec {
#define ZELVORA_DECLARE_RECORD_CODEC(Name)                                                               \
    template <> struct WireCodec<Name> {                                                                 \
        static constexpr bool nullable = false;                                                          \
        static Name decode(Value &v);                                                                    \
        /** Decodes into a default-constructed record. */                                               \
        static void decodeInto(Value &v, Name &out);                                                     \
        static void encode(JsonWriter &w, const Name &r);                                                \
    };
ZELVORA_ALL_RECORDS(ZELVORA_DECLARE_RECORD_CODEC)
} // namespace zelvora::codec
#undef ZELVORA_DECLARE_RECORD_CODEC
