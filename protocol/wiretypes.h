#pragma once
// Value types carried by the wire protocol besides records: instants, durations,
// binary data, big integers, and the nullable shared box used for nested records.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zelvora {

/// An exact UTC instant with microsecond resolution.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;
/// A signed length of time with microsecond resolution.
using Duration = std::chrono::microseconds;

/// Raw bytes ("ByteData" on the wire).
struct ByteData {
    QByteArray bytes;
    bool operator==(const ByteData &) const = default;
};

/// An arbitrary-precision integer kept as its canonical decimal text.
struct BigInt {
    QString digits;
    bool operator==(const BigInt &) const = default;
};

/// A nullable, shared, immutable record. Nested records (a group inside a member inside a
/// group) use it so that decoding never copies whole trees and recursive types can be declared.
/// Two boxes are equal when both are empty or both hold equal values.
template <class T> class Box {
public:
    Box() = default;
    Box(std::nullopt_t) {}
    Box(T value)
        : m_ptr(std::make_shared<const T>(std::move(value))) {}
    explicit Box(std::shared_ptr<const T> ptr)
        : m_ptr(std::move(ptr)) {}

    explicit operator bool() const { return m_ptr != nullptr; }
    bool has_value() const { return m_ptr != nullptr; }
    const T &operator*() const { return *m_ptr; }
    const T *operator->() const { return m_ptr.get(); }
    const T &value() const {
        if (!m_ptr)
            throw std::logic_error("empty Box");
        return *m_ptr;
    }
    std::optional<T> toOptional() const { return m_ptr ? std::optional<T>(*m_ptr) : std::nullopt; }

    friend bool operator==(const Box &a, const Box &b) {
        if (a.m_ptr == b.m_ptr)
            return true;
        if (!a.m_ptr || !b.m_ptr)
            return false;
        return *a.m_ptr == *b.m_ptr;
    }

private:
    std::shared_ptr<const T> m_ptr;
};

/// Instant text form: YYYY-MM-DDTHH:MM:SS.mmmZ, with three more digits of microseconds before
/// the "Z" when they are not zero, and a signed six-digit year outside 0000..9999.
QString formatInstant(Instant t);
/// Appends the same text as UTF-8 (no allocation of a QString).
void appendInstant(QByteArray &out, Instant t);
/// Parses an ISO 8601 date-time: "T" or blank between date and time, optional fraction, offset
/// "Z"/"±hh:mm"/"±hhmm"/"±hh"; without an offset the text is local time of the system zone.
/// Returns nothing when the text is not such a date-time.
std::optional<Instant> parseInstant(std::string_view text);
/// The same for decoders: sets `out` and returns true, or returns false and leaves it alone.
/// (No optional on the way back: the common path stays in registers.)
bool parseInstant(std::string_view text, Instant &out);

/// "decode('<base64>', 'base64')".
QByteArray encodeByteData(const QByteArray &bytes);
std::optional<QByteArray> decodeByteData(std::string_view text);

/// Validates decimal big-integer text ("-123"); returns it canonical (no leading zeros, no "+").
std::optional<QString> parseBigInt(std::string_view text);

/// Instant from a calendar date and time of day in UTC (helper for tests and the server).
Instant makeInstant(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                    int microsecond = 0);

} // namespace zelvora
