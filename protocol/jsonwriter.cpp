/*
 * Implements the out-of-line JsonWriter members: keys, numbers and strings, plus the byte-level
 * string escaping they share. Each writer calls separate() first, so commas land only between
 * siblings.
 */
#include "jsonwriter.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zelvora {

void JsonWriter::key(std::string_view name) {
    separate();
    m_out.append('"');
    appendEscaped(name);
    // Setting m_afterKey makes the value's own separate() skip the comma, so the pair comes out as
    // "a":1 with no comma after the colon.
    m_out.append("\":", 2);
    m_afterKey = true;
}

void JsonWriter::rawKey(std::string_view quotedKeyWithColon) {
    separate();
    // Written byte for byte, with no escaping: the caller supplies the quotes, any escapes and the
    // colon, as in "id":.
    m_out.append(quotedKeyWithColon.data(), qsizetype(quotedKeyWithColon.size()));
    m_afterKey = true;
}

void JsonWriter::intValue(qint64 v) {
    separate();
    char buf[24];
    // 24 bytes cover the longest qint64, -9223372036854775808, which is 20 characters.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, res.ptr - buf);
}

void JsonWriter::doubleValue(double v) {
    // The check runs before separate(), so a rejected value leaves no stray comma behind.
    if (!std::isfinite(v))
        throw std::invalid_argument("JSON cannot represent a non-finite number");
    separate();
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view text(buf, size_t(res.ptr - buf));
    m_out.append(buf, qsizetype(text.size()));
    // to_chars writes the shortest round-trip form, so 3.0 comes out as "3" and gets its ".0"
    // back. Values like 0.5 or 1e+20 already contain a dot or exponent and are left alone.
    if (text.find_first_of(".e") == std::string_view::npos)
        m_out.append(".0", 2);
}

void JsonWriter::stringValue(const QString &v) {
    separate();
    m_out.append('"');
    const QByteArray utf8 = v.toUtf8();
    appendEscaped(std::string_view(utf8.constData(), size_t(utf8.size())));
    m_out.append('"');
}

void JsonWriter::stringValue(std::string_view utf8) {
    separate();
    m_out.append('"');
    appendEscaped(utf8);
    m_out.append('"');
}

void JsonWriter::appendEscaped(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        // Only control bytes, the quote and the backslash are escaped. Bytes of 0x80 and up, which
        // make up UTF-8 multibyte sequences, pass through unchanged as part of bulk runs.
        if (ch >= 0x20 && ch != '"' && ch != '\\')
            continue;
        m_out.append(s.data() + start, qsizetype(i - start));
        start = i + 1;
        switch (ch) {
        case '"':
            m_out.append("\\\"", 2);
            break;
        case '\\':
            m_out.append("\\\\", 2);
            break;
        case '\n':
            m_out.append("\\n", 2);
            break;
        case '\r':
            m_out.append("\\r", 2);
            break;
        case '\t':
            m_out.append("\\t", 2);
            break;
        case '\b':
            m_out.append("\\b", 2);
            break;
        case '\f':
            m_out.append("\\f", 2);
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[ch >> 4], hex[ch & 15]};
            m_out.append(esc, 6);
        }
        }
    }
    // Flushes the run after the last escaped byte, or the whole string when nothing needed
    // escaping.
    m_out.append(s.data() + start, qsizetype(s.size() - start));
}

} // namespace zelvora
