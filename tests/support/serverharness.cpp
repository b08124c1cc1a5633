/*
 * Drives a zelvora-server child process for integration tests and provides helpers that talk to
 * it. ServerProcess::start launches the binary with a data folder, an optional PostgreSQL store
 * and raised sign-up limits, then reads the bound address from the server's standard output. post,
 * get and getAt run blocking HTTP exchanges against that origin inside a local event loop. The
 * free functions build on them: signUp creates an account through the emulated identity endpoint
 * and signs a protocol Client in with it, while the others drive the development and storage
 * endpoints. StreamProbe keeps every websocket message it receives until a wait call takes it out.
 */
#include "serverharness.h"

#include "pgcluster.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

namespace zelvora::test {

QCoro::Task<std::optional<QString>> FixedKey::authHeaderValue() {
    // An empty key yields no authorization header at all, rather than a bare "Bearer ".
    if (m_key.isEmpty())
        co_return std::nullopt;
    co_return QStringLiteral("Bearer ") + m_key;
}

QJsonObject HttpReply::json() const {
    // A body that is not a JSON object, such as the empty body of a 204, gives an empty object, so
    // lookups on it return undefined values instead of failing.
    return QJsonDocument::fromJson(body).object();
}

ServerProcess::ServerProcess() {
    // By default the server's error output flows straight into the test's own stderr and none of
    // it is kept.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

void ServerProcess::keepLog() {
    // The log goes on to the test's output as it comes, and is kept for log().
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // QProcess applies the channel mode when it starts, so keepLog() must run before start().
    // m_network is only the context object, which ties the handler's life to this ServerProcess.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_network, [this] {
        const QByteArray chunk = m_process.readAllStandardError();
        m_log += chunk;
        fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
    });
}

QByteArray ServerProcess::log() {
    // The handler above runs only from the event loop, so pending stderr chunks are delivered
    // first; output still in the pipe at this moment can arrive later.
    QCoreApplication::processEvents();
    return m_log;
}

QString postgresStoreFor(const QString &dataDir) {
    // Cached by absolute data folder for the life of the test process, so a restart on the same
    // folder finds the same database.
    static QHash<QString, QString> stores;
    const QString key = QDir(dataDir).absolutePath();
    if (const auto it = stores.constFind(key); it != stores.constEnd())
        return *it;
    QString error;
    PgCluster *cluster = PgCluster::shared(&error);
    const QString url = cluster ? cluster->createDatabase(&error) : QString();
    // A failure is not cached, so the next call for that folder tries PostgreSQL again.
    if (url.isEmpty()) {
        // A missing PostgreSQL is a broken set-up, never a reason to skip.
        if (QTest::currentTestFunction())
            QTest::qFail(qPrintable(QStringLiteral("PostgreSQL: ") + error), __FILE__, __LINE__);
        else
            qCritical().noquote() << "PostgreSQL:" << error;
        return {};
    }
    stores.insert(key, url);
    return url;
}

QStringList ServerProcess::storeArguments() const {
    QStringList arguments{QStringLiteral("--data"), m_dataDir};
    if (!m_databaseUrl.isEmpty())
        arguments << QStringLiteral("--database") << m_databaseUrl;
    return arguments;
}

ServerProcess::~ServerProcess() {
    // Stops the child on destruction: a terminate first, then a kill if it has not exited within 5
    // seconds.
    stop();
}

bool ServerProcess::start(const QString &dataDir, const QStringList &environment) {
    // m_tempDir exists as long as this object does, so every start without a folder reuses the
    // same temporary folder and its data.
    m_dataDir = dataDir.isEmpty() ? m_tempDir.path() : dataDir;
    // A restart keeps the address, so that clients made before it keep working. A first start
    // lets the server take a free port and reads it from its "listening on" line: a port probed
    // here and freed again could be taken by a test running beside this one before the server binds it.
    const quint16 port = m_origin.isValid() ? quint16(m_origin.port()) : 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Suites sign up many users from one address; a test of the throttles sets its own.
    for (const char *name : {"MAX_SIGN_UPS_PER_MINUTE", "MAX_SIGN_UPS_PER_HOUR",
                             "MAX_SIGN_IN_EMAILS_PER_HOUR", "MAX_SIGN_IN_EMAILS_PER_RECIPIENT"})
        env.insert(QStringLiteral("ZELVORA_SERVER_") + QLatin1String(name), QStringLiteral("100000"));
    // Each entry is NAME=VALUE split at the first '='. Everything after it is the value, so
    // "A=b=c" sets A to "b=c". The entries are applied after the defaults above, so a test can
    // override the sign-up limits.
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    m_process.setProcessEnvironment(env);
    // The store is looked up once per ServerProcess: a restart keeps m_databaseUrl, and a
    // setDatabaseUrl() call made earlier takes precedence over the per-folder lookup.
    if (m_databaseUrl.isEmpty() && testsUsePostgres()) {
        m_databaseUrl = postgresStoreFor(m_dataDir);
        if (m_databaseUrl.isEmpty())
            return false;
    }
    m_process.start(QStringLiteral(ZELVORA_SERVER_BINARY),
                    storeArguments() + QStringList{QStringLiteral("--listen"),
                                                   QStringLiteral("127.0.0.1:%1").arg(port),
                                                   QStringLiteral("--dev")});
    if (!m_process.waitForStarted(10000))
        return false;
    // The whole line "zelvora-server listening on http://127.0.0.1:PORT".
    static const QRegularExpression listeningLine(QStringLiteral("listening on (\\S+)\\n"));
    QByteArray out;
    QRegularExpressionMatch match;
    QElapsedTimer timer;
    timer.start();
    // Standard output is gathered in 200 ms slices until the whole "listening on" line, newline
    // included, has arrived, or 20 seconds pass. Requiring the newline keeps a half-written
    // address from being taken, and a process that exits meanwhile ends the wait at once.
    while (!(match = listeningLine.match(QString::fromUtf8(out))).hasMatch() && timer.elapsed() < 20000) {
        if (m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
    }
    const QUrl listening(match.captured(1));
    // QUrl::port() returns -1 when the printed address carries no port.
    if (!match.hasMatch() || listening.port() <= 0)
        return false;
    m_origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listening.port()));
    static const QRegularExpression metricsLine(QStringLiteral("metrics on (\\S+)\\n"));
    // Only the output read up to the listening line is searched, so a metrics line printed later
    // leaves the URL empty.
    m_metricsUrl = QUrl(metricsLine.match(QString::fromUtf8(out)).captured(1));
    return true;
}

QString serverBinary() {
    return QStringLiteral(ZELVORA_SERVER_BINARY);
}

CommandRun runServerCommand(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral(ZELVORA_SERVER_BINARY), arguments);
    CommandRun run;
    // A run that does not finish within 30 seconds, or that crashes, returns exitCode -1 with no
    // output.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

qint64 ServerProcess::residentBytes() const {
    // Linux gives VmRSS in kB: a line "VmRSS:   12345 kB" becomes 12345 * 1024 bytes. When the
    // file cannot be opened, for example after the process has exited, the result is 0.
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

void ServerProcess::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

bool ServerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    // A server that ignores the terminate for 5 seconds is killed, and the stop is reported as
    // unclean.
    if (!m_process.waitForFinished(5000)) {
        kill();
        return false;
    }
    // True only when the process exited by itself with status 0; a crash or a nonzero code gives
    // false.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QUrl ServerProcess::url(const QString &path) const {
    QUrl u = m_origin;
    // Splits at the first '?': "/a?b=1&c" sets path "/a" and query "b=1&c" on the origin. Without
    // a '?', the whole string is the path.
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    u.setPath(q < 0 ? path : path.left(q));
    if (q >= 0)
        u.setQuery(path.mid(q + 1));
    return u;
}

namespace {

// Blocks in a local event loop until the reply is done. The isFinished check covers a reply that
// completed before the connect, whose finished signal would otherwise never end the loop.
HttpReply finish(QNetworkReply *reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpReply result;
    // The status is 0 when no HTTP response came back at all, for example when the connection was
    // refused.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.location = reply->rawHeader("location");
    // The body and header are copied above, so freeing the reply on a later pass of the event loop
    // loses nothing.
    reply->deleteLater();
    return result;
}

} // namespace

HttpReply ServerProcess::post(const QString &path, const QByteArray &body, const QByteArray &authorization,
                              const QByteArray &contentType) {
    QNetworkRequest request(url(path));
    // Manual redirects keep a 3xx answer and its Location header visible to the caller;
    // linkDiscord reads its result from that header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!authorization.isEmpty())
        request.setRawHeader("authorization", authorization);
    return finish(m_network.post(request, body));
}

HttpReply ServerProcess::get(const QString &path) {
    return getAt(url(path));
}

HttpReply ServerProcess::getAt(const QUrl &address) {
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return finish(m_network.get(request));
}

Member signUp(ServerProcess &server, const QString &fullName) {
    Member m;
    const HttpReply reply =
        server.post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=test"),
                    R"({"returnSecureToken":true})");
    m.idToken = reply.json().value("idToken").toString();
    m.key = std::make_unique<FixedKey>();
    m.client = std::make_unique<Client>(server.origin().toString(), m.key.get());
    // Without an idToken, the member is returned with a client but no auth key, and no sign-in is
    // attempted.
    if (m.idToken.isEmpty())
        return m;
    // sync rethrows a failed sign-in, which ends signUp with that exception.
    const AuthSessionResult session = sync(m.client->auth.signInWithFirebaseIdToken(m.idToken));
    m.authKey = session.authKey;
    m.user = session.user;
    // The shared FixedKey is empty during the sign-in call and holds authKey from here on, so it
    // yields "Bearer <authKey>" after this point.
    m.key->set(m.authKey);
    if (!fullName.isEmpty())
        m.user = sync(m.client->user.changeUserFullName(fullName));
    return m;
}

QUrl linkDiscord(ServerProcess &server, Client &client, const QString &username) {
    const DiscordLinkStart start = sync(client.discord.startLinkFlow());
    const QUrl page(start.authorizationUrl);
    // The state is decoded fully, then percent-encoded by hand, so that reserved characters in it
    // reach the form body encoded.
    const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    form.addQueryItem(QStringLiteral("username"), username);
    const HttpReply reply = server.post(page.path(), form.query(QUrl::FullyEncoded).toUtf8(), {},
                                        "application/x-www-form-urlencoded");
    // Empty when the link page answered without a redirect.
    return QUrl(QString::fromUtf8(reply.location));
}

QUrl linkDiscord(ServerProcess &server, Member &member, const QString &username) {
    const QUrl link = linkDiscord(server, *member.client, username);
    // The user is read again so that member.user carries the new link; voice() takes discordUserId
    // from it.
    member.user = sync(member.client->user.getCurrentUser());
    return link;
}

QString upload(ServerProcess &server, const Member &member, const QString &objectName,
               const QByteArray &bytes, const QByteArray &contentType) {
    const QString bucket = QStringLiteral("zelvora-local.appspot.com");
    // Storage uploads are authorized with "Firebase <idToken>", not with the member's bearer key.
    const HttpReply reply =
        server.post(QStringLiteral("/v0/b/%1/o?name=%2")
                        .arg(bucket, QString::fromLatin1(QUrl::toPercentEncoding(objectName))),
                    bytes, "Firebase " + member.idToken.toUtf8(), contentType);
    const QJsonObject meta = reply.json();
    // Only the first of a comma-separated list is used: "t1,t2" gives "t1".
    const QString token = meta.value("downloadTokens").toString().section(QLatin1Char(','), 0, 0);
    if (reply.status != 200 || token.isEmpty())
        return {};
    return server.origin().toString() +
           QStringLiteral("/v0/b/%1/o/%2?alt=media&token=%3")
               .arg(bucket, QString::fromLatin1(QUrl::toPercentEncoding(objectName)), token);
}

void advanceClock(ServerProcess &server, double seconds) {
    // The reply is ignored, so a server without the development endpoint does not move its clock
    // and reports nothing.
    server.post(QStringLiteral("/dev/clock/advance"),
                QStringLiteral(R"({"seconds":%1})").arg(seconds).toUtf8());
}

Instant serverNow(ServerProcess &server) {
    // Advancing by zero seconds makes the endpoint return its current time. value() throws when
    // "now" cannot be parsed.
    const HttpReply reply = server.post(QStringLiteral("/dev/clock/advance"), R"({"seconds":0})");
    return parseInstant(reply.json().value("now").toString().toStdString()).value();
}

void voice(ServerProcess &server, const Member &member, const QString &joinChannel,
           const QString &leaveChannel) {
    DiscordVoiceStateEvent event;
    event.guildId = QStringLiteral("100000000000000001");
    // Empty for a member whose Discord account was never linked.
    event.userId = member.user.discordUserId.value_or(QString());
    if (!joinChannel.isEmpty())
        event.channelId = joinChannel;
    if (!leaveChannel.isEmpty())
        event.oldChannelId = leaveChannel;
    event.occurredAt =
        Instant(std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()));
    const HttpReply reply = server.post(QStringLiteral("/dev/discord/voice"), event.toJson());
    // On a mismatch, QCOMPARE records the failure and returns from this function; the caller goes
    // on.
    QCOMPARE(reply.status, 204);
}

StreamProbe::StreamProbe(const ServerProcess &server)
    : m_server(server) {
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // A text that does not parse to a non-empty object is kept as
        // {"type":"<unreadable>","raw":text}, so it stays visible to the waits and can be told
        // apart from real messages.
        m_messages.append(message.isEmpty() ? QJsonObject{{"type", "<unreadable>"}, {"raw", text}} : message);
    });
}

StreamProbe::~StreamProbe() {
    // abort() drops the connection without a close handshake, so destruction does not wait on the
    // server.
    m_socket.abort();
}

bool StreamProbe::connectAndPing() {
    QUrl url = m_server.origin();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/websocket"));
    m_socket.open(url);
    QElapsedTimer timer;
    timer.start();
    while (m_socket.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 5000)
        QTest::qWait(10);
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    sendText(QStringLiteral(R"({"type":"ping"})"));
    return !waitFor(QStringLiteral("pong")).isEmpty();
}

QString StreamProbe::open(const QByteArray &authorization, const QString &endpoint, const QString &method) {
    // A fresh cid for each open. "args" is sent as the string "{}", and "is" as an empty array.
    m_cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject data{{"en", endpoint}, {"m", method}, {"cid", m_cid}, {"args", "{}"}, {"is", QJsonArray()}};
    if (!authorization.isEmpty())
        data.insert("auth", QString::fromUtf8(authorization));
    sendText(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "omsc"}, {"data", data}}).toJson(QJsonDocument::Compact)));
    // Empty when no omsr arrives within 5 seconds. The first omsr is taken whatever its cid.
    return waitFor(QStringLiteral("omsr")).value("data").toObject().value("res").toString();
}

void StreamProbe::sendText(const QString &text) {
    m_socket.sendTextMessage(text);
}

// Scans all kept messages oldest first and removes only the first one of the type; the others stay
// for later waits or for events(). The check comes before the timeout, so a timeout of 0 still
// makes one full scan, and polling runs every 5 ms.
QJsonObject StreamProbe::waitFor(const QString &type, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages[i].value("type").toString() == type)
                return m_messages.takeAt(i);
        }
        if (timer.elapsed() > timeoutMs)
            return {};
        QTest::qWait(5);
    }
}

// Reads without removing anything, and returns the inner "data" of every msm's "o", whatever its
// className.
QList<QJsonObject> StreamProbe::events() const {
    QList<QJsonObject> events;
    for (const QJsonObject &m : m_messages) {
        if (m.value("type").toString() == QLatin1String("msm"))
            events.append(m.value("data").toObject().value("o").toObject().value("data").toObject());
    }
    return events;
}

QJsonObject StreamProbe::waitForEvent(const QString &type, std::optional<qint64> groupId, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            const QJsonObject m = m_messages[i];
            if (m.value("type").toString() != QLatin1String("msm"))
                continue;
            const QJsonObject o = m.value("data").toObject().value("o").toObject();
            const QJsonObject e = o.value("data").toObject();
            // Only RealtimeEvent payloads of the type count, and, when a groupId is given, only
            // those whose groupId matches it.
            if (o.value("className").toString() == QLatin1String("RealtimeEvent") &&
                e.value("type").toString() == type &&
                (!groupId || e.value("groupId").toInteger() == *groupId)) {
                m_messages.removeAt(i);
                return e;
            }
        }
        if (timer.elapsed() > timeoutMs)
            return {};
        QTest::qWait(5);
    }
}

void StreamProbe::clear() {
    // Drops everything, including messages of types that no wait has taken yet.
    m_messages.clear();
}

bool StreamProbe::isConnected() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace zelvora::test
