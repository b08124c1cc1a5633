#pragma once
// Failure kinds of server calls and of decoding.

#include <QString>

#include <exception>

namespace zelvora {

/// Base of every failure the protocol layer raises; `toString()` is the text shown to users.
class ZelvoraError : public std::exception {
public:
    virtual QString toString() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

/// A server call that failed with an HTTP status or a socket error (status code -1).
class ServerCallException : public ZelvoraError {
public:
    ServerCallException(QString message, int statusCode)
        : m_message(std::move(message))
        , m_statusCode(statusCode) {}
    const QString &message() const { return m_message; }
    int statusCode() const { return m_statusCode; }
    /// "ServerCallException: <message>, statusCode = <code>".
    QString toString() const override;

    static ServerCallException badRequest(const QString &body = {});
    static ServerCallException unauthorized() { return {QStringLiteral("Unauthorized"), 401}; }
    static ServerCallException forbidden() { return {QStringLiteral("Forbidden"), 403}; }
    static ServerCallException notFound() { return {QStringLiteral("Not found"), 404}; }
    static ServerCallException internalServerError() {
        return {QStringLiteral("Internal server error"), 500};
    }

private:
    QString m_message;
    int m_statusCode;
};

/// No response head arrived within the response timeout.
class TimeoutException : public ZelvoraError {
public:
    explicit TimeoutException(QString what)
        : m_text(std::move(what)) {}
    QString toString() const override { return QStringLiteral("TimeoutException: ") + m_text; }

private:
    QString m_text;
};

/// Data that does not have the shape of the expected value.
class DecodingException : public ZelvoraError {
public:
    explicit DecodingException(QString message)
        : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    QString toString() const override { return QStringLiteral("DecodingException: ") + m_message; }

private:
    QString m_message;
};

/// An enum name that is not one of the constants ("Value "x" cannot be converted to "E"").
class ArgumentError : public DecodingException {
public:
    using DecodingException::DecodingException;
    QString toString() const override { return QStringLiteral("Invalid argument(s): ") + message(); }
};

/// A class name that the registry does not know, or a value it cannot serialize.
class FormatException : public DecodingException {
public:
    using DecodingException::DecodingException;
    QString toString() const override { return QStringLiteral("FormatException: ") + message(); }
};

} // namespace zelvora
