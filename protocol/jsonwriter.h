#pragma once
// A compact, ordered JSON writer. Members come out exactly in the order they are written,
// integral doubles keep their ".0", and text is escaped as UTF-8.

#include <QByteArray>
#include <QString>

#include <string_view>

namespace zelvora {

class JsonWriter {
public:
    JsonWriter() { m_out.reserve(256); }

    void beginObject() {
        separate();
        m_out.append('{');
        m_first = true;
    }
    void endObject() {
        m_out.append('}');
        m_first = false;
    }
    void beginArray() {
        separate();
        m_out.append('[');
        m_first = true;
    }
    void endArray() {
        m_out.append(']');
        m_first = false;
    }

    /// Writes `"name":` (with a comma before it when needed); the value follows.
    void key(std::string_view name);
    /// Writes a pre-escaped `"name":` prefix; used by record encoders for speed.
    void rawKey(std::string_view quotedKeyWithColon);

    void nullValue() {
        separate();
        m_out.append("null", 4);
    }
    void boolValue(bool v) {
        separate();
        v ? m_out.append("true", 4) : m_out.append("false", 5);
    }
    void intValue(qint64 v);
    void doubleValue(double v);
    void stringValue(const QString &v);
    void stringValue(std::string_view utf8);
    /// Appends already-encoded JSON as one value.
    void rawValue(std::string_view json) {
        separate();
        m_out.append(json.data(), qsizetype(json.size()));
    }

    const QByteArray &data() const { return m_out; }
    QByteArray take() { return std::move(m_out); }
    QByteArray &buffer() { return m_out; }
    /// Marks that a value was written directly into buffer().
    void valueWritten() {
        m_first = false;
        m_afterKey = false;
    }
    void prepareValue() { separate(); }

private:
    void separate() {
        if (m_afterKey) {
            m_afterKey = false;
        } else if (!m_first) {
            m_out.append(',');
        }
        m_first = false;
    }
    void appendEscaped(std::string_view utf8);

    QByteArray m_out;
    bool m_first = true;
    bool m_afterKey = false;
};

} // namespace zelvora
