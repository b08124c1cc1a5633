#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zelvora::server::http {

// Decodes a "Transfer-Encoding: chunked" body incrementally, as its bytes arrive.
//
// Chunk sizes are hexadecimal (extensions after ';' are ignored), each chunk ends with CRLF, a zero
// size ends the body and is followed by optional trailer lines and an empty line. Lines longer than
// `maxLineBytes` and malformed framing are errors.
class ChunkedDecoder {
public:
    enum class Status { NeedMore, Done, Error };
    static constexpr qsizetype maxLineBytes = 4096;

    // Consumes what it can of `input`, appends the decoded bytes to `out` and returns how many input
    // bytes it consumed. After Done, bytes past the body's end are left unconsumed.
    qsizetype feed(QByteArrayView input, QByteArray &out);
    Status status() const { return m_status; }

private:
    enum class State { Size, Data, DataEnd, Trailer };
    // Takes a CRLF-terminated line from `input` at `pos`; false when the line is not complete yet.
    bool takeLine(QByteArrayView input, qsizetype &pos, QByteArray &line);
    bool parseSize(const QByteArray &line);

    State m_state = State::Size;
    Status m_status = Status::NeedMore;
    qint64 m_remaining = 0;
    QByteArray m_line;
};

} // namespace zelvora::server::http
