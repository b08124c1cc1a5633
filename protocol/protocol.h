#pragma once
// The class-name registry: maps class names to record types and decodes every result and
// stream payload of the server protocol.

#include "records.h"

#include <concepts>
#include <variant>

namespace zelvora {

/// A decoded JSON object kept as its text (what the registry sees of data it has not typed).
struct JsonObjectText {
    QByteArray json;
    bool operator==(const JsonObjectText &) const = default;
};

#define ZELVORA_RECORD_ALTERNATIVE(Name) , Name
/// Any value the registry can name: null, primitives, enums, raw JSON objects and records.
using ProtocolValue = std::variant<std::monostate, qint64, double, QString, bool, Instant, ByteData, Duration,
                                   QUuid, QUrl, BigInt, GroupMemoryMediaType, RealtimeEventType,
                                   JsonObjectText ZELVORA_ALL_RECORDS(ZELVORA_RECORD_ALTERNATIVE)>;
#undef ZELVORA_RECORD_ALTERNATIVE

class Protocol {
public:
    /// The one shared registry.
    static const Protocol &instance();

    /// Decodes JSON text into a value of type T (records, lists of records, nullable variants,
    /// primitives). Throws DecodingException (or ArgumentError / FormatException) on any mismatch.
    template <class T> T deserialize(QByteArrayView json) const { return deserializeText<T>(json, 0); }
    /// The same for a text held in a QByteArray: when the array's spare capacity holds the
    /// parser's padding, the text is parsed where it is instead of being copied first.
    template <class T, std::same_as<QByteArray> Bytes> T deserialize(const Bytes &json) const {
        return deserializeText<T>(json, spareAfterText(json));
    }
    /// The bytes an array has allocated after its text. Not capacity() - size(): capacity also
    /// counts the room at the front that removing leading bytes leaves behind.
    static qsizetype spareAfterText(const QByteArray &bytes) {
        // data_ptr() only hands out the array's data pointer (no copy, no detach); Qt 6.4 has no
        // const overload of it.
        return const_cast<QByteArray &>(bytes).data_ptr().freeSpaceAtEnd();
    }

    /// Decodes an envelope {"className": name, "data": value}.
    ProtocolValue deserializeByClassName(QByteArrayView envelopeJson) const;

    /// The class name of a record type, or nothing for other types.
    template <class T> static std::optional<QString> getClassNameForType() {
        if constexpr (requires { T::className; })
            return QString::fromLatin1(T::className.data(), qsizetype(T::className.size()));
        else
            return std::nullopt;
    }

    /// Primitive names for primitives, the record's class name, or the "__className__" of a raw
    /// JSON object with a leading "zelvora." removed.
    std::optional<QString> getClassNameForObject(const ProtocolValue &value) const;

    /// The string member "__className__" of a JSON object, or nothing.
    std::optional<QString> getClassNameFromObjectJson(QByteArrayView json) const;

    /// {"className": getClassNameForObject(value), "data": value} as JSON text.
    QByteArray wrapWithClassName(const ProtocolValue &value) const;

    /// JSON text of any value the registry can write.
    template <class T> static QByteArray serialize(const T &value);
    static QByteArray serializeValue(const ProtocolValue &value);

    /// True for the record names of the registry's table.
    static bool isRecordClassName(QStringView name);

private:
    /// Decodes `json`, after which `spare` more bytes may be read.
    template <class T> T deserializeText(QByteArrayView json, qsizetype spare) const;
};

/// Extracts the alternative T of a decoded value or fails as a decoding error.
template <class T> T expectValue(ProtocolValue value) {
    if (auto *p = std::get_if<T>(&value))
        return std::move(*p);
    throw DecodingException(QStringLiteral("Unexpected class in payload"));
}

} // namespace zelvora
