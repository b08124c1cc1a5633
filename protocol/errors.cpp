#include "errors.h"

namespace zelvora {

const char *ZelvoraError::what() const noexcept {
    try {
        m_what = toString().toUtf8();
    } catch (...) {
        return "ZelvoraError";
    }
    return m_what.constData();
}

QString ServerCallException::toString() const {
    return QStringLiteral("ServerCallException: %1, statusCode = %2").arg(m_message.trimmed()).arg(m_statusCode);
}

ServerCallException ServerCallException::badRequest(const QString &body) {
    QString message = QStringLiteral("Bad request");
    if (!body.isEmpty())
        message += QStringLiteral(": ") + body;
    return {message, 400};
}

} // namespace zelvora
