#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace zelvora::platform {

// A failed Firebase Authentication operation. code() is the client-side error code
// ("user-not-found", "requires-recent-login", ...); message() is the service's own text
// (or a description of a client-side failure).
class FirebaseAuthException : public std::runtime_error {
public:
    FirebaseAuthException(QString code, QString message);

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }

    // The client code for a REST error message such as "EMAIL_NOT_FOUND" or
    // "WEAK_PASSWORD : Password should be at least 6 characters" (detail after " : ").
    static QString codeForServerMessage(const QString &serverMessage);

    // The exception for an error response of the identity or secure-token service.
    static FirebaseAuthException fromErrorResponse(int httpStatus, const QByteArray &body);

private:
    QString m_code;
    QString m_message;
};

} // namespace zelvora::platform
