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
    // One multi-argument arg(): a "%1" inside the server's message must stay as it is.
    return QStringLiteral("ServerCallException: %1, statusCode = %2")
        .arg(m_message.trimmed(), QString::number(m_statusCode));
}

ServerCallException ServerCallException::badRequest(const QString &body) {
    QString message = QStringLiteral("Bad request");
    if (!body.isEmpty())
        message += QStringLiteral(": ") + body;
    return {message, 400};
}

} // namespace zelvora
