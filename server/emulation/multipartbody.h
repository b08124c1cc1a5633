#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <variant>

class QIODevice;

namespace zelvora::server::emulation {

// A multipart upload's two parts: the object's JSON metadata, then its bytes, which stay where they
// are (an offset and a length into the body).
struct MultipartUpload {
    QJsonObject metadata;
    QByteArray contentType; // the bytes part's own Content-Type, empty when it has none
    qint64 dataOffset = 0;
    qint64 dataLength = 0;
};

// Reads a multipart/related body of the multipart upload form from `body` (a random-access
// device) without reading the bytes part; `contentType` is the request's Content-Type header with
// the boundary. Returns the parts or a description of what is wrong.
std::variant<MultipartUpload, QString> parseMultipartUpload(QIODevice &body, QByteArrayView contentType);

} // namespace zelvora::server::emulation
