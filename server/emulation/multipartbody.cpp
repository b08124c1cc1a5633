/*
 * Parses a two-part multipart/related upload: JSON metadata first, then the object's bytes. Only
 * the first 64 KiB are read to find both header blocks and the metadata. The end of the body is
 * read separately to find the closing delimiter. The bytes part is never loaded and is returned as
 * an offset and a length from the start of the body.
 */
#include "emulation/multipartbody.h"

#include <QIODevice>
#include <QJsonDocument>

namespace zelvora::server::emulation {

namespace {

constexpr qint64 kMaxHeadBytes = 64 * 1024; // the metadata part and both parts' headers

// The boundary parameter of a multipart/related content type, empty when there is none.
QByteArray boundaryOf(QByteArrayView contentType) {
    // The media type must be the first field, compared case-insensitively. The first boundary
    // parameter found wins.
    const QList<QByteArray> fields = contentType.toByteArray().split(';');
    if (fields.isEmpty() || fields.first().trimmed().toLower() != "multipart/related")
        return {};
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray field = fields[i].trimmed();
        const qsizetype equals = field.indexOf('=');
        if (equals <= 0 || field.first(equals).trimmed().toLower() != "boundary")
            continue;
        QByteArray value = field.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // A boundary over 70 characters is treated as absent, as is an empty quoted value.
        return value.size() <= 70 ? value : QByteArray();
    }
    return {};
}

// The value of one header in a part's header block.
QByteArray partHeader(QByteArrayView block, QByteArrayView name) {
    // Splits on line feeds only; trimmed removes the carriage return left on each line. The first
    // matching header wins, and no match gives an empty value.
    for (const QByteArray &line : block.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

std::variant<MultipartUpload, QString> parseMultipartUpload(QIODevice &body, QByteArrayView contentType) {
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty())
        return QStringLiteral("a multipart upload needs a multipart/related body with a boundary");
    const QByteArray delimiter = "--" + boundary;
    // Parsing always starts from the device's beginning, whatever its current position.
    if (!body.seek(0))
        return QStringLiteral("the body cannot be read");
    const qint64 size = body.size();
    // The metadata and both header blocks must fit in this window, or the searches below fail.
    const QByteArray head = body.read(std::min(size, kMaxHeadBytes));

    // --boundary CRLF headers CRLF CRLF metadata CRLF --boundary CRLF headers CRLF CRLF bytes…
    if (!head.startsWith(delimiter + "\r\n"))
        return QStringLiteral("the body does not start with its boundary");
    // Skips the opening delimiter and its CRLF.
    qsizetype at = delimiter.size() + 2;
    const qsizetype metadataStart = head.indexOf("\r\n\r\n", at);
    if (metadataStart < 0)
        return QStringLiteral("the metadata part has no end of headers");
    const QByteArray metadataType =
        partHeader(QByteArrayView(head).sliced(at, metadataStart - at), "content-type");
    if (!metadataType.toLower().startsWith("application/json"))
        return QStringLiteral("the first part must be the JSON metadata");
    at = metadataStart + 4;
    // The metadata ends at the next CRLF plus delimiter line, so a delimiter inside the JSON would
    // cut it short.
    const qsizetype metadataEnd = head.indexOf("\r\n" + delimiter + "\r\n", at);
    if (metadataEnd < 0)
        return QStringLiteral("the metadata part is too long or has no end");
    QJsonParseError error{};
    const QJsonDocument metadata = QJsonDocument::fromJson(head.sliced(at, metadataEnd - at), &error);
    if (error.error != QJsonParseError::NoError || !metadata.isObject())
        return QStringLiteral("the metadata part is not a JSON object");
    // Skips the CRLF, the delimiter and its CRLF to reach the data part's headers.
    at = metadataEnd + 2 + delimiter.size() + 2;
    const qsizetype dataStart = head.indexOf("\r\n\r\n", at);
    if (dataStart < 0)
        return QStringLiteral("the data part has no end of headers");

    MultipartUpload upload;
    upload.metadata = metadata.object();
    upload.contentType = partHeader(QByteArrayView(head).sliced(at, dataStart - at), "content-type");
    // dataOffset counts from the body's start, because head was read from offset 0.
    upload.dataOffset = dataStart + 4;

    // The closing delimiter ends the body, with at most a line break after it.
    const QByteArray closing = "\r\n" + delimiter + "--";
    // Reads only enough of the end for the closing delimiter and an optional CRLF. With boundary
    // "b" that is 9 bytes, or fewer when the data part is shorter.
    const qint64 tailSize = std::min<qint64>(size - upload.dataOffset, closing.size() + 2);
    if (!body.seek(size - tailSize))
        return QStringLiteral("the body cannot be read");
    const QByteArray tail = body.read(tailSize);
    qsizetype closingAt = -1;
    if (tail.endsWith(closing))
        closingAt = tail.size() - closing.size();
    else if (tail.endsWith(closing + "\r\n"))
        closingAt = tail.size() - closing.size() - 2;
    if (closingAt < 0)
        return QStringLiteral("the body does not end with its closing boundary");
    // The closing delimiter's absolute position minus dataOffset. With size 100, tailSize 9,
    // closingAt 0 and offset 40, the length is 91 − 40 = 51.
    upload.dataLength = size - tailSize + closingAt - upload.dataOffset;
    // Negative when the closing delimiter overlaps the data part's header block.
    if (upload.dataLength < 0)
        return QStringLiteral("the body does not end with its closing boundary");
    return upload;
}

} // namespace zelvora::server::emulation
