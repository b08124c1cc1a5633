/*
 * Sends every endpoint call as one HTTP POST of an encoded argument object to the base URL plus
 * the endpoint group, and turns the reply into a decoded result or an exception. Client::call
 * encodes the arguments, post awaits the auth value, streams the body through a device that cannot
 * be rewound, and guards the exchange with a connection deadline and then a response deadline. A
 * non-200 status goes through throwForStatus, and a 200 body goes through decodeResult. A
 * process-wide trace hook sees each call's start and end. The Endpoint* methods only forward to
 * call, and the realtime group builds its streaming connection on first use.
 */
#include "client.h"

#include "calltrace.h"
#include "protocol.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <cstring>
#include <string>

namespace zelvora {

namespace ep = endpoints;

Client::Client(const QString &baseUrl, AuthKeySource *authKeySource, QObject *parent, ClientTimeouts timeouts)
    : QObject(parent)
    , auth(this)
    , discord(this)
    , group(this)
    , realtime(this)
    , user(this)
    , versionControl(this)
    , m_baseUrl(baseUrl.endsWith(u'/') ? baseUrl : baseUrl + u'/')
    , m_authKeySource(authKeySource)
    , m_timeouts(timeouts) {
    // Qt does not follow redirects, so the redirect response itself reaches post and is treated
    // like any other non-200 status.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Client::~Client() = default;

namespace {

/// Strict UTF-8; invalid bytes are a decoding failure.
QString strictUtf8(const QByteArray &bytes) {
    // Stateless makes each decode independent. An empty body decodes to an empty string without
    // error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw DecodingException(QStringLiteral("Response body is not valid UTF-8"));
    return text;
}

/// The failure for a non-200 response.
[[noreturn]] void throwForStatus(int status, const QByteArray &body) {
    // Decoding happens first, so a body that is not UTF-8 fails as DecodingException whatever the
    // status.
    const QString text = strictUtf8(body);
    if (!body.isEmpty()) {
        try {
            // Only an OperationNotAllowedException envelope replaces the status mapping. Any other
            // registered value falls through to the switch.
            const ProtocolValue value = Protocol::instance().deserializeByClassName(body);
            if (const auto *refusal = std::get_if<OperationNotAllowedException>(&value))
                throw *refusal;
        } catch (const DecodingException &) {
            // Not an envelope of a registered exception: the status decides.
        }
    }
    // Only 400 carries the body text. For example, 409 with body "x" throws
    // ServerCallException("Unknown error, data: x", 409).
    switch (status) {
    case 400:
        throw ServerCallException::badRequest(text);
    case 401:
        throw ServerCallException::unauthorized();
    case 403:
        throw ServerCallException::forbidden();
    case 404:
        throw ServerCallException::notFound();
    case 500:
        throw ServerCallException::internalServerError();
    default:
        throw ServerCallException(QStringLiteral("Unknown error, data: ") + text, status);
    }
}

/// The request body as a device that can be read once and never rewound. Qt's HTTP stack
/// re-sends a request on a fresh connection when the old one closes before the response; it
/// must rewind the body for that, so a body that cannot be rewound turns the resend into a
/// failure of the call: a call is never sent twice.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data, QObject *parent)
        : QIODevice(parent)
        , m_data(std::move(data)) {
        // The device is opened here because the network stack reads from it as soon as the post
        // starts.
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    // Counts the unread part of m_data plus any bytes the QIODevice base has already pulled into
    // its own buffer.
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_pos >= m_data.size() && QIODevice::bytesAvailable() == 0; }

protected:
    // Copies at most max bytes from the current position. A 10-byte body read with max 4 yields 4,
    // 4, 2, then 0 at the end.
    qint64 readData(char *out, qint64 max) override {
        const qint64 n = std::min(max, m_data.size() - m_pos);
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    // The device is read-only, so every write fails.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

// Qt's error values below ContentAccessDenied are connection and proxy failures. HTTP-level errors
// such as 404 lie above it and are left to the status handling.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

namespace {
// Read once per call when TracedCall is built, so a call keeps the hook it started with even if
// the hook changes later.
CallTrace g_callTrace = nullptr;

/// The method of an argument object: its last member, "method":"name".
std::string_view methodOf(const QByteArray &body) {
    static constexpr std::string_view marker = "\"method\":\"";
    const qsizetype at = body.lastIndexOf(QByteArrayView(marker.data(), qsizetype(marker.size())));
    if (at < 0)
        return {};
    const qsizetype start = at + qsizetype(marker.size());
    const qsizetype end = body.indexOf('"', start);
    return end < 0 ? std::string_view() : std::string_view(body.constData() + start, size_t(end - start));
}

/// Reports one call's start at construction and its end at destruction.
class TracedCall {
public:
    // The strings are copied because post moves the body into OneShotBody, which would leave views
    // into it dangling.
    TracedCall(std::string_view endpoint, const QByteArray &body)
        : m_trace(g_callTrace) {
        if (!m_trace)
            return;
        m_endpoint = std::string(endpoint);
        m_method = std::string(methodOf(body));
        m_trace(m_endpoint, m_method, false);
    }
    // Runs when the post coroutine frame ends, whether it returned a body or threw, so every
    // reported start gets a finish.
    ~TracedCall() {
        if (m_trace)
            m_trace(m_endpoint, m_method, true);
    }
    TracedCall(const TracedCall &) = delete;
    TracedCall &operator=(const TracedCall &) = delete;

private:
    CallTrace m_trace;
    std::string m_endpoint;
    std::string m_method;
};
} // namespace

void setCallTrace(CallTrace trace) {
    g_callTrace = trace;
}

QCoro::Task<QByteArray> Client::post(std::string_view endpointGroup, QByteArray body) {
    // Built before the body is moved away, and destroyed last, so the finish report follows every
    // other step, including any throw.
    const TracedCall traced(endpointGroup, body);
    std::optional<QString> authorization;
    // The auth value is fetched again for each call. With no source, or a nullopt value, the
    // request has no authorization header.
    if (m_authKeySource)
        authorization = co_await m_authKeySource->authHeaderValue();

    QNetworkRequest request(
        QUrl(m_baseUrl + QString::fromLatin1(endpointGroup.data(), qsizetype(endpointGroup.size()))));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    // The body device is sequential and cannot report a size, so the length is given here.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    if (authorization)
        request.setRawHeader("authorization", authorization->toUtf8());
    // Stream the body from the one-shot device instead of letting Qt keep a rewindable copy.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);

    // Created without a parent because the reply does not exist yet. Parenting it to the reply
    // afterwards frees the device together with the reply.
    auto *bodyDevice = new OneShotBody(std::move(body), nullptr);
    QPointer<QNetworkReply> reply = m_network.post(request, bodyDevice);
    bodyDevice->setParent(reply);
    bool timedOut = false;
    // Connection deadline until the body is out, then the response deadline until the head arrives.
    QTimer deadline;
    deadline.setSingleShot(true);
    // Aborting makes the reply finish, which ends the wait below. timedOut tells this abort apart
    // from other failures.
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    // The connection deadline covers connecting and uploading the body.
    deadline.start(m_timeouts.connection);
    // Once the whole body is sent and no status has arrived, the response deadline restarts the
    // timer. With 20 s each and the body sent at 3 s, the head must arrive by 23 s. An empty body
    // has total 0, so it stays under the connection deadline.
    QObject::connect(reply, &QNetworkReply::uploadProgress, &deadline, [&](qint64 sent, qint64 total) {
        if (total > 0 && sent == total &&
            !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            deadline.start(m_timeouts.response);
    });
    // Stops the timer once the response head arrives, so reading the rest of the body is not
    // timed.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &deadline, [&] { deadline.stop(); });

    // A negative wait means no QCoro timeout; only the deadline timer above limits the call.
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();
    // Schedules deletion of the reply on every exit from here on, including the throws below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply.get(), [](QNetworkReply *r) { r->deleteLater(); });
    // Checked before the error test because the abort also leaves an error on the reply.
    if (timedOut)
        throw TimeoutException(QStringLiteral("No response within %1 ms").arg(m_timeouts.response.count()));

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Failures with no HTTP status, such as a refused connection or a dropped socket, are reported
    // with status -1.
    if (isTransportError(reply->error()) || !statusAttr.isValid())
        throw ServerCallException(reply->errorString(), -1);

    const QByteArray responseBody = reply->readAll();
    const int status = statusAttr.toInt();
    // Only 200 is success. Any other status, including 204 and other 2xx codes, throws.
    if (status != 200)
        throwForStatus(status, responseBody);
    co_return responseBody;
}

namespace detail {
// The text is discarded. This call only makes invalid UTF-8 fail as DecodingException before
// deserialization.
template <class T> T decodeResult(const QByteArray &body) {
    strictUtf8(body);
    return Protocol::instance().deserialize<T>(body);
}
// Only the template is declared in the header, so each result type decoded by Client::call needs
// an instantiation listed here to link.
template AuthSessionResult decodeResult<AuthSessionResult>(const QByteArray &);
template User decodeResult<User>(const QByteArray &);
template DiscordGateStatus decodeResult<DiscordGateStatus>(const QByteArray &);
template DiscordLinkStart decodeResult<DiscordLinkStart>(const QByteArray &);
template CalendarFeed decodeResult<CalendarFeed>(const QByteArray &);
template Group decodeResult<Group>(const QByteArray &);
template std::optional<Group> decodeResult<std::optional<Group>>(const QByteArray &);
template QList<Group> decodeResult<QList<Group>>(const QByteArray &);
template QList<qint64> decodeResult<QList<qint64>>(const QByteArray &);
template bool decodeResult<bool>(const QByteArray &);
template UserSound decodeResult<UserSound>(const QByteArray &);
template QList<UserSound> decodeResult<QList<UserSound>>(const QByteArray &);
} // namespace detail

// Endpoint operations: each forwards its arguments, in wire order, to the call.

QCoro::Task<AuthSessionResult> EndpointAuth::signInWithFirebaseIdToken(QString firebaseIdToken) {
    // The argument list is built in place and moved into call, which encodes it before the first
    // suspension.
    return m_client->call<ep::auth_signInWithFirebaseIdToken>({std::move(firebaseIdToken)});
}

QCoro::Task<User> EndpointDiscord::disconnectAccount() {
    // An empty braced list means the method takes no arguments; the request still carries the
    // argument object that EP::encodeArgs produces.
    return m_client->call<ep::discord_disconnectAccount>({});
}
QCoro::Task<DiscordGateStatus> EndpointDiscord::getGateStatus() {
    return m_client->call<ep::discord_getGateStatus>({});
}
QCoro::Task<DiscordLinkStart> EndpointDiscord::startLinkFlow() {
    return m_client->call<ep::discord_startLinkFlow>({});
}

QCoro::Task<Group> EndpointGroup::attendHopSession(qint64 hopSessionId, bool isAttending,
                                                   std::optional<qint64> delayMinutes) {
    return m_client->call<ep::group_attendHopSession>({hopSessionId, isAttending, delayMinutes});
}
QCoro::Task<Group> EndpointGroup::changeAttendance(qint64 attendanceId, bool isAttending,
                                                   std::optional<qint64> delayMinutes) {
    return m_client->call<ep::group_changeAttendance>({attendanceId, isAttending, delayMinutes});
}
QCoro::Task<Group> EndpointGroup::changeGroupName(qint64 groupId, QString newName) {
    return m_client->call<ep::group_changeGroupName>({groupId, std::move(newName)});
}
QCoro::Task<Group> EndpointGroup::changeGroupPicture(qint64 groupId, std::optional<QString> imageUrl) {
    return m_client->call<ep::group_changeGroupPicture>({groupId, std::move(imageUrl)});
}
QCoro::Task<Group> EndpointGroup::changeHopAgenda(qint64 hopSessionId, QString agenda) {
    return m_client->call<ep::group_changeHopAgenda>({hopSessionId, std::move(agenda)});
}
QCoro::Task<Group> EndpointGroup::confirmProposedTime(qint64 hopSessionId,
                                                      std::optional<bool> notifyActorOnSuccess) {
    return m_client->call<ep::group_confirmProposedTime>({hopSessionId, notifyActorOnSuccess});
}
QCoro::Task<Group> EndpointGroup::createGroup(QString groupName) {
    return m_client->call<ep::group_createGroup>({std::move(groupName)});
}
QCoro::Task<Group> EndpointGroup::createNewHopSession(qint64 groupId, Instant proposedTime, QString agenda,
                                                      bool isIrl, std::optional<QString> gameCoverAsset,
                                                      std::optional<double> destinationLatitude,
                                                      std::optional<double> destinationLongitude) {
    return m_client->call<ep::group_createNewHopSession>({groupId, proposedTime, std::move(agenda), isIrl,
                                                          std::move(gameCoverAsset), destinationLatitude,
                                                          destinationLongitude});
}
QCoro::Task<void> EndpointGroup::deleteGroup(qint64 groupId) {
    // The result is void, so call skips decoding and the 200 body is ignored.
    return m_client->call<ep::group_deleteGroup>({groupId});
}
QCoro::Task<Group> EndpointGroup::addGroupMemory(qint64 groupId, QString mediaUrl,
                                                 GroupMemoryMediaType mediaType,
                                                 std::optional<QString> caption) {
    return m_client->call<ep::group_addGroupMemory>(
        {groupId, std::move(mediaUrl), mediaType, std::move(caption)});
}
QCoro::Task<Group> EndpointGroup::deleteGroupMemory(qint64 memoryId) {
    return m_client->call<ep::group_deleteGroupMemory>({memoryId});
}
QCoro::Task<Group> EndpointGroup::endHopSession(qint64 hopSessionId) {
    return m_client->call<ep::group_endHopSession>({hopSessionId});
}
QCoro::Task<QList<qint64>> EndpointGroup::getCurrentHopMutedGroupUserIds(qint64 hopSessionId) {
    return m_client->call<ep::group_getCurrentHopMutedGroupUserIds>({hopSessionId});
}
QCoro::Task<Group> EndpointGroup::getGroup(qint64 groupId) {
    return m_client->call<ep::group_getGroup>({groupId});
}
QCoro::Task<QList<Group>> EndpointGroup::getGroups() {
    return m_client->call<ep::group_getGroups>({});
}
QCoro::Task<Group> EndpointGroup::joinGroup(qint64 code) {
    return m_client->call<ep::group_joinGroup>({code});
}
QCoro::Task<std::optional<Group>> EndpointGroup::leaveGroup(qint64 groupId) {
    // The result is optional, so a response encoding no group decodes to nullopt instead of
    // failing.
    return m_client->call<ep::group_leaveGroup>({groupId});
}
QCoro::Task<Group> EndpointGroup::muteUserInCurrentHop(qint64 hopSessionId, qint64 targetGroupUserId) {
    return m_client->call<ep::group_muteUserInCurrentHop>({hopSessionId, targetGroupUserId});
}
QCoro::Task<bool> EndpointGroup::playUserSound(qint64 hopSessionId, qint64 userSoundId) {
    return m_client->call<ep::group_playUserSound>({hopSessionId, userSoundId});
}
QCoro::Task<void> EndpointGroup::reportGroup(qint64 groupId, std::optional<QString> reason) {
    return m_client->call<ep::group_reportGroup>({groupId, std::move(reason)});
}
QCoro::Task<bool> EndpointGroup::requestOutroPlayback(qint64 hopSessionId, bool disconnectAfterPlayback) {
    return m_client->call<ep::group_requestOutroPlayback>({hopSessionId, disconnectAfterPlayback});
}
QCoro::Task<Group> EndpointGroup::sendFlareGun(qint64 hopSessionId) {
    return m_client->call<ep::group_sendFlareGun>({hopSessionId});
}
QCoro::Task<Group> EndpointGroup::setDelayStatus(qint64 hopSessionId, qint64 delayMinutes,
                                                 std::optional<qint64> copiedFromGroupUserId,
                                                 std::optional<bool> notifyActorOnSuccess) {
    return m_client->call<ep::group_setDelayStatus>(
        {hopSessionId, delayMinutes, copiedFromGroupUserId, notifyActorOnSuccess});
}
QCoro::Task<Group> EndpointGroup::unmuteUserInCurrentHop(qint64 hopSessionId, qint64 targetGroupUserId) {
    return m_client->call<ep::group_unmuteUserInCurrentHop>({hopSessionId, targetGroupUserId});
}
QCoro::Task<Group> EndpointGroup::updateGroupUserLocation(qint64 groupId, bool isLocationSharingEnabled,
                                                          std::optional<double> latitude,
                                                          std::optional<double> longitude) {
    return m_client->call<ep::group_updateGroupUserLocation>(
        {groupId, isLocationSharingEnabled, latitude, longitude});
}

QCoro::Task<User> EndpointUser::changeIntroSoundUrl(std::optional<QString> audioUrl) {
    return m_client->call<ep::user_changeIntroSoundUrl>({std::move(audioUrl)});
}
QCoro::Task<User> EndpointUser::changeOutroSoundUrl(std::optional<QString> audioUrl) {
    return m_client->call<ep::user_changeOutroSoundUrl>({std::move(audioUrl)});
}
QCoro::Task<User> EndpointUser::changeUserFullName(QString newFullName) {
    return m_client->call<ep::user_changeUserFullName>({std::move(newFullName)});
}
QCoro::Task<User> EndpointUser::changeUserPicture(QString imageUrl) {
    return m_client->call<ep::user_changeUserPicture>({std::move(imageUrl)});
}
QCoro::Task<UserSound> EndpointUser::createUserSound(QString name, QString audioUrl, Duration duration,
                                                     qint64 fileSizeBytes) {
    return m_client->call<ep::user_createUserSound>(
        {std::move(name), std::move(audioUrl), duration, fileSizeBytes});
}
QCoro::Task<void> EndpointUser::deleteUserSound(qint64 userSoundId) {
    return m_client->call<ep::user_deleteUserSound>({userSoundId});
}
QCoro::Task<CalendarFeed> EndpointUser::getCalendarFeed() {
    return m_client->call<ep::user_getCalendarFeed>({});
}
QCoro::Task<User> EndpointUser::getCurrentUser() {
    return m_client->call<ep::user_getCurrentUser>({});
}
QCoro::Task<bool> EndpointUser::isVoiceCuePlaybackEnabled() {
    return m_client->call<ep::user_isVoiceCuePlaybackEnabled>({});
}
QCoro::Task<QList<UserSound>> EndpointUser::listUserSounds() {
    return m_client->call<ep::user_listUserSounds>({});
}
QCoro::Task<UserSound> EndpointUser::renameUserSound(qint64 userSoundId, QString name) {
    return m_client->call<ep::user_renameUserSound>({userSoundId, std::move(name)});
}
QCoro::Task<CalendarFeed> EndpointUser::rotateCalendarFeed() {
    return m_client->call<ep::user_rotateCalendarFeed>({});
}

MethodStreamConnection *EndpointRealtime::connection() {
    // Built on first use and parented to the client, which owns it. Later calls return the same
    // connection.
    if (!m_connection) {
        StreamConnectionTimings timings;
        // Only the connect deadline is taken from the client's timeouts (5 s by default); the
        // other timings keep their defaults.
        timings.connectDeadline = m_client->timeouts().streamingConnection;
        m_connection =
            new MethodStreamConnection(m_client->baseUrl(), m_client->authKeySource(), timings, m_client);
    }
    return m_connection;
}

std::unique_ptr<MethodStream> EndpointRealtime::watch() {
    // Each watch opens a new method stream on the shared connection, with an empty argument
    // object.
    return connection()->openMethodStream(QStringLiteral("realtime"), QStringLiteral("watch"),
                                          QByteArrayLiteral("{}"), QStringLiteral("RealtimeEvent"));
}

QCoro::Task<bool> EndpointVersionControl::checkVersionAllowed(QString version) {
    // The version string is sent as given; the returned bool is the server's answer.
    return m_client->call<ep::versionControl_checkVersionAllowed>({std::move(version)});
}

} // namespace zelvora
