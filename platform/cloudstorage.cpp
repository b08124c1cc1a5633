/*
 * Builds storage failures. The what() text is "[code] message", and an HTTP error response maps to
 * a client code by its status, with the message taken from the JSON body when there is one.
 */
#include "cloudstorage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelvora::platform {

CloudStorageException::CloudStorageException(QString code, QString message, int httpStatus)
    : std::runtime_error(QStringLiteral("[%1] %2").arg(code, message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_httpStatus(httpStatus) {}

CloudStorageException CloudStorageException::fromErrorResponse(int httpStatus, const QByteArray &body) {
    QString code;
    // Only 401, 402, 403 and 404 have their own codes, so 500, for example, becomes "unknown".
    switch (httpStatus) {
    case 401:
        code = QStringLiteral("unauthenticated");
        break;
    case 402:
        code = QStringLiteral("quota-exceeded");
        break;
    case 403:
        code = QStringLiteral("unauthorized");
        break;
    case 404:
        code = QStringLiteral("object-not-found");
        break;
    default:
        code = QStringLiteral("unknown");
    }
    // Reads body.error.message. A body that isn't JSON or lacks these keys gives an empty value at
    // each step instead of failing.
    QString message = QJsonDocument::fromJson(body)
                          .object()
                          .value(QStringLiteral("error"))
                          .toObject()
                          .value(QStringLiteral("message"))
                          .toString();
    if (message.isEmpty()) {
        // For example, status 503 with an empty body gives "The storage service answered with HTTP
        // status 503."
        message = QStringLiteral("The storage service answered with HTTP status %1.").arg(httpStatus);
    }
    return CloudStorageException(code, message, httpStatus);
}

} // namespace zelvora::platform
