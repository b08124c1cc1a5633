/*
 * Runs a real HTTP server on a loopback port, with the emulated services mounted on it, for tests
 * that talk to it over real HTTP. The constructor installs the capturing message handler once,
 * chooses a data folder, sets defaults that `adjust` may override, then creates the emulation,
 * wires its clock and routes, and listens. If the emulation cannot be created or listening fails,
 * the emulation pointer stays null so `isRunning()` is false and `startError()` says why. The
 * request helpers form a chain: `signUpAnonymous` calls `identity`, then `postJson` or `postForm`,
 * then `post` and `get`, then `send`, and finally `httpRequest`, which blocks on a local event
 * loop.
 */
#include "testserver.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace zelvora::server;

namespace {
// While this is null the capture handler has not been installed. Once set, later TestServer
// instances skip the installation.
QtMessageHandler previousHandler = nullptr;

// Each message is stored and then passed on to the earlier handler, so logging still reaches its
// usual output.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    TestServer::messages().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

QJsonObject Reply::json() const {
    // Text that is not valid JSON, or not a JSON object, yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

QStringList &TestServer::messages() {
    // A function-local static shared by every TestServer in the process. Nothing here clears it.
    static QStringList list;
    return list;
}

TestServer::TestServer(const Adjust &adjust, const QString &dataDir) {
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(captureMessage);
    if (dataDir.isEmpty()) {
        // The temporary folder lives as long as this object. Passing an existing `dataDir` lets a
        // restarted server see earlier data.
        m_tempDir = std::make_unique<QTemporaryDir>();
        m_settings.dataDir = m_tempDir->path();
    } else {
        m_settings.dataDir = dataDir;
    }
    // These defaults are set before `adjust` runs, so a test can override any of them.
    m_settings.dev = true;
    m_settings.listenPort = 0;
    m_settings.placeSearchToken = QString::fromLatin1(placeSearchToken);
    if (adjust)
        adjust(m_settings);

    m_emulation = emulation::Emulation::create(m_settings, &m_startError);
    // The HTTP server exists even when the emulation failed, so `port()` and `url()` still have an
    // object to ask.
    m_server = std::make_unique<http::HttpServer>();
    m_server->setLimits(m_settings.httpLimits);
    m_server->setRequestLogger([this](const http::RequestLogEntry &entry) {
        m_requestLog.append(
            QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(entry.method), entry.path).arg(entry.status));
    });
    if (!m_emulation)
        return;
    // The emulation's time is the wall clock plus an offset that only `advanceClock` changes.
    m_emulation->setClock([this] { return QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs; });
    m_emulation->registerRoutes(m_server->router());
    // Port 0 lets the system pick a free port. On failure the emulation is dropped so
    // `isRunning()` reports false.
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        m_startError = m_server->errorString();
        m_emulation.reset();
        return;
    }
    // The origin needs the real port, so it can only be set after listening succeeds.
    m_emulation->setOrigin(m_settings.effectiveOrigin(m_server->serverPort()));
    // Redirects are returned as they are, so tests see the 3xx answer itself.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

TestServer::~TestServer() = default;

QUrl TestServer::url(const QString &pathAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(pathAndQuery));
}

Reply httpRequest(QNetworkAccessManager &network, const QByteArray &verb, const QUrl &url,
                  const QByteArray &body, const QList<std::pair<QByteArray, QByteArray>> &headers) {
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    // The call blocks until the reply finishes or 30 seconds pass, whichever comes first.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    // `networkError` is filled only when there is no HTTP status, so an answer such as 404 leaves
    // it empty.
    if (reply->error() != QNetworkReply::NoError && result.status == 0)
        result.networkError = reply->errorString();
    reply->deleteLater();
    return result;
}

Reply TestServer::send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
                       const QList<std::pair<QByteArray, QByteArray>> &headers) {
    return httpRequest(m_network, verb, url, body, headers);
}

Reply TestServer::get(const QString &pathAndQuery, const QList<std::pair<QByteArray, QByteArray>> &headers) {
    return send("GET", url(pathAndQuery), {}, headers);
}

Reply TestServer::post(const QString &pathAndQuery, const QByteArray &body, const QByteArray &contentType,
                       const QList<std::pair<QByteArray, QByteArray>> &headers) {
    auto all = headers;
    // Content-Type is appended after the caller's headers, and setRawHeader replaces an earlier
    // value, so this type wins.
    all.append({"Content-Type", contentType});
    return send("POST", url(pathAndQuery), body, all);
}

Reply TestServer::postJson(const QString &pathAndQuery, const QJsonObject &body) {
    return post(pathAndQuery, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

Reply TestServer::postForm(const QString &pathAndQuery, const QUrlQuery &form) {
    return post(pathAndQuery, form.query(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
}

Reply TestServer::identity(const QString &operation, const QJsonObject &body) {
    return postJson(
        QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:%1?key=test-key").arg(operation), body);
}

Session TestServer::sessionFrom(const Reply &reply) {
    // Fields missing from the reply become empty strings in the Session.
    const QJsonObject json = reply.json();
    return {json.value(QLatin1String("localId")).toString(), json.value(QLatin1String("idToken")).toString(),
            json.value(QLatin1String("refreshToken")).toString()};
}

Session TestServer::signUpAnonymous() {
    return sessionFrom(identity(QStringLiteral("signUp"), QJsonObject{{"returnSecureToken", true}}));
}
