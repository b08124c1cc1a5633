#pragma once
// The reader of the instant form the encoder writes, inline for the decoders: most instants on
// the wire take this path.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelvora::instantreader {

/// Days since 1970-01-01 of a calendar date; false when the month or day does not exist.
bool daysOfDate(long long year, unsigned month, unsigned day, long long &days);

// The form the encoder writes, YYYY-MM-DDTHH:MM:SS.mmmZ or YYYY-MM-DDTHH:MM:SS.mmmuuuZ, read
// at fixed positions (most instants on the wire), eight bytes at a time.
enum class Canonical { Parsed, OutOfRange, OtherForm };

inline uint64_t load8(const char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Byte i of an eight-byte little-endian load is bits 8i..8i+7. `digits` selects the bytes that
// must be ASCII digits, `separators` holds the exact bytes expected elsewhere.
inline bool matches(uint64_t v, uint64_t digits, uint64_t separators) {
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0ULL, zeros = 0x3030303030303030ULL,
                       six = 0x0606060606060606ULL;
    // A digit has high nibble 3 and stays there after adding 6; a byte of 0xFA or more would
    // carry into its neighbour, but such a byte fails its own test anyway.
    return (v & ~digits) == separators && (v & digits & high) == (zeros & digits) &&
           ((v + six) & digits & high) == (zeros & digits);
}

inline unsigned byteAt(uint64_t v, int i) {
    return unsigned(v >> (8 * i)) & 0xFF;
}

[[gnu::always_inline]] inline Canonical parseCanonicalInstant(std::string_view text,
                                                              long long &microsSinceEpoch) {
    static_assert(std::endian::native == std::endian::little,
                  "the instant reader assumes little-endian loads");
    const size_t n = text.size();
    if (n != 24 && n != 27)
        return Canonical::OtherForm;
    const char *t = text.data();
    // "YYYY-MM-", "DDTHH:MM", ":SS.mmm?" and, for microseconds, the last bytes "uuuZ".
    const uint64_t a = load8(t), b = load8(t + 8), c = load8(t + 16);
    const uint64_t lastFour = n == 27 ? load8(t + 19) >> 32 : 0; // bytes 23..26
    if (!matches(a, 0x00FFFF00FFFFFFFFULL, 0x2D00002D00000000ULL) ||
        !matches(b, 0xFFFF00FFFF00FFFFULL, 0x00003A0000540000ULL))
        return Canonical::OtherForm;
    if (n == 24 ? !matches(c, 0x00FFFFFF00FFFF00ULL, 0x5A0000002E00003AULL)
                : !matches(c, 0xFFFFFFFF00FFFF00ULL, 0x000000002E00003AULL) ||
                      !matches(lastFour, 0x0000000000FFFFFFULL, 0x000000005A000000ULL))
        return Canonical::OtherForm;
    // Digit values with the separators cleared, and the same with every byte i holding
    // 10 * digit i + digit i+1 (at most 99: no byte carries into the next).
    const uint64_t ad = (a & 0x00FFFF00FFFFFFFFULL) - (0x3030303030303030ULL & 0x00FFFF00FFFFFFFFULL);
    const uint64_t bd = (b & 0xFFFF00FFFF00FFFFULL) - (0x3030303030303030ULL & 0xFFFF00FFFF00FFFFULL);
    const uint64_t cd = (c & 0xFFFFFFFF00FFFF00ULL) - (0x3030303030303030ULL & 0xFFFFFFFF00FFFF00ULL);
    const auto pairs = [](uint64_t digits) { return digits * 10 + (digits >> 8); };
    const uint64_t bp = pairs(bd), cp = pairs(cd);
    // The instants of one answer cluster on a few days: the day of the last date read is kept.
    struct Day {
        uint64_t yearMonth = 0; // "YYYY-MM-"
        uint64_t day = 0;       // "DD"
        long long days = 0;
    };
    thread_local Day lastDay;
    long long days;
    if (a == lastDay.yearMonth && (b & 0xFFFF) == lastDay.day) {
        days = lastDay.days;
    } else {
        const uint64_t ap = pairs(ad);
        if (!daysOfDate(byteAt(ap, 0) * 100 + byteAt(ap, 2), byteAt(ap, 5), byteAt(bp, 0), days))
            return Canonical::OutOfRange;
        lastDay = Day{a, b & 0xFFFF, days};
    }
    const unsigned h = byteAt(bp, 3), mi = byteAt(bp, 6), s = byteAt(cp, 1);
    unsigned us = (byteAt(cp, 4) * 10 + byteAt(cd, 6)) * 1000;
    if (n == 27) {
        const uint64_t ld = (lastFour & 0xFFFFFF) - 0x303030;
        us += byteAt(cd, 7) * 100 + byteAt(pairs(ld), 1);
    }
    if (h > 24 || mi > 59 || s > 59 || (h == 24 && (mi || s || us)))
        return Canonical::OutOfRange;
    microsSinceEpoch = days * 86'400'000'000LL + ((long long)(h * 60 + mi) * 60 + s) * 1'000'000 + us;
    return Canonical::Parsed;
}

} // namespace zelvora::instantreader
