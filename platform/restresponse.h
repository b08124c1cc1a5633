#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>

class QIODevice;
class QNetworkAccessManager;

namespace zelvora::platform {

// The outcome of one HTTP exchange of the REST clients: either an HTTP status with its
// body, or a transport failure (status 0) with the network error's text.
struct RestResponse {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorString;

    bool hasHttpStatus() const { return status > 0; }
    bool isSuccess() const { return status >= 200 && status < 300; }
    // A response header by case-insensitive name; empty when absent.
    QByteArray header(QByteArrayView name) const;

    using ProgressCallback = std::function<void(qint64 sent, qint64 total)>;

    // Sends one request and waits for the whole response. A body device is read as the
    // request is sent (streamed) and must outlive the call.
    static QCoro::Task<RestResponse> send(QNetworkAccessManager &network, QNetworkRequest request,
                                          QByteArray verb, QByteArray body = {},
                                          QIODevice *bodyDevice = nullptr,
                                          ProgressCallback onUploadProgress = {});
};

} // namespace zelvora::platform
