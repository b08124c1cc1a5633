/*
 * Declares each record exchanged with the server as an F(name, type) list plus one
 * ZELVORA_RECORD_STRUCT expansion. A record's members, its equality and its codec entries in
 * records.cpp therefore all follow one list in one order. Records refer to each other through Box
 * members of forward-declared types and through optional lists of records already defined, and
 * this fixes the order of the definitions below. The two enums get name functions backed by tables
 * in records.cpp. OperationNotAllowedException is written out by hand as an error type but shares
 * the field-list machinery, and ZELVORA_ALL_RECORDS lists the names that class-name checks accept.
 */
#pragma once
// The records exchanged with the app server. Field lists are in wire order.

#include "recordmacros.h"

namespace zelvora {

using StringMap = QMap<QString, QString>;
using IntList = QList<qint64>;

/// Kind of a group memory's media.
enum class GroupMemoryMediaType { image, video };
/// What a realtime event says has changed.
enum class RealtimeEventType { groupInvalidated, groupsInvalidated, userInvalidated };

/// "GroupMemoryMediaType.image" and the like.
QString toString(GroupMemoryMediaType value);
// Prefixes the type name to enumName: RealtimeEventType::userInvalidated gives
// "RealtimeEventType.userInvalidated".
QString toString(RealtimeEventType value);
std::string_view enumName(GroupMemoryMediaType value);
// For RealtimeEventType the indices are groupInvalidated 0, groupsInvalidated 1 and
// userInvalidated 2.
std::string_view enumName(RealtimeEventType value);

// AttendanceVoiceInterval holds a Box<Attendance> before Attendance is defined, so Box has to work
// with a type that is only declared at that point.
struct Attendance;
// Attendance's voiceIntervals list holds this type by value, so it is defined in full above
// Attendance rather than reached through Box.
struct AttendanceVoiceInterval;
// HopSession, GroupUser and GroupMemory each hold a Box<Group> before Group, which lists all
// three, is defined.
struct Group;
// GroupMemory is defined after GroupUser, whose Box it holds for uploadedBy, and before Group,
// which lists it by value.
struct GroupMemory;
// Attendance and HopSession hold a Box<GroupUser> ahead of GroupUser's definition.
struct GroupUser;
// Attendance holds a Box<HopSession>, while HopSession, which lists attendances by value, comes
// after it.
struct HopSession;
// User is the first record defined. UserSound, GroupUser, Group and the session and notification
// records reach it through Box<User>, and AuthSessionResult holds it directly.
struct User;

using OptString = std::optional<QString>;
using OptInt = std::optional<qint64>;
using OptDouble = std::optional<double>;
using OptBool = std::optional<bool>;
using OptInstant = std::optional<Instant>;
using OptDuration = std::optional<Duration>;
using OptStringMap = std::optional<StringMap>;

// User's field list. Each F(name, type) line becomes a member through ZELVORA_FIELD_MEMBER, a
// clause of operator== through ZELVORA_FIELD_EQ and a RecordInfo entry through
// ZELVORA_FIELD_ENTRY, all in the order written. Editing one line changes the struct, its equality
// and its codec together, and moving a line moves it in each. Every member is brace-initialised:
// the optional ones start as nullopt, uid starts as an empty QString and dateCreated starts as a
// value-initialised Instant. Because User is complete from here on, AuthSessionResult can later
// hold it directly rather than through Box.
#define ZELVORA_FIELDS_User(F)                                                                               \
    F(id, OptInt)                                                                                            \
    F(uid, QString)                                                                                          \
    F(authUserId, OptString)                                                                                 \
    F(picture, OptString)                                                                                    \
    F(introSoundUrl, OptString)                                                                              \
    F(outroSoundUrl, OptString)                                                                              \
    F(dateCreated, Instant)                                                                                  \
    F(fullName, OptString)                                                                                   \
    F(discordUserId, OptString)                                                                              \
    F(discordUsername, OptString)                                                                            \
    F(discordAvatar, OptString)                                                                              \
    F(discordLinkedAt, OptInstant)                                                                           \
    F(discordGuildMemberVerifiedAt, OptInstant)                                                              \
    F(discordGuildMemberValid, OptBool)
// Becomes struct User with className "User", the fourteen members above, and declarations of ==,
// toString, toJson and fromJson. Their bodies come from ZELVORA_DEFINE_VALUE_RECORD(User) in
// records.cpp. toString returns the JSON text itself, decoded from UTF-8. fromJson throws
// DecodingException when the text is not valid JSON, because the Document it builds fails that way
// before any field is read.
ZELVORA_RECORD_STRUCT(User, ZELVORA_FIELDS_User)

#define ZELVORA_FIELDS_UserSound(F)                                                                          \
    F(id, OptInt)                                                                                            \
    F(userId, qint64)                                                                                        \
    F(user, Box<User>)                                                                                       \
    F(name, QString)                                                                                         \
    F(audioUrl, QString)                                                                                     \
    F(duration, Duration)                                                                                    \
    F(fileSizeBytes, qint64)                                                                                 \
    F(dateCreated, Instant)                                                                                  \
    F(dateUpdated, Instant)                                                                                  \
    F(deletedAt, OptInstant)
ZELVORA_RECORD_STRUCT(UserSound, ZELVORA_FIELDS_UserSound)

#define ZELVORA_FIELDS_AttendanceVoiceInterval(F)                                                            \
    F(id, OptInt)                                                                                            \
    F(attendanceId, qint64)                                                                                  \
    F(attendance, Box<Attendance>)                                                                           \
    F(joinedAt, Instant)                                                                                     \
    F(leftAt, OptInstant)                                                                                    \
    F(dateCreated, Instant)
ZELVORA_RECORD_STRUCT(AttendanceVoiceInterval, ZELVORA_FIELDS_AttendanceVoiceInterval)

using OptVoiceIntervalList = std::optional<QList<AttendanceVoiceInterval>>;

// Attendance's field list. promisedArrival in punctuality.cpp reads two of these fields. A set
// scoringPromisedAt is the promise as it stands; otherwise delay is added to the hop's time, and
// an absent delay counts as zero. E.g. a hop whose actualTime is 18:30, with delay 10 minutes and
// no scoringPromisedAt, gives 18:40. With scoringPromisedAt 18:35 the answer is 18:35 whatever the
// delay. voiceIntervals holds AttendanceVoiceInterval records by value, which is why that record
// is defined above this list.
#define ZELVORA_FIELDS_Attendance(F)                                                                         \
    F(id, OptInt)                                                                                            \
    F(hopSessionId, qint64)                                                                                  \
    F(hopSession, Box<HopSession>)                                                                           \
    F(groupUserId, qint64)                                                                                   \
    F(groupUser, Box<GroupUser>)                                                                             \
    F(isAttending, bool)                                                                                     \
    F(delay, OptDuration)                                                                                    \
    F(isInVoiceChannel, OptBool)                                                                             \
    F(liveStatus, OptString)                                                                                 \
    F(scoringPromisedAt, OptInstant)                                                                         \
    F(firstVoiceJoinAt, OptInstant)                                                                          \
    F(firstArrivedAt, OptInstant)                                                                            \
    F(finalStatus, OptString)                                                                                \
    F(punctualityScore, OptInt)                                                                              \
    F(scoringExcluded, OptBool)                                                                              \
    F(scoreFinalizedAt, OptInstant)                                                                          \
    F(voiceIntervals, OptVoiceIntervalList)                                                                  \
    F(dateCreated, Instant)
// Eighteen members. Equality compares all of them in list order, including the boxed hopSession
// and groupUser and the voiceIntervals list, and an absent list differs from a present empty one.
ZELVORA_RECORD_STRUCT(Attendance, ZELVORA_FIELDS_Attendance)

using OptAttendanceList = std::optional<QList<Attendance>>;

// HopSession's field list. promisedArrival starts from actualTime when it is set and from
// proposedTime otherwise. With proposedTime 18:00, actualTime 18:30 and an attendance delay of 5
// minutes it gives 18:35, and without actualTime it gives 18:05. attendances is an optional list
// of full Attendance records, each with its own hopSession box. createdById and flareSenderId are
// numbers beside the boxed createdBy and flareSender; flareSenderId is optional while createdById
// is not.
#define ZELVORA_FIELDS_HopSession(F)                                                                         \
    F(id, OptInt)                                                                                            \
    F(groupId, qint64)                                                                                       \
    F(group, Box<Group>)                                                                                     \
    F(createdById, qint64)                                                                                   \
    F(createdBy, Box<GroupUser>)                                                                             \
    F(attendances, OptAttendanceList)                                                                        \
    F(proposedTime, Instant)                                                                                 \
    F(actualTime, OptInstant)                                                                                \
    F(agenda, QString)                                                                                       \
    F(gameCoverAsset, OptString)                                                                             \
    F(isIrl, OptBool)                                                                                        \
    F(destinationLatitude, OptDouble)                                                                        \
    F(destinationLongitude, OptDouble)                                                                       \
    F(discordVoiceChannelId, OptString)                                                                      \
    F(discordScheduledEventId, OptString)                                                                    \
    F(endedReason, OptString)                                                                                \
    F(scoringFinalizedAt, OptInstant)                                                                        \
    F(isEnded, bool)                                                                                         \
    F(flareSenderId, OptInt)                                                                                 \
    F(flareSender, Box<GroupUser>)                                                                           \
    F(dateCreated, Instant)
// Twenty-one members. Equality compares destinationLatitude and destinationLongitude with the
// double ==, so a coordinate equals only exactly the same value.
ZELVORA_RECORD_STRUCT(HopSession, ZELVORA_FIELDS_HopSession)

#define ZELVORA_FIELDS_GroupUser(F)                                                                          \
    F(id, OptInt)                                                                                            \
    F(userId, qint64)                                                                                        \
    F(user, Box<User>)                                                                                       \
    F(groupId, qint64)                                                                                       \
    F(group, Box<Group>)                                                                                     \
    F(groupName, OptString)                                                                                  \
    F(isLocationSharingEnabled, OptBool)                                                                     \
    F(locationLatitude, OptDouble)                                                                           \
    F(locationLongitude, OptDouble)                                                                          \
    F(locationUpdatedAt, OptInstant)
ZELVORA_RECORD_STRUCT(GroupUser, ZELVORA_FIELDS_GroupUser)

#define ZELVORA_FIELDS_GroupMemory(F)                                                                        \
    F(id, OptInt)                                                                                            \
    F(groupId, qint64)                                                                                       \
    F(group, Box<Group>)                                                                                     \
    F(uploadedById, OptInt)                                                                                  \
    F(uploadedBy, Box<GroupUser>)                                                                            \
    F(mediaUrl, QString)                                                                                     \
    F(mediaType, GroupMemoryMediaType)                                                                       \
    F(caption, OptString)                                                                                    \
    F(fileSizeBytes, qint64)                                                                                 \
    F(dateCreated, Instant)                                                                                  \
    F(deletedAt, OptInstant)
ZELVORA_RECORD_STRUCT(GroupMemory, ZELVORA_FIELDS_GroupMemory)

using OptHopSessionList = std::optional<QList<HopSession>>;
using OptGroupMemoryList = std::optional<QList<GroupMemory>>;
using OptGroupUserList = std::optional<QList<GroupUser>>;

// Group's field list. Group is defined after HopSession, GroupMemory and GroupUser, whose lists it
// holds by value, while each of them points back only through Box<Group>. Placing Group above them
// would mean lists of types not yet defined. createdBy is a Box<User> beside the plain
// createdById. code is a required 64-bit number that starts at zero in a default-constructed
// Group.
#define ZELVORA_FIELDS_Group(F)                                                                              \
    F(id, OptInt)                                                                                            \
    F(name, QString)                                                                                         \
    F(code, qint64)                                                                                          \
    F(discordRoleId, OptString)                                                                              \
    F(picture, OptString)                                                                                    \
    F(createdById, qint64)                                                                                   \
    F(createdBy, Box<User>)                                                                                  \
    F(hopSessions, OptHopSessionList)                                                                        \
    F(groupMemories, OptGroupMemoryList)                                                                     \
    F(groupUsers, OptGroupUserList)                                                                          \
    F(dateCreated, Instant)
// Equality compares the three optional lists as std::optional and QList do. A group read with its
// hop sessions differs from the same group read without them, since a present list never equals
// nullopt, and lists of the same records in another order also differ.
ZELVORA_RECORD_STRUCT(Group, ZELVORA_FIELDS_Group)

#define ZELVORA_FIELDS_AuthSessionResult(F)                                                                  \
    F(authKey, QString)                                                                                      \
    F(user, User)
ZELVORA_RECORD_STRUCT(AuthSessionResult, ZELVORA_FIELDS_AuthSessionResult)

/// The caller's personal calendar feed. Only the hash of its secret address is kept, so `url` (and
/// `webcalUrl`, the same address for calendar programs) is present only in the answer of the call
/// that made the address; later answers say when it was made.
#define ZELVORA_FIELDS_CalendarFeed(F)                                                                       \
    F(url, OptString)                                                                                        \
    F(webcalUrl, OptString)                                                                                  \
    F(dateCreated, Instant)
ZELVORA_RECORD_STRUCT(CalendarFeed, ZELVORA_FIELDS_CalendarFeed)

#define ZELVORA_FIELDS_DiscordGateStatus(F)                                                                  \
    F(isLinked, bool)                                                                                        \
    F(isGuildMember, bool)                                                                                   \
    F(guildId, OptString)                                                                                    \
    F(discordUsername, OptString)                                                                            \
    F(discordAvatar, OptString)                                                                              \
    F(inviteUrl, OptString)
ZELVORA_RECORD_STRUCT(DiscordGateStatus, ZELVORA_FIELDS_DiscordGateStatus)

#define ZELVORA_FIELDS_DiscordLinkStart(F) F(authorizationUrl, QString)
ZELVORA_RECORD_STRUCT(DiscordLinkStart, ZELVORA_FIELDS_DiscordLinkStart)

#define ZELVORA_FIELDS_RealtimeEvent(F)                                                                      \
    F(id, QString)                                                                                           \
    F(type, RealtimeEventType)                                                                               \
    F(groupId, OptInt)                                                                                       \
    F(reason, OptString)                                                                                     \
    F(occurredAt, Instant)                                                                                   \
    F(highFrequency, bool)
ZELVORA_RECORD_STRUCT(RealtimeEvent, ZELVORA_FIELDS_RealtimeEvent)

#define ZELVORA_FIELDS_AuthSession(F)                                                                        \
    F(id, OptInt)                                                                                            \
    F(userId, qint64)                                                                                        \
    F(user, Box<User>)                                                                                       \
    F(keyHash, QString)                                                                                      \
    F(expiresAt, Instant)                                                                                    \
    F(dateCreated, Instant)
ZELVORA_RECORD_STRUCT(AuthSession, ZELVORA_FIELDS_AuthSession)

#define ZELVORA_FIELDS_DiscordLinkState(F)                                                                   \
    F(id, OptInt)                                                                                            \
    F(userId, qint64)                                                                                        \
    F(user, Box<User>)                                                                                       \
    F(state, QString)                                                                                        \
    F(expiresAt, Instant)                                                                                    \
    F(consumedAt, OptInstant)                                                                                \
    F(dateCreated, Instant)
ZELVORA_RECORD_STRUCT(DiscordLinkState, ZELVORA_FIELDS_DiscordLinkState)

#define ZELVORA_FIELDS_DiscordPresenceEvent(F)                                                               \
    F(guildId, QString)                                                                                      \
    F(userId, QString)                                                                                       \
    F(playingActivityName, OptString)                                                                        \
    F(playingSessionKey, OptString)                                                                          \
    F(occurredAt, Instant)
ZELVORA_RECORD_STRUCT(DiscordPresenceEvent, ZELVORA_FIELDS_DiscordPresenceEvent)

#define ZELVORA_FIELDS_DiscordPresenceState(F)                                                               \
    F(id, OptInt)                                                                                            \
    F(userId, qint64)                                                                                        \
    F(user, Box<User>)                                                                                       \
    F(currentPlayingSessionKey, OptString)                                                                   \
    F(notifiedPlayingSessionKey, OptString)                                                                  \
    F(lastOpenedGroupId, OptInt)                                                                             \
    F(dateCreated, Instant)
ZELVORA_RECORD_STRUCT(DiscordPresenceState, ZELVORA_FIELDS_DiscordPresenceState)

#define ZELVORA_FIELDS_DiscordVoiceStateEvent(F)                                                             \
    F(guildId, QString)                                                                                      \
    F(userId, QString)                                                                                       \
    F(channelId, OptString)                                                                                  \
    F(oldChannelId, OptString)                                                                               \
    F(occurredAt, Instant)
ZELVORA_RECORD_STRUCT(DiscordVoiceStateEvent, ZELVORA_FIELDS_DiscordVoiceStateEvent)

#define ZELVORA_FIELDS_NotificationRecord(F)                                                                 \
    F(id, OptInt)                                                                                            \
    F(userId, qint64)                                                                                        \
    F(user, Box<User>)                                                                                       \
    F(token, QString)                                                                                        \
    F(installationId, OptString)                                                                             \
    F(platform, QString)                                                                                     \
    F(dateCreated, Instant)                                                                                  \
    F(lastSeenAt, Instant)
ZELVORA_RECORD_STRUCT(NotificationRecord, ZELVORA_FIELDS_NotificationRecord)

#define ZELVORA_FIELDS_NotificationFutureCallData(F)                                                         \
    F(id, OptInt)                                                                                            \
    F(hopSessionId, qint64)                                                                                  \
    F(hopSession, Box<HopSession>)                                                                           \
    F(userIds, IntList)                                                                                      \
    F(title, QString)                                                                                        \
    F(body, QString)                                                                                         \
    F(data, OptStringMap)
ZELVORA_RECORD_STRUCT(NotificationFutureCallData, ZELVORA_FIELDS_NotificationFutureCallData)

#define ZELVORA_FIELDS_ExpirationCheckFutureCallData(F)                                                      \
    F(id, OptInt)                                                                                            \
    F(hopSessionId, qint64)                                                                                  \
    F(hopSession, Box<HopSession>)                                                                           \
    F(userIds, IntList)                                                                                      \
    F(data, OptStringMap)
ZELVORA_RECORD_STRUCT(ExpirationCheckFutureCallData, ZELVORA_FIELDS_ExpirationCheckFutureCallData)

#define ZELVORA_FIELDS_EndHopFutureCallData(F)                                                               \
    F(id, OptInt)                                                                                            \
    F(hopSessionId, qint64)                                                                                  \
    F(hopSession, Box<HopSession>)                                                                           \
    F(userIds, IntList)                                                                                      \
    F(data, OptStringMap)
ZELVORA_RECORD_STRUCT(EndHopFutureCallData, ZELVORA_FIELDS_EndHopFutureCallData)

#define ZELVORA_FIELDS_TemporaryMuteExpiryFutureCallData(F)                                                  \
    F(hopSessionId, qint64)                                                                                  \
    F(targetGroupUserId, qint64)                                                                             \
    F(discordUserId, QString)                                                                                \
    F(expiresAt, Instant)
ZELVORA_RECORD_STRUCT(TemporaryMuteExpiryFutureCallData, ZELVORA_FIELDS_TemporaryMuteExpiryFutureCallData)

#define ZELVORA_FIELDS_OperationNotAllowedException(F) F(message, QString)

/// The server's refusal of an operation for a business reason; thrown by calls and streams.
struct OperationNotAllowedException : public ZelvoraError {
    // Declared by hand because the type derives from ZelvoraError and overrides toString. The name
    // spelled here matches the ZELVORA_ALL_RECORDS entry, which isRegisteredRecordName and
    // isKnownClassName accept, and the #Name that ZELVORA_DEFINE_RECORD puts into the RecordInfo.
    static constexpr std::string_view className = "OperationNotAllowedException";
    // Expands the one-field list into a value-initialised QString message. The same list feeds the
    // codec in records.cpp, so a field added to it becomes both a member and a codec entry, though
    // equality below still compares message alone.
    ZELVORA_FIELDS_OperationNotAllowedException(ZELVORA_FIELD_MEMBER)

        OperationNotAllowedException() = default;
    // explicit stops a bare QString from turning into an exception implicitly; the text is moved
    // into message.
    explicit OperationNotAllowedException(QString msg)
        : message(std::move(msg)) {}
    // Compares message only and leaves out any state in the ZelvoraError base, so two exceptions
    // with the same text are equal.
    bool operator==(const OperationNotAllowedException &other) const { return message == other.message; }
    /// "OperationNotAllowedException(message: <message>)".
    QString toString() const override;
    // Defined by ZELVORA_DEFINE_RECORD(OperationNotAllowedException) in records.cpp, which writes
    // through a fresh JsonWriter with the record's RecordInfo.
    QByteArray toJson() const;
    // Parses the text into a Document and decodes the root into a returned value, not a thrown
    // one; malformed JSON throws DecodingException instead.
    static OperationNotAllowedException fromJson(QByteArrayView json);
};

/// Every registered record, in registry order. R(Name)
#define ZELVORA_ALL_RECORDS(R)                                                                               \
    R(Attendance)                                                                                            \
    R(AttendanceVoiceInterval)                                                                               \
    R(AuthSession)                                                                                           \
    R(AuthSessionResult)                                                                                     \
    R(CalendarFeed)                                                                                          \
    R(DiscordGateStatus)                                                                                     \
    R(DiscordLinkStart)                                                                                      \
    R(DiscordLinkState)                                                                                      \
    R(DiscordPresenceEvent)                                                                                  \
    R(DiscordPresenceState)                                                                                  \
    R(DiscordVoiceStateEvent)                                                                                \
    R(EndHopFutureCallData)                                                                                  \
    R(ExpirationCheckFutureCallData)                                                                         \
    R(Group)                                                                                                 \
    R(GroupMemory)                                                                                           \
    R(GroupUser)                                                                                             \
    R(HopSession)                                                                                            \
    R(NotificationFutureCallData)                                                                            \
    R(NotificationRecord)                                                                                    \
    R(OperationNotAllowedException)                                                                          \
    R(RealtimeEvent)                                                                                         \
    R(TemporaryMuteExpiryFutureCallData)                                                                     \
    R(User)                                                                                                  \
    R(UserSound)

} // namespace zelvora
