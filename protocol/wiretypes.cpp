/*
 * Converts the protocol's scalar text forms: instants to and from ISO 8601 text, byte data wrapped
 * in a decode('…', 'base64') expression, and decimal big integers. An instant is a count of
 * microseconds since the Unix epoch. daysFromCivil and civilFromDays map between day numbers and
 * proleptic Gregorian dates with 64-bit years, and appendInstant, makeInstant, parseWrittenInstant
 * and instantreader::daysOfDate all build on them. parseInstant tries the canonical parser of
 * instantreader first and falls back to parseWrittenInstant only for other forms. Text without an
 * offset is read as wall-clock time of the system zone through QDateTime.
 */
#include "wiretypes.h"

#include "instantreader_p.h"

#include <QDateTime>
#include <QTimeZone>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace zelvora {

using namespace std::chrono;

namespace {

// Writes exactly width digits right to left, zero-padded, then advances p past them. value must be
// non-negative, and digits above width are dropped. Example: value 7 with width 2 gives "07".
void appendDigits(char *&p, long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    p += width;
}

constexpr long long kMicrosPerDay = 86'400'000'000LL;

// Proleptic Gregorian calendar over the whole range of Instant (std::chrono::year stops at
// +-32767, instants reach about +-292000 years).
[[gnu::always_inline]] constexpr long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls at the end of the year, and the era
    // division floors for negative years. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy
    // 306 and doe 135080, and 4*146097+135080-719468 gives 0, as the static assertion below
    // checks.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

struct CivilDate {
    long long year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil. Day 0 is shifted to 0000-03-01 and split into 400-year eras of 146097
// days. The year of era, the day of year and a March-based month are then recovered, with January
// and February moved into the following year.
constexpr CivilDate civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {(long long)yoe + era * 400 + (m <= 2), m, d};
}

// Gregorian leap rule; with C++ remainders it also holds for negative years, so -400 is a leap
// year because -400 % 400 is 0.
constexpr unsigned daysInMonth(long long y, unsigned m) {
    if (m == 2)
        return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
    return (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(civilFromDays(-1).year == 1969 && civilFromDays(-1).day == 31);

} // namespace

bool instantreader::daysOfDate(long long year, unsigned month, unsigned day, long long &days) {
    // Rejecting impossible dates such as February 30 here returns false and leaves days unchanged.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    days = daysFromCivil(year, month, day);
    return true;
}

void appendInstant(QByteArray &out, Instant t) {
    const long long total = t.time_since_epoch().count();
    // C++ division truncates toward zero, so before 1970 the remainder is negative and is moved
    // into the previous day. Example: -1 µs gives day -1 and 86399999999 µs, written
    // 1969-12-31T23:59:59.999999Z.
    long long dayNumber = total / kMicrosPerDay;
    long long us = total % kMicrosPerDay; // microseconds within the day, made >= 0 below
    if (us < 0) {
        us += kMicrosPerDay;
        --dayNumber;
    }
    const CivilDate date = civilFromDays(dayNumber);
    const long long secs = us / 1'000'000;
    const long long micros = us % 1'000'000;

    // The longest text, a signed six-digit year with microseconds, takes 30 characters.
    char buf[40];
    char *p = buf;
    const long long y = date.year;
    // Years before 0 or after 9999 get a sign and six digits, enough for the range of Instant.
    if (y >= 0 && y <= 9999) {
        appendDigits(p, y, 4);
    } else {
        *p++ = y < 0 ? '-' : '+';
        appendDigits(p, y < 0 ? -y : y, 6);
    }
    *p++ = '-';
    appendDigits(p, date.month, 2);
    *p++ = '-';
    appendDigits(p, date.day, 2);
    *p++ = 'T';
    appendDigits(p, secs / 3600, 2);
    *p++ = ':';
    appendDigits(p, secs / 60 % 60, 2);
    *p++ = ':';
    appendDigits(p, secs % 60, 2);
    *p++ = '.';
    // Milliseconds are always written; the last three microsecond digits appear only when nonzero,
    // so 12.345000 s gives ".345" and 12.345678 s gives ".345678".
    appendDigits(p, micros / 1000, 3);
    if (micros % 1000 != 0)
        appendDigits(p, micros % 1000, 3);
    *p++ = 'Z';
    out.append(buf, p - buf);
}

QString formatInstant(Instant t) {
    QByteArray out;
    appendInstant(out, t);
    // The text is ASCII only, so the Latin-1 conversion is exact.
    return QString::fromLatin1(out);
}

Instant makeInstant(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
    // There are no range checks: fields are added as durations, so out-of-range values roll over,
    // e.g. hour 25 lands at 01:00 of the next day.
    return Instant{microseconds{daysFromCivil(y, mo, d) * kMicrosPerDay}} + hours{h} + minutes{mi} +
           seconds{s} + microseconds{us};
}

namespace {

struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool atEnd() const { return i >= s.size(); }
    // At the end peek yields '\0', which matches no character the parser expects, so callers need
    // no separate bounds check.
    char peek() const { return atEnd() ? '\0' : s[i]; }
    bool digit() const { return !atEnd() && s[i] >= '0' && s[i] <= '9'; }
    // Reads exactly n digits.
    bool digits(int n, long long &out) {
        // On failure out is left alone, but i may already have moved past some digits.
        long long v = 0;
        for (int k = 0; k < n; ++k) {
            if (!digit())
                return false;
            v = v * 10 + (s[i++] - '0');
        }
        out = v;
        return true;
    }
    bool accept(char c) {
        if (peek() == c) {
            ++i;
            return true;
        }
        return false;
    }
};

} // namespace

namespace {

/// Every other accepted form: six-digit years, basic format, offsets, local time, fractions of
/// any length. Kept out of line so that the canonical path stays small.
[[gnu::noinline]] std::optional<Instant> parseWrittenInstant(std::string_view text) {
    Cursor c{text};
    // Date: [+-]YYYYYY or YYYY, then -MM-DD or MMDD.
    long long yearValue = 0;
    int sign = 1;
    // A sign is allowed only together with a six-digit year; an unsigned year must have exactly
    // four digits.
    if (c.peek() == '+' || c.peek() == '-') {
        sign = c.peek() == '-' ? -1 : 1;
        ++c.i;
        if (!c.digits(6, yearValue))
            return std::nullopt;
    } else if (!c.digits(4, yearValue)) {
        return std::nullopt;
    }
    yearValue *= sign;
    long long mon = 0, day = 0;
    // The date is either all extended (YYYY-MM-DD) or all basic (YYYYMMDD); mixing the two fails
    // at the second part.
    if (c.accept('-')) {
        if (!c.digits(2, mon) || !c.accept('-') || !c.digits(2, day))
            return std::nullopt;
    } else if (!c.digits(2, mon) || !c.digits(2, day)) {
        return std::nullopt;
    }
    long long hh = 0, mm = 0, ss = 0, micros = 0;
    bool hasOffset = false;
    long long offsetMinutes = 0;
    if (c.peek() == 'T' || c.peek() == 't' || c.peek() == ' ') {
        ++c.i;
        if (!c.digits(2, hh))
            return std::nullopt;
        // A colon after the hours selects the form for seconds: with colons the seconds need a
        // colon, without them they follow directly. Seconds are optional either way.
        const bool colons = c.accept(':');
        if (!c.digits(2, mm))
            return std::nullopt;
        if (colons ? c.accept(':') : c.digit()) {
            if (!c.digits(2, ss))
                return std::nullopt;
            if (c.accept('.') || c.accept(',')) {
                if (!c.digit())
                    return std::nullopt;
                int n = 0;
                long long frac = 0;
                // Digits past the sixth are consumed but dropped, truncating rather than rounding;
                // fewer digits are padded, so ".5" becomes 500000 µs.
                while (c.digit()) {
                    if (n < 6) {
                        frac = frac * 10 + (c.s[c.i] - '0');
                        ++n;
                    }
                    ++c.i;
                }
                while (n < 6) {
                    frac *= 10;
                    ++n;
                }
                micros = frac;
            }
        }
        if (c.accept('Z') || c.accept('z')) {
            hasOffset = true;
        } else if (c.peek() == '+' || c.peek() == '-') {
            const int osign = c.peek() == '-' ? -1 : 1;
            ++c.i;
            long long oh = 0, om = 0;
            if (!c.digits(2, oh))
                return std::nullopt;
            // Offset minutes are optional: "+05", "+0530" and "+05:30" are all accepted.
            if (c.accept(':')) {
                if (!c.digits(2, om))
                    return std::nullopt;
            } else if (c.digit() && !c.digits(2, om)) {
                return std::nullopt;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            hasOffset = true;
            offsetMinutes = osign * (oh * 60 + om);
        }
    }
    // Trailing characters make the text invalid, and so does an offset after a date without a
    // time.
    if (!c.atEnd())
        return std::nullopt;
    // Hour 24 is accepted only as 24:00:00 with no fraction, which the arithmetic below turns into
    // midnight of the next day; second 60 is rejected.
    if (mon < 1 || mon > 12 || day < 1 || unsigned(day) > daysInMonth(yearValue, unsigned(mon)) || hh > 24 ||
        mm > 59 || ss > 59 || (hh == 24 && (mm || ss || micros)))
        return std::nullopt;
    // Six-digit years reach beyond what 64-bit microseconds hold: check before computing.
    const long long dayNumber = daysFromCivil(yearValue, unsigned(mon), unsigned(day));
    // The offset is subtracted to reach UTC: 12:00+02:00 gives 10:00 UTC.
    const long long timeOfDay = ((hh * 60 + mm) * 60 + ss) * 1'000'000 + micros - offsetMinutes * 60'000'000;
    long long total = 0;
    if (__builtin_mul_overflow(dayNumber, kMicrosPerDay, &total) ||
        __builtin_add_overflow(total, timeOfDay, &total))
        return std::nullopt;
    if (hasOffset)
        return Instant{microseconds{total}};

    // Local wall-clock time of the system zone; the sub-millisecond part is carried over as is.
    const long long wallMs = total >= 0 ? total / 1000 : -((-total + 999) / 1000);
    const long long subMs = total - wallMs * 1000;
    const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(wallMs, QTimeZone::utc());
    // The UTC fields of that value are reused as date and time in the system zone, so QDateTime
    // applies the zone's offset for that wall-clock time.
    const QDateTime local(asUtc.date(), asUtc.time(), QTimeZone::systemTimeZone());
    if (!local.isValid())
        return std::nullopt;
    return Instant{milliseconds{local.toMSecsSinceEpoch()}} + microseconds{subMs};
}

} // namespace

bool parseInstant(std::string_view text, Instant &out) {
    using namespace instantreader;
    long long canonicalMicros = 0;
    // The canonical parser decides first: OutOfRange fails outright without trying the general
    // parser, and only OtherForm falls through.
    switch (parseCanonicalInstant(text, canonicalMicros)) {
    case Canonical::Parsed:
        out = Instant{microseconds{canonicalMicros}};
        return true;
    case Canonical::OutOfRange:
        return false;
    case Canonical::OtherForm:
        break;
    }
    const auto written = parseWrittenInstant(text);
    if (written)
        out = *written;
    return written.has_value();
}

std::optional<Instant> parseInstant(std::string_view text) {
    Instant t;
    if (parseInstant(text, t))
        return t;
    return std::nullopt;
}

QByteArray encodeByteData(const QByteArray &bytes) {
    return "decode('" + bytes.toBase64() + "', 'base64')";
}

std::optional<QByteArray> decodeByteData(std::string_view text) {
    // 20 characters is the wrapper length of encodeByteData: 8 for "decode('" before the payload
    // and 12 for "', 'base64')" after it. Only the text between them is decoded, and any Base64
    // error gives nothing.
    if (text.size() < 20)
        return std::nullopt;
    const auto inner = text.substr(8, text.size() - 20);
    const auto result = QByteArray::fromBase64Encoding(QByteArray(inner.data(), qsizetype(inner.size())),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

std::optional<QString> parseBigInt(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return std::nullopt;
    }
    // Leading zeros are stripped but the last digit is kept, and zero loses its sign: "+007" gives
    // "7" and "-000" gives "0".
    while (i + 1 < text.size() && text[i] == '0')
        ++i;
    QString digits = QString::fromLatin1(text.data() + i, qsizetype(text.size() - i));
    if (negative && digits != QLatin1String("0"))
        digits.prepend(u'-');
    return digits;
}

} // namespace zelvora
