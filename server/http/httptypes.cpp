/*
 * Builds and inspects the request and response values that handlers work with: method names,
 * case-insensitive header lookup, form and loopback checks, response factories and the parsing of
 * one Range header. Each factory sets only a status, a content type and a body or header.
 * withHeader appends, so a repeated name keeps every copy, and headerValue finds the first.
 * parseByteRange resolves a single range against a known size and answers Whole for anything it
 * does not honour.
 */
#include "http/httptypes.h"

#include <QIODevice>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>

namespace zelvora::server::http {

QByteArray methodName(Method method) {
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Head:
        return "HEAD";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Patch:
        return "PATCH";
    case Method::Delete:
        return "DELETE";
    case Method::Options:
        return "OPTIONS";
    case Method::Other:
        break;
    }
    return "OTHER";
}

qint64 Request::bodySize() const {
    // A spooled body reports the temporary file's current size; `body` is then expected to be
    // empty.
    return bodyFile ? bodyFile->size() : body.size();
}

QByteArray Request::header(QByteArrayView name) const {
    // Linear scan; when a header repeats, the first occurrence wins.
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString Request::queryValue(const QString &key) const {
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QUrlQuery Request::formBody() const {
    // '+' stands for a blank in form bodies; QUrlQuery leaves it alone.
    QByteArray text = body;
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

bool Request::isFromLoopback() const {
    bool mapped = false;
    const quint32 v4 = remoteAddress.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).isLoopback();
    return remoteAddress.isLoopback();
}

bool Request::isLocalDevelopmentCall() const {
    if (!isFromLoopback())
        return false;
    const QByteArray origin = header("origin");
    // A missing Origin passes; a present one must name localhost or a loopback address literal.
    if (!origin.isEmpty()) {
        const QString host = QUrl(QString::fromLatin1(origin)).host();
        if (host != QLatin1String("localhost") && !QHostAddress(host).isLoopback())
            return false;
    }
    if (method == Method::Get || method == Method::Head)
        return true;
    // "Application/JSON; charset=utf-8" becomes "application/json" and passes. A missing header
    // splits into one empty part, so first() is safe and the call is refused.
    const QByteArray type = header("content-type").split(';').first().trimmed().toLower();
    return type == "application/json";
}

Response Response::json(const QJsonObject &object, int status) {
    return json(QJsonDocument(object), status);
}

Response Response::json(const QJsonDocument &document, int status) {
    Response response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = document.toJson(QJsonDocument::Compact);
    return response;
}

Response Response::html(const QByteArray &page, int status) {
    Response response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = page;
    return response;
}

Response Response::text(const QByteArray &text, int status) {
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text;
    return response;
}

Response Response::empty(int status) {
    Response response;
    response.status = status;
    return response;
}

Response Response::redirect(const QUrl &location, int status) {
    Response response;
    response.status = status;
    // Only the Location header is set: no body and no content type.
    response.headers.append({"Location", location.toEncoded()});
    return response;
}

Response &Response::withHeader(const QByteArray &name, const QByteArray &value) {
    headers.append({name, value});
    return *this;
}

QByteArray Response::headerValue(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace zelvora::server::http

namespace zelvora::server::http {

namespace {

// A run of ASCII digits as a non-negative number; nullopt for anything else or an overflow.
std::optional<qint64> digits(QByteArrayView text) {
    // The largest 18-digit number, 10^18 - 1, fits in qint64, so the loop below cannot overflow; a
    // 19th digit could.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

ByteRange parseByteRange(QByteArrayView header, qint64 size) {
    const QByteArrayView value = QByteArrayView(header).trimmed();
    constexpr QByteArrayView unit("bytes=");
    // The unit is compared case-insensitively, and something must follow it: "bytes=" alone gives
    // Whole.
    if (value.size() <= unit.size() || value.first(unit.size()).toByteArray().toLower() != unit)
        return {};
    const QByteArrayView set = value.sliced(unit.size()).trimmed();
    const qsizetype dash = set.indexOf('-');
    // A list of ranges or a value without a dash falls back to the whole body.
    if (set.contains(',') || dash < 0)
        return {};
    const QByteArrayView from = set.first(dash).trimmed();
    const QByteArrayView to = set.sliced(dash + 1).trimmed();
    if (from.isEmpty()) {
        // The last n bytes.
        const auto suffix = digits(to);
        if (!suffix)
            return {};
        // With size 1000, "bytes=-200" gives 800..999, and "bytes=-5000" is clamped to 0..999.
        if (*suffix == 0 || size == 0)
            return {ByteRange::Kind::Unsatisfiable};
        return {ByteRange::Kind::Part, std::max<qint64>(0, size - *suffix), size - 1};
    }
    const auto first = digits(from);
    // An open end such as "500-" runs to the last byte. For an empty body, `last` becomes -1, but
    // the `first >= size` check answers Unsatisfiable first.
    const auto last = to.isEmpty() ? std::optional<qint64>(size - 1) : digits(to);
    if (!first || !last || (!to.isEmpty() && *last < *first))
        return {};
    if (*first >= size)
        return {ByteRange::Kind::Unsatisfiable};
    // With size 1000, "bytes=0-99999" is clamped to 0..999, while a reversed "bytes=5-3" was
    // already sent back as Whole.
    return {ByteRange::Kind::Part, *first, std::min(*last, size - 1)};
}

} // namespace zelvora::server::http
