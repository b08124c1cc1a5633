#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <utility>

class QIODevice;
class QTemporaryFile;

namespace zelvora::server::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

QByteArray methodName(Method method);

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One HTTP request, copied out of the transport so that a handler may keep it across awaits.
struct Request {
    Method method = Method::Get;
    QUrl url;
    // The path as it arrived, still percent-encoded ("%2F" stays distinguishable from "/").
    QString encodedPath;
    // What follows the registered prefix for prefix routes (percent-encoded); empty for exact routes.
    QString pathRemainder;
    QUrlQuery query;
    HeaderList headers;
    // The body in memory, or (for routes that spool) empty with the bytes in `bodyFile`.
    QByteArray body;
    std::shared_ptr<QTemporaryFile> bodyFile;
    QHostAddress remoteAddress;

    qint64 bodySize() const;

    // Header value by case-insensitive name; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // Query value fully decoded; empty when absent.
    QString queryValue(const QString &key) const;
    bool hasQueryItem(const QString &key) const { return query.hasQueryItem(key); }
    // Fields of an application/x-www-form-urlencoded body, fully decoded.
    QUrlQuery formBody() const;
    bool isFromLoopback() const;
    // A development call of this machine's own tools: from loopback, with no Origin or a loopback
    // one, and (when it sends a body) a JSON content type, which a web page can't send cross-site
    // without the browser asking first.
    bool isLocalDevelopmentCall() const;
};

// What a handler answers. A body is either in memory (`body`) or streamed from `file`.
struct Response {
    int status = 200;
    QByteArray contentType;
    HeaderList headers;
    QByteArray body;
    // A random-access device (usually a QFile), sent from `fileOffset` for `fileLength` bytes (the
    // rest of it when negative); what is sent is the Content-Length.
    std::shared_ptr<QIODevice> file;
    qint64 fileOffset = 0;
    qint64 fileLength = -1;

    static Response json(const QJsonObject &object, int status = 200);
    static Response json(const QJsonDocument &document, int status = 200);
    static Response html(const QByteArray &page, int status = 200);
    static Response text(const QByteArray &text, int status = 200);
    static Response empty(int status);
    // A redirect; `status` is 303 unless told otherwise.
    static Response redirect(const QUrl &location, int status = 303);

    Response &withHeader(const QByteArray &name, const QByteArray &value);
    QByteArray headerValue(QByteArrayView name) const;
};

// One byte range of a "Range: bytes=…" request header, resolved against a body of `size` bytes.
struct ByteRange {
    enum class Kind {
        Whole,         // no header, another unit, or several ranges: the whole body is sent
        Part,          // bytes first..last (inclusive)
        Unsatisfiable, // a well-formed range that lies wholly past the end: 416
    };
    Kind kind = Kind::Whole;
    qint64 first = 0;
    qint64 last = -1;
};

ByteRange parseByteRange(QByteArrayView header, qint64 size);

} // namespace zelvora::server::http
