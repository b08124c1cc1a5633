#pragma once
// JSON codec templates shared by the protocol's own sources. Decoding parses the text into
// simdjson's DOM (validated as a whole, strings unescaped, numbers parsed, with the fastest
// implementation the CPU offers) and reads records straight from the DOM's tape; encoding goes
// through JsonWriter.

#include "instantreader_p.h"
#include "jsonwriter.h"
#include "protocol.h"
#include "records.h"

#include <simdjson.h>

#include <QUrl>
#include <QUuid>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelvora::codec {

/// The buffers of one parsed document: simdjson's tape and its string buffer.
struct Tape {
    const uint64_t *words = nullptr;
    const uint8_t *strings = nullptr;
};

struct Member;
class MemberRange;
class ElementRange;

/// One value of a parsed document, read straight from the DOM's tape. Every value is one
/// 64-bit word with its type character in the top byte: numbers keep their bits in the next
/// word, arrays and objects keep the index just past their closing word (and their size in bits
/// 32..55, saturated), strings keep an offset into the string buffer, where a 32-bit length
/// precedes the bytes. A value is two words wide and is passed in registers.
class Value {
public:
    Value() = default;
    Value(const Tape *tape, size_t index)
        : m_tape(tape)
        , m_index(index) {}

    char type() const { return char(word() >> 56); }
    bool isNull() const { return type() == 'n'; }
    bool isObject() const { return type() == '{'; }
    bool isArray() const { return type() == '['; }

    /// Each getter leaves `out` alone and returns false when the value is not of its kind.
    bool getInt64(int64_t &out) const {
        const char t = type();
        if (t == 'l' || (t == 'u' && next() <= uint64_t(std::numeric_limits<int64_t>::max()))) {
            out = int64_t(next());
            return true;
        }
        return false;
    }
    bool getDouble(double &out) const {
        switch (type()) {
        case 'd':
            out = std::bit_cast<double>(next());
            return true;
        case 'l':
            out = double(int64_t(next()));
            return true;
        case 'u':
            out = double(next());
            return true;
        default:
            return false;
        }
    }
    bool getBool(bool &out) const {
        const char t = type();
        out = t == 't';
        return t == 't' || t == 'f';
    }
    /// The unescaped text; it lives as long as the document.
    bool getString(std::string_view &out) const {
        if (type() != '"')
            return false;
        const uint8_t *p = m_tape->strings + (word() & kPayload);
        uint32_t length;
        std::memcpy(&length, p, sizeof length);
        out = std::string_view(reinterpret_cast<const char *>(p) + sizeof length, length);
        return true;
    }

    /// Members of an object, elements of an array.
    inline MemberRange members() const;
    inline ElementRange elements() const;
    /// Number of elements of an array or members of an object.
    size_t size() const {
        const size_t count = size_t(word() >> 32) & kCountMask;
        return count < kCountMask ? count : countSlowly();
    }
    /// The object's first member named `key`.
    inline bool findMember(std::string_view key, Value &out) const;

    /// Index on the tape just past this value.
    size_t end() const {
        const uint64_t w = word();
        const uint8_t step = kSteps[w >> 56];
        return step ? m_index + step : size_t(uint32_t(w));
    }
    /// The text of a string known to be one (an object's key).
    std::string_view stringUnchecked() const {
        const uint8_t *p = m_tape->strings + (word() & kPayload);
        uint32_t length;
        std::memcpy(&length, p, sizeof length);
        return std::string_view(reinterpret_cast<const char *>(p) + sizeof length, length);
    }
    const Tape *tape() const { return m_tape; }
    size_t index() const { return m_index; }

private:
    static constexpr uint64_t kPayload = (uint64_t(1) << 56) - 1;
    /// Words taken by a value, by type character; 0 for arrays and objects, which keep their end.
    static constexpr std::array<uint8_t, 256> kSteps = [] {
        std::array<uint8_t, 256> steps{};
        steps.fill(1);
        steps['l'] = steps['u'] = steps['d'] = 2;
        steps['['] = steps['{'] = 0;
        return steps;
    }();
    static constexpr size_t kCountMask = 0xFFFFFF;
    uint64_t word() const { return m_tape->words[m_index]; }
    uint64_t next() const { return m_tape->words[m_index + 1]; }
    size_t countSlowly() const {
        size_t n = 0;
        for (size_t i = m_index + 1, close = end() - 1; i < close; i = Value(m_tape, i).end())
            ++n;
        return type() == '{' ? n / 2 : n;
    }

    const Tape *m_tape = nullptr;
    size_t m_index = 0;
};

struct Member {
    std::string_view key;
    Value value;
};

/// The values of an array, or the members of an object, in document order: `Step` reads the
/// item at an index of the tape and finds the index of the next one.
template <class Step> class TapeRange {
public:
    class iterator {
    public:
        iterator(const Tape *tape, size_t index)
            : m_tape(tape)
            , m_index(index) {}
        auto operator*() const { return Step::read(m_tape, m_index); }
        iterator &operator++() {
            m_index = Step::next(m_tape, m_index);
            return *this;
        }
        bool operator!=(const iterator &other) const { return m_index != other.m_index; }

    private:
        const Tape *m_tape;
        size_t m_index;
    };
    TapeRange(const Tape *tape, size_t first, size_t close)
        : m_tape(tape)
        , m_first(first)
        , m_close(close) {}
    iterator begin() const { return {m_tape, m_first}; }
    iterator end() const { return {m_tape, m_close}; }

private:
    const Tape *m_tape;
    size_t m_first, m_close;
};

/// An object's members: a key followed by its value.
struct MemberStep {
    static Member read(const Tape *tape, size_t i) {
        return Member{Value(tape, i).stringUnchecked(), Value(tape, i + 1)};
    }
    static size_t next(const Tape *tape, size_t i) { return Value(tape, i + 1).end(); }
};
/// An array's elements.
struct ElementStep {
    static Value read(const Tape *tape, size_t i) { return Value(tape, i); }
    static size_t next(const Tape *tape, size_t i) { return Value(tape, i).end(); }
};
class MemberRange : public TapeRange<MemberStep> {
    using TapeRange::TapeRange;
};
class ElementRange : public TapeRange<ElementStep> {
    using TapeRange::TapeRange;
};

MemberRange Value::members() const {
    return {m_tape, m_index + 1, end() - 1};
}
ElementRange Value::elements() const {
    return {m_tape, m_index + 1, end() - 1};
}
bool Value::findMember(std::string_view key, Value &out) const {
    for (const Member m : members()) {
        if (m.key == key) {
            out = m.value;
            return true;
        }
    }
    return false;
}

/// The value as compact JSON text (for messages).
std::string minifiedText(Value v);

[[noreturn]] void fail(const QString &message);
[[noreturn]] void failType(std::string_view expected);
[[noreturn, gnu::cold]] void failInvalidDate(std::string_view text);
bool isRegisteredRecordName(std::string_view name);
/// Record names plus the enum and primitive names the registry decodes by name.
bool isKnownClassName(std::string_view name);

inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

template <class T, class = void> struct WireCodec;

template <> struct WireCodec<qint64> {
    static constexpr bool nullable = false;
    static qint64 decode(Value v) {
        int64_t out;
        if (!v.getInt64(out))
            failType("an integer");
        return out;
    }
    static void encode(JsonWriter &w, qint64 x) { w.intValue(x); }
};

template <> struct WireCodec<double> {
    static constexpr bool nullable = false;
    static double decode(Value v) {
        double out;
        if (!v.getDouble(out))
            failType("a number");
        return out;
    }
    static void encode(JsonWriter &w, double x) { w.doubleValue(x); }
};

template <> struct WireCodec<bool> {
    static constexpr bool nullable = false;
    static bool decode(Value v) {
        bool out;
        if (!v.getBool(out))
            failType("a bool");
        return out;
    }
    static void encode(JsonWriter &w, bool x) { w.boolValue(x); }
};

/// The text of a JSON string (unescaped; it lives as long as the parsed document).
inline std::string_view getString(Value v) {
    std::string_view out;
    if (!v.getString(out))
        failType("a string");
    return out;
}

/// Equality of two short texts without a library call: the member names of records are a few
/// bytes long, and almost every member is compared once with the name it turns out to be.
[[gnu::always_inline]] inline bool sameName(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size())
        return false;
    const char *p = a.data(), *q = b.data();
    if (n >= 8) {
        // Eight-byte words from the front, then the (overlapping) last word.
        uint64_t x, y;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            if (x != y)
                return false;
        }
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 4);
        std::memcpy(&y0, q, 4);
        std::memcpy(&x1, p + n - 4, 4);
        std::memcpy(&y1, q + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != q[i])
            return false;
    }
    return true;
}

/// Short texts recur all over a large answer (statuses, asset names, the same member's ids): each
/// thread keeps the latest conversion of about a thousand of them (in a smaller table one-off
/// texts such as ids push the recurring ones out), so a recurring text is converted and
/// allocated once and then shared by every record that holds it.
class ShortTextCache {
public:
    static constexpr size_t kMaxLength = 24;

    QString text(std::string_view utf8) {
        const size_t n = utf8.size();
        if (n > kMaxLength || n == 0)
            return toQString(utf8);
        Slot &slot = m_slots[slotOf(utf8)];
        if (slot.length == n && sameName(std::string_view(slot.bytes, n), utf8))
            return slot.value;
        slot.value = toQString(utf8);
        slot.length = uint8_t(n);
        std::memcpy(slot.bytes, utf8.data(), n);
        return slot.value;
    }

private:
    static constexpr size_t kSlots = 1024;
    struct Slot {
        uint8_t length = 0;
        char bytes[kMaxLength];
        QString value;
    };
    static size_t slotOf(std::string_view t) {
        const size_t n = t.size();
        const char *p = t.data();
        // Fixed-size loads only (the front and back words overlap in short texts): a copy of n
        // bytes would be a library call whose byte stores stall the load of the whole word.
        uint64_t head = 0, tail = 0;
        if (n >= 8) {
            std::memcpy(&head, p, 8);
            std::memcpy(&tail, p + n - 8, 8);
        } else if (n >= 4) {
            uint32_t first, last;
            std::memcpy(&first, p, 4);
            std::memcpy(&last, p + n - 4, 4);
            head = first;
            tail = last;
        } else {
            head = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 |
                   uint64_t(uint8_t(p[n - 1])) << 16;
        }
        const uint64_t mixed = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ n;
        return size_t(mixed >> 54) & (kSlots - 1);
    }
    std::array<Slot, kSlots> m_slots;
};

inline QString shortTextOrCopy(std::string_view utf8) {
    thread_local ShortTextCache cache;
    return cache.text(utf8);
}

template <> struct WireCodec<QString> {
    static constexpr bool nullable = false;
    static QString decode(Value v) { return shortTextOrCopy(getString(v)); }
    static void encode(JsonWriter &w, const QString &x) { w.stringValue(x); }
};

template <> struct WireCodec<Instant> {
    static constexpr bool nullable = false;
    static Instant decode(Value v) {
        const auto text = getString(v);
        long long micros = 0;
        switch (instantreader::parseCanonicalInstant(text, micros)) {
        case instantreader::Canonical::Parsed:
            return Instant{std::chrono::microseconds{micros}};
        case instantreader::Canonical::OtherForm: {
            Instant t;
            if (parseInstant(text, t))
                return t;
            break;
        }
        case instantreader::Canonical::OutOfRange:
            break;
        }
        failInvalidDate(text);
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
    static Duration decode(Value v) {
        const qint64 ms = WireCodec<qint64>::decode(v);
        if (ms > std::numeric_limits<qint64>::max() / 1000 || ms < std::numeric_limits<qint64>::min() / 1000)
            fail(QStringLiteral("Duration out of range"));
        return Duration{ms * 1000};
    }
    static void encode(JsonWriter &w, Duration d) { w.intValue(d.count() / 1000); }
};

template <> struct WireCodec<ByteData> {
    static constexpr bool nullable = false;
    static ByteData decode(Value v) {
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
    static BigInt decode(Value v) {
        auto digits = parseBigInt(getString(v));
        if (!digits)
            fail(QStringLiteral("Invalid big integer"));
        return BigInt{*digits};
    }
    static void encode(JsonWriter &w, const BigInt &b) { w.stringValue(b.digits); }
};

template <> struct WireCodec<QUuid> {
    static constexpr bool nullable = false;
    static QUuid decode(Value v) {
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
    static QUrl decode(Value v) {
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
    static E decode(Value v) {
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
    static std::optional<T> decode(Value v) {
        if (v.isNull())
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
    static Box<T> decode(Value v) {
        if (v.isNull())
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
    static QList<T> decode(Value v) {
        if (!v.isArray())
            failType("an array");
        if constexpr (requires(T & slot) { WireCodec<T>::decodeInto(v, slot); }) {
            // Records: all made at once, then each read in place.
            QList<T> out(qsizetype(v.size()));
            T *slot = out.data();
            for (const Value ev : v.elements())
                WireCodec<T>::decodeInto(ev, *slot++);
            return out;
        } else {
            QList<T> out;
            out.reserve(qsizetype(v.size()));
            for (const Value ev : v.elements())
                out.append(WireCodec<T>::decode(ev));
            return out;
        }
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
    static StringMap decode(Value v) {
        if (!v.isObject())
            failType("an object");
        StringMap out;
        for (const Member member : v.members())
            out.insert(toQString(member.key), WireCodec<QString>::decode(member.value));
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
    void (*decode)(R &, Value);
    /// Writes key and value; records skip null values, argument lists keep them.
    void (*encode)(JsonWriter &, const R &, bool keepNull);
};

template <class R, size_t N> struct RecordInfo {
    static_assert(N <= 64, "the fields a decoder has seen are kept in one 64-bit mask");
    RecordInfo(std::string_view name, std::array<FieldEntry<R>, N> entries)
        : className(name)
        , fields(entries) {
        for (size_t i = 0; i < N; ++i) {
            if (!fields[i].nullable)
                required |= uint64_t(1) << i;
        }
    }
    std::string_view className;
    std::array<FieldEntry<R>, N> fields;
    /// Bit i is set when field i must be present.
    uint64_t required = 0;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class R, size_t N> RecordInfo(std::string_view, std::array<FieldEntry<R>, N>) -> RecordInfo<R, N>;

#define ZELVORA_FIELD_ENTRY(fname, type)                                                                     \
    ::zelvora::codec::FieldEntry<Rec>{                                                                       \
        #fname, "\"" #fname "\":", ::zelvora::codec::isNullable<type>(),                                     \
        [](Rec &r, ::zelvora::codec::Value v) { r.fname = ::zelvora::codec::WireCodec<type>::decode(v); },   \
        [](::zelvora::JsonWriter &w, const Rec &r, bool keepNull) {                                          \
            if (!keepNull && ::zelvora::codec::isNullValue<type>(r.fname))                                   \
                return;                                                                                      \
            w.rawKey("\"" #fname "\":");                                                                     \
            ::zelvora::codec::WireCodec<type>::encode(w, r.fname);                                           \
        }},

/// Reads an object into R. Records check "__className__"; members may come in any order
/// (the expected order is tried first); absent members read as null.
template <class R, size_t N>
void decodeFieldsInto(const RecordInfo<R, N> &info, Value v, bool isRecord, R &r) {
    if (!v.isObject())
        fail(QStringLiteral("Expected a JSON object for ") + toQString(info.className));
    uint64_t seen = 0;
    size_t next = 0;
    for (const Member member : v.members()) {
        const std::string_view key = member.key;
        // No field name starts with '_': the record's own name needs no search.
        if (!key.empty() && key[0] == '_') {
            std::string_view name;
            if (isRecord && sameName(key, "__className__") && member.value.getString(name)) {
                // A name the registry knows must be this record's; an unknown one is ignored.
                if (!sameName(name, info.className) && isKnownClassName(name))
                    fail(QStringLiteral("Expected %1 but got %2")
                             .arg(toQString(info.className), toQString(name)));
            }
            continue;
        }
        // Members mostly come in declaration order, with null ones left out: look from the
        // expected position onwards first, then from the start.
        size_t idx = N;
        for (size_t i = next; i < N; ++i) {
            if (sameName(info.fields[i].name, key)) {
                idx = i;
                break;
            }
        }
        for (size_t i = 0; idx == N && i < next; ++i) {
            if (sameName(info.fields[i].name, key))
                idx = i;
        }
        if (idx == N)
            continue; // unknown members are ignored
        next = idx + 1;
        const auto &entry = info.fields[idx];
        try {
            entry.decode(r, member.value);
        } catch (const ArgumentError &) {
            throw;
        } catch (const DecodingException &e) {
            fail(QStringLiteral("%1.%2: %3")
                     .arg(toQString(info.className), toQString(entry.name), e.message()));
        }
        seen |= uint64_t(1) << idx;
    }
    if (const uint64_t missing = info.required & ~seen) {
        const auto &entry = info.fields[size_t(std::countr_zero(missing))];
        fail(QStringLiteral("%1.%2 is missing").arg(toQString(info.className), toQString(entry.name)));
    }
}

template <class R, size_t N> R decodeFields(const RecordInfo<R, N> &info, Value v, bool isRecord) {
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

/// The parser behind this thread's documents; it keeps its buffers between documents.
simdjson::dom::parser &threadParser();

/// One parsed JSON text: a scalar, an array or an object, with nothing but blanks after it.
/// Its values stay valid until the next document is parsed with the same parser; they point at
/// the document, which therefore stays where it is.
class Document {
public:
    /// `spare` bytes after the text may be read: with room for simdjson's padding there, the
    /// text is parsed where it is, else the parser copies it into its own padded buffer.
    explicit Document(QByteArrayView json, simdjson::dom::parser &parser = threadParser(),
                      qsizetype spare = 0);
    /// The document `parser` has just parsed.
    explicit Document(const simdjson::dom::parser &parser)
        : m_tape{parser.doc.tape.get(), parser.doc.string_buf.get()} {}
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    /// The text's value (on the tape, after the root word).
    Value root() const { return Value(&m_tape, 1); }
    /// Reads the whole text with `readValue`.
    template <class F> auto read(F &&readValue) { return readValue(root()); }

private:
    Tape m_tape;
};

/// The text member `key` of a JSON text that is an object; nothing when the text is no valid
/// JSON object or has no such text member.
std::optional<QString> topLevelString(QByteArrayView json, std::string_view key);

/// Reads an envelope {"className": …, "data": …} through the registry.
ProtocolValue decodeEnvelope(Value envelope);

} // namespace zelvora::codec

// Record codecs are defined in records.cpp; declared here for every registered record.
namespace zelvora::codec {
#define ZELVORA_DECLARE_RECORD_CODEC(Name)                                                                   \
    template <> struct WireCodec<Name> {                                                                     \
        static constexpr bool nullable = false;                                                              \
        static Name decode(Value v);                                                                         \
        /** Decodes into a default-constructed record. */                                                    \
        static void decodeInto(Value v, Name &out);                                                          \
        static void encode(JsonWriter &w, const Name &r);                                                    \
    };
ZELVORA_ALL_RECORDS(ZELVORA_DECLARE_RECORD_CODEC)
} // namespace zelvora::codec
#undef ZELVORA_DECLARE_RECORD_CODEC
