#pragma once
// What the storage service's source files share: its path prefix and the error body of the protocol.

#include "http/httptypes.h"

#include <QJsonObject>

namespace zelvora::server::emulation::storagehttp {

inline const QString kPrefix = QStringLiteral("/v0/b/");
constexpr qint64 kMiB = 1024 * 1024;
// What a multipart body may carry besides the object's bytes: boundaries, part headers, metadata.
constexpr qint64 kMultipartOverhead = 64 * 1024;

inline http::Response storageError(int status, const QString &message) {
    return http::Response::json(QJsonObject{{"error", QJsonObject{{"code", status}, {"message", message}}}},
                                status);
}

inline bool isSafeContentType(QByteArrayView type) {
    if (type.isEmpty() || type.size() > 255)
        return false;
    for (char c : type) {
        if (quint8(c) < 0x20 || quint8(c) >= 0x7F)
            return false;
    }
    return true;
}

} // namespace zelvora::server::emulation::storagehttp
