/*
 * Turns one HTTP exchange into a RestResponse value: send issues the request through the given
 * network access manager, optionally forwards upload progress, awaits completion and copies
 * status, body, headers and error into the result, which header then searches.
 */
#include "restresponse.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>

#include <memory>

namespace zelvora::platform {

namespace {

// Deleter for the reply's unique_ptr that schedules deletion through the event loop instead of
// deleting at once.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

QByteArray RestResponse::header(QByteArrayView name) const {
    // When a name occurs more than once, the first match wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QCoro::Task<RestResponse> RestResponse::send(QNetworkAccessManager &network, QNetworkRequest request,
                                             QByteArray verb, QByteArray body, QIODevice *bodyDevice,
                                             ProgressCallback onUploadProgress) {
    // Deleted later: the coroutine resumes from inside the reply's own finished signal.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        bodyDevice ? network.sendCustomRequest(request, verb, bodyDevice)
                   : network.sendCustomRequest(request, verb, body));
    QMetaObject::Connection progress;
    if (onUploadProgress) {
        progress = QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                                    [onUploadProgress](qint64 sent, qint64 total) {
                                        // Only reports with a positive total reach the callback.
                                        if (total > 0) {
                                            onUploadProgress(sent, total);
                                        }
                                    });
    }
    co_await reply.get();
    // No progress call reaches the callback after the reply has finished.
    QObject::disconnect(progress);

    RestResponse response;
    // A transport failure without an HTTP reply leaves this attribute invalid, which converts to
    // status 0.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    response.networkError = reply->error();
    response.errorString = reply->errorString();
    co_return response;
}

} // namespace zelvora::platform
