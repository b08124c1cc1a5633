/*
 * Decodes a chunked body in steps, keeping its state between feed() calls so that input may be cut
 * anywhere. feed() moves through size line, chunk data, the CRLF after the data, and trailer
 * lines. takeLine() and parseSize() do the line and number work, and any framing fault sets Error
 * for good.
 */
#include "http/chunkeddecoder.h"

namespace zelvora::server::http {

// A partial line is kept in m_line, so a line split across two calls is joined before it is
// checked.
bool ChunkedDecoder::takeLine(QByteArrayView input, qsizetype &pos, QByteArray &line) {
    const qsizetype end = input.indexOf('\n', pos);
    const qsizetype stop = end < 0 ? input.size() : end + 1;
    m_line.append(input.sliced(pos, stop - pos));
    pos = stop;
    // The count includes the CRLF, so 4095 bytes of text plus CRLF (4097) is an error.
    if (m_line.size() > maxLineBytes) {
        m_status = Status::Error;
        return false;
    }
    if (end < 0)
        return false;
    if (!m_line.endsWith("\r\n")) {
        m_status = Status::Error;
        return false;
    }
    line = m_line.chopped(2);
    m_line.clear();
    return true;
}

bool ChunkedDecoder::parseSize(const QByteArray &line) {
    const qsizetype semicolon = line.indexOf(';');
    const QByteArray digits = semicolon < 0 ? line : line.first(semicolon);
    // 15 hex digits keep the value far from overflow; no blanks, signs or prefixes.
    if (digits.isEmpty() || digits.size() > 15)
        return false;
    qint64 value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // At most 15 hex digits stay below 2^60, so the qint64 cannot overflow.
        value = value * 16 + digit;
    }
    m_remaining = value;
    return true;
}

qsizetype ChunkedDecoder::feed(QByteArrayView input, QByteArray &out) {
    qsizetype pos = 0;
    QByteArray line;
    while (m_status == Status::NeedMore && pos < input.size()) {
        switch (m_state) {
        case State::Size:
            if (!takeLine(input, pos, line))
                break;
            if (!parseSize(line)) {
                m_status = Status::Error;
                break;
            }
            // A zero size ends the chunks; trailer lines follow.
            m_state = m_remaining == 0 ? State::Trailer : State::Data;
            break;
        case State::Data: {
            // Takes no more than the chunk still needs or the input holds: with 10 bytes needed
            // and 4 left, it takes 4, 6 remain, and the state stays Data.
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, input.size() - pos));
            out.append(input.sliced(pos, take));
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            if (!takeLine(input, pos, line))
                break;
            if (!line.isEmpty())
                m_status = Status::Error;
            else
                m_state = State::Size;
            break;
        case State::Trailer:
            if (!takeLine(input, pos, line))
                break;
            // Non-empty trailer lines are read and dropped.
            if (line.isEmpty())
                m_status = Status::Done;
            break;
        }
    }
    // The loop stops on Done or Error, so bytes after the body stay unconsumed.
    return pos;
}

} // namespace zelvora::server::http
