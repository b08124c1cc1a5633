#pragma once
// The RPC client of the app server: one object per process with six endpoint groups.

#include "authkeysource.h"
#include "endpoints.h"
#include "errors.h"
#include "methodstreamconnection.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <chrono>

namespace zelvora {

class Client;

/// Back-reference from an endpoint group to its client.
class EndpointRef {
public:
    explicit EndpointRef(Client *client)
        : m_client(client) {}

protected:
    Client *m_client;
};

/// Timeouts of a call; tests shorten them.
struct ClientTimeouts {
    std::chrono::milliseconds connection{20'000};
    std::chrono::milliseconds response{20'000};
    std::chrono::milliseconds streamingConnection{5'000};
};

class EndpointAuth : public EndpointRef {
public:
    using EndpointRef::EndpointRef;
    QCoro::Task<AuthSessionResult> signInWithFirebaseIdToken(QString firebaseIdToken);
};

class EndpointDiscord : public EndpointRef {
public:
    using EndpointRef::EndpointRef;
    QCoro::Task<User> disconnectAccount();
    QCoro::Task<DiscordGateStatus> getGateStatus();
    QCoro::Task<DiscordLinkStart> startLinkFlow();
};

class EndpointGroup : public EndpointRef {
public:
    using EndpointRef::EndpointRef;
    QCoro::Task<Group> addGroupMemory(qint64 groupId, QString mediaUrl, GroupMemoryMediaType mediaType,
                                      std::optional<QString> caption);
    QCoro::Task<Group> attendHopSession(qint64 hopSessionId, bool isAttending,
                                        std::optional<qint64> delayMinutes);
    QCoro::Task<Group> changeAttendance(qint64 attendanceId, bool isAttending,
                                        std::optional<qint64> delayMinutes);
    QCoro::Task<Group> changeGroupName(qint64 groupId, QString newName);
    QCoro::Task<Group> changeGroupPicture(qint64 groupId, std::optional<QString> imageUrl);
    QCoro::Task<Group> changeHopAgenda(qint64 hopSessionId, QString agenda);
    QCoro::Task<Group> confirmProposedTime(qint64 hopSessionId,
                                           std::optional<bool> notifyActorOnSuccess = {});
    QCoro::Task<Group> createGroup(QString groupName);
    QCoro::Task<Group> createNewHopSession(qint64 groupId, Instant proposedTime, QString agenda, bool isIrl,
                                           std::optional<QString> gameCoverAsset,
                                           std::optional<double> destinationLatitude,
                                           std::optional<double> destinationLongitude);
    QCoro::Task<void> deleteGroup(qint64 groupId);
    QCoro::Task<Group> deleteGroupMemory(qint64 memoryId);
    QCoro::Task<Group> endHopSession(qint64 hopSessionId);
    QCoro::Task<QList<qint64>> getCurrentHopMutedGroupUserIds(qint64 hopSessionId);
    QCoro::Task<Group> getGroup(qint64 groupId);
    QCoro::Task<QList<Group>> getGroups();
    QCoro::Task<Group> joinGroup(qint64 code);
    QCoro::Task<std::optional<Group>> leaveGroup(qint64 groupId);
    QCoro::Task<Group> muteUserInCurrentHop(qint64 hopSessionId, qint64 targetGroupUserId);
    QCoro::Task<bool> playUserSound(qint64 hopSessionId, qint64 userSoundId);
    QCoro::Task<void> reportGroup(qint64 groupId, std::optional<QString> reason);
    QCoro::Task<bool> requestOutroPlayback(qint64 hopSessionId, bool disconnectAfterPlayback = true);
    QCoro::Task<Group> sendFlareGun(qint64 hopSessionId);
    QCoro::Task<Group> setDelayStatus(qint64 hopSessionId, qint64 delayMinutes,
                                      std::optional<qint64> copiedFromGroupUserId,
                                      std::optional<bool> notifyActorOnSuccess = {});
    QCoro::Task<Group> unmuteUserInCurrentHop(qint64 hopSessionId, qint64 targetGroupUserId);
    QCoro::Task<Group> updateGroupUserLocation(qint64 groupId, bool isLocationSharingEnabled,
                                               std::optional<double> latitude,
                                               std::optional<double> longitude);
};

/// The realtime endpoint group; its one method, `watch`, is a stream carried by the
/// streaming connection.
class EndpointRealtime : public EndpointRef {
public:
    using EndpointRef::EndpointRef;
    /// The stream of realtime events; it fails and ends when the connection is lost.
    std::unique_ptr<MethodStream> watch();
    /// The client's one streaming connection, made on first use.
    MethodStreamConnection *connection();

private:
    MethodStreamConnection *m_connection = nullptr; // owned by the client (QObject child)
};

class EndpointUser : public EndpointRef {
public:
    using EndpointRef::EndpointRef;
    QCoro::Task<User> changeIntroSoundUrl(std::optional<QString> audioUrl);
    QCoro::Task<User> changeOutroSoundUrl(std::optional<QString> audioUrl);
    QCoro::Task<User> changeUserFullName(QString newFullName);
    QCoro::Task<User> changeUserPicture(QString imageUrl);
    QCoro::Task<UserSound> createUserSound(QString name, QString audioUrl, Duration duration,
                                           qint64 fileSizeBytes);
    QCoro::Task<void> deleteUserSound(qint64 userSoundId);
    /// The caller's calendar feed, made on the first call; its address is in the answer only then.
    QCoro::Task<CalendarFeed> getCalendarFeed();
    QCoro::Task<User> getCurrentUser();
    QCoro::Task<bool> isVoiceCuePlaybackEnabled();
    QCoro::Task<QList<UserSound>> listUserSounds();
    QCoro::Task<UserSound> renameUserSound(qint64 userSoundId, QString name);
    /// A new calendar feed address; the previous one stops working at once.
    QCoro::Task<CalendarFeed> rotateCalendarFeed();
};

class EndpointVersionControl : public EndpointRef {
public:
    using EndpointRef::EndpointRef;
    QCoro::Task<bool> checkVersionAllowed(QString version);
};

/// One per process. Calls are HTTP POSTs of JSON to base URL + endpoint group; no call is
/// retried; failures are ServerCallException, OperationNotAllowedException, TimeoutException
/// or DecodingException.
class Client : public QObject {
    Q_OBJECT
public:
    Client(const QString &baseUrl, AuthKeySource *authKeySource, QObject *parent = nullptr,
           ClientTimeouts timeouts = {});
    ~Client() override;

    EndpointAuth auth;
    EndpointDiscord discord;
    EndpointGroup group;
    EndpointRealtime realtime;
    EndpointUser user;
    EndpointVersionControl versionControl;

    /// Always ends with "/".
    const QString &baseUrl() const { return m_baseUrl; }
    AuthKeySource *authKeySource() const { return m_authKeySource; }
    const ClientTimeouts &timeouts() const { return m_timeouts; }

    /// Calls one endpoint method with its arguments.
    template <class EP> QCoro::Task<typename EP::Result> call(typename EP::Args args);

    /// Posts an encoded argument object and returns the 200 response body (or throws).
    QCoro::Task<QByteArray> post(std::string_view endpointGroup, QByteArray body);

private:
    QString m_baseUrl;
    AuthKeySource *m_authKeySource;
    ClientTimeouts m_timeouts;
    QNetworkAccessManager m_network;
};

namespace detail {
template <class T> T decodeResult(const QByteArray &body);
}

template <class EP> QCoro::Task<typename EP::Result> Client::call(typename EP::Args args) {
    QByteArray response = co_await post(EP::endpoint, EP::encodeArgs(args));
    if constexpr (std::is_void_v<typename EP::Result>)
        co_return;
    else
        co_return detail::decodeResult<typename EP::Result>(response);
}

} // namespace zelvora
