/*
 * Declares every remote call as a compile-time descriptor built from X-macro tables. Each
 * ZELVORA_ARGS_<group>_<method>(F) lists a call's arguments as F(name, type) pairs in wire order.
 * ZELVORA_ENDPOINTS(E) lists each request/response call with its result type.
 * ZELVORA_DECLARE_ENDPOINT joins the two lists. For each entry it emits a struct named
 * group_method that holds the group and method as string views, the Result alias, the Args type
 * built from the matching argument list, and the JSON encode and decode declarations.
 * realtime.watch goes through the same macro on its own, and methodOfArguments reads the method
 * name back out of an encoded argument object.
 */
#pragma once
// The endpoint table: every remote method with its wire arguments (in wire order) and result.
// The client and the server both build on these declarations.

#include "records.h"

namespace zelvora::endpoints {

// Argument lists, F(name, type), in wire order.
// clang-format off
#define ZELVORA_ARGS_auth_signInWithFirebaseIdToken(F) F(firebaseIdToken, QString)
// An empty list expands to nothing whatever F is. Following the encodeArgs comment, the argument
// object of such a call then carries only its "method" member.
#define ZELVORA_ARGS_discord_disconnectAccount(F)
#define ZELVORA_ARGS_discord_getGateStatus(F)
#define ZELVORA_ARGS_discord_startLinkFlow(F)
// The backslash joins the continuation line into this one macro. The F calls must keep this order,
// because encodeArgs writes members in the order listed: groupId, then mediaUrl, then mediaType,
// then caption.
#define ZELVORA_ARGS_group_addGroupMemory(F)                                                             \
    F(groupId, qint64) F(mediaUrl, QString) F(mediaType, GroupMemoryMediaType) F(caption, OptString)
// This has the same shape as changeAttendance on the next line, but it is keyed by a hop session
// id where that call uses an attendance id. Here delayMinutes is optional, unlike in
// setDelayStatus.
#define ZELVORA_ARGS_group_attendHopSession(F) F(hopSessionId, qint64) F(isAttending, bool) F(delayMinutes, OptInt)
#define ZELVORA_ARGS_group_changeAttendance(F) F(attendanceId, qint64) F(isAttending, bool) F(delayMinutes, OptInt)
#define ZELVORA_ARGS_group_changeGroupName(F) F(groupId, qint64) F(newName, QString)
#define ZELVORA_ARGS_group_changeGroupPicture(F) F(groupId, qint64) F(imageUrl, OptString)
#define ZELVORA_ARGS_group_changeHopAgenda(F) F(hopSessionId, qint64) F(agenda, QString)
// notifyActorOnSuccess is an OptBool. Because nulls are kept, an unset value still goes on the
// wire as null rather than being left out.
#define ZELVORA_ARGS_group_confirmProposedTime(F) F(hopSessionId, qint64) F(notifyActorOnSuccess, OptBool)
#define ZELVORA_ARGS_group_createGroup(F) F(groupName, QString)
// The four mandatory members come first and the three optional ones last. A call that sets none of
// the optional ones still sends gameCoverAsset, destinationLatitude and destinationLongitude, each
// as null.
#define ZELVORA_ARGS_group_createNewHopSession(F)                                                        \
    F(groupId, qint64) F(proposedTime, Instant) F(agenda, QString) F(isIrl, bool) F(gameCoverAsset, OptString) \
        F(destinationLatitude, OptDouble) F(destinationLongitude, OptDouble)
#define ZELVORA_ARGS_group_deleteGroup(F) F(groupId, qint64)
#define ZELVORA_ARGS_group_deleteGroupMemory(F) F(memoryId, qint64)
#define ZELVORA_ARGS_group_endHopSession(F) F(hopSessionId, qint64)
#define ZELVORA_ARGS_group_getCurrentHopMutedGroupUserIds(F) F(hopSessionId, qint64)
#define ZELVORA_ARGS_group_getGroup(F) F(groupId, qint64)
#define ZELVORA_ARGS_group_getGroups(F)
// The join code travels as a qint64, not as text, so any leading zeros in a typed code are not
// kept.
#define ZELVORA_ARGS_group_joinGroup(F) F(code, qint64)
#define ZELVORA_ARGS_group_leaveGroup(F) F(groupId, qint64)
#define ZELVORA_ARGS_group_muteUserInCurrentHop(F) F(hopSessionId, qint64) F(targetGroupUserId, qint64)
#define ZELVORA_ARGS_group_playUserSound(F) F(hopSessionId, qint64) F(userSoundId, qint64)
#define ZELVORA_ARGS_group_reportGroup(F) F(groupId, qint64) F(reason, OptString)
#define ZELVORA_ARGS_group_requestOutroPlayback(F) F(hopSessionId, qint64) F(disconnectAfterPlayback, bool)
#define ZELVORA_ARGS_group_sendFlareGun(F) F(hopSessionId, qint64)
// Here delayMinutes is a plain qint64, unlike the OptInt of the attendance calls.
// copiedFromGroupUserId and notifyActorOnSuccess are optional and are written as null when unset.
#define ZELVORA_ARGS_group_setDelayStatus(F)                                                             \
    F(hopSessionId, qint64) F(delayMinutes, qint64) F(copiedFromGroupUserId, OptInt) F(notifyActorOnSuccess, OptBool)
#define ZELVORA_ARGS_group_unmuteUserInCurrentHop(F) F(hopSessionId, qint64) F(targetGroupUserId, qint64)
// Latitude and longitude are separate OptDouble members, so one can be null while the other is
// set. Nothing in this list ties them to isLocationSharingEnabled.
#define ZELVORA_ARGS_group_updateGroupUserLocation(F)                                                    \
    F(groupId, qint64) F(isLocationSharingEnabled, bool) F(latitude, OptDouble) F(longitude, OptDouble)
// realtime.watch takes no arguments. It is not in ZELVORA_ENDPOINTS, so this list is used only by
// its separate declaration after the table.
#define ZELVORA_ARGS_realtime_watch(F)
// changeIntroSoundUrl and changeOutroSoundUrl have the same single argument, an audioUrl that may
// be null.
#define ZELVORA_ARGS_user_changeIntroSoundUrl(F) F(audioUrl, OptString)
#define ZELVORA_ARGS_user_changeOutroSoundUrl(F) F(audioUrl, OptString)
#define ZELVORA_ARGS_user_changeUserFullName(F) F(newFullName, QString)
// The user picture URL is a mandatory QString, unlike the OptString imageUrl of
// changeGroupPicture.
#define ZELVORA_ARGS_user_changeUserPicture(F) F(imageUrl, QString)
#define ZELVORA_ARGS_user_createUserSound(F)                                                             \
    F(name, QString) F(audioUrl, QString) F(duration, Duration) F(fileSizeBytes, qint64)
#define ZELVORA_ARGS_user_deleteUserSound(F) F(userSoundId, qint64)
#define ZELVORA_ARGS_user_getCalendarFeed(F)
#define ZELVORA_ARGS_user_getCurrentUser(F)
#define ZELVORA_ARGS_user_isVoiceCuePlaybackEnabled(F)
#define ZELVORA_ARGS_user_listUserSounds(F)
#define ZELVORA_ARGS_user_rotateCalendarFeed(F)
#define ZELVORA_ARGS_user_renameUserSound(F) F(userSoundId, qint64) F(name, QString)
#define ZELVORA_ARGS_versionControl_checkVersionAllowed(F) F(version, QString)

// clang-format on
using OptGroup = std::optional<Group>;
using GroupList = QList<Group>;
using UserSoundList = QList<UserSound>;

/// E(endpointGroup, method, ResultType) for every request/response method. (realtime.watch is a
/// stream and is declared separately.)
#define ZELVORA_ENDPOINTS(E)                                                                                 \
    E(auth, signInWithFirebaseIdToken, AuthSessionResult)                                                    \
    E(discord, disconnectAccount, User)                                                                      \
    E(discord, getGateStatus, DiscordGateStatus)                                                             \
    E(discord, startLinkFlow, DiscordLinkStart)                                                              \
    E(group, addGroupMemory, Group)                                                                          \
    E(group, attendHopSession, Group)                                                                        \
    E(group, changeAttendance, Group)                                                                        \
    E(group, changeGroupName, Group)                                                                         \
    E(group, changeGroupPicture, Group)                                                                      \
    E(group, changeHopAgenda, Group)                                                                         \
    E(group, confirmProposedTime, Group)                                                                     \
    E(group, createGroup, Group)                                                                             \
    E(group, createNewHopSession, Group)                                                                     \
    E(group, deleteGroup, void)                                                                              \
    E(group, deleteGroupMemory, Group)                                                                       \
    E(group, endHopSession, Group)                                                                           \
    E(group, getCurrentHopMutedGroupUserIds, IntList)                                                        \
    E(group, getGroup, Group)                                                                                \
    E(group, getGroups, GroupList)                                                                           \
    E(group, joinGroup, Group)                                                                               \
    E(group, leaveGroup, OptGroup)                                                                           \
    E(group, muteUserInCurrentHop, Group)                                                                    \
    E(group, playUserSound, bool)                                                                            \
    E(group, reportGroup, void)                                                                              \
    E(group, requestOutroPlayback, bool)                                                                     \
    E(group, sendFlareGun, Group)                                                                            \
    E(group, setDelayStatus, Group)                                                                          \
    E(group, unmuteUserInCurrentHop, Group)                                                                  \
    E(group, updateGroupUserLocation, Group)                                                                 \
    E(user, changeIntroSoundUrl, User)                                                                       \
    E(user, changeOutroSoundUrl, User)                                                                       \
    E(user, changeUserFullName, User)                                                                        \
    E(user, changeUserPicture, User)                                                                         \
    E(user, createUserSound, UserSound)                                                                      \
    E(user, deleteUserSound, void)                                                                           \
    E(user, getCalendarFeed, CalendarFeed)                                                                   \
    E(user, getCurrentUser, User)                                                                            \
    E(user, isVoiceCuePlaybackEnabled, bool)                                                                 \
    E(user, listUserSounds, UserSoundList)                                                                   \
    E(user, renameUserSound, UserSound)                                                                      \
    E(user, rotateCalendarFeed, CalendarFeed)                                                                \
    E(versionControl, checkVersionAllowed, bool)

// The # operator turns the group and method tokens into the endpoint and name literals. The ##
// operator pastes them into both the struct name and the ZELVORA_ARGS_ macro name. For example,
// E(group, getGroup, Group) selects ZELVORA_ARGS_group_getGroup and yields struct group_getGroup
// with endpoint "group", name "getGroup" and Result Group. A new call therefore needs an
// argument-list macro with exactly that pasted name as well as its table entry.
#define ZELVORA_DECLARE_ENDPOINT(group, method, ResultType)                                                  \
    struct group##_##method {                                                                                \
        static constexpr std::string_view endpoint = #group;                                                 \
        static constexpr std::string_view name = #method;                                                    \
        using Result = ResultType;                                                                           \
        ZELVORA_ARGS_STRUCT(ZELVORA_ARGS_##group##_##method)                                                 \
        /** The argument object: members in order, nulls kept, then "method". */                             \
        static QByteArray encodeArgs(const Args &args);                                                      \
        /** Reads an argument object (members in any order, absent = null). */                               \
        static Args decodeArgs(QByteArrayView json);                                                         \
    };
// Expands to one struct per table entry. Entries whose result is void (deleteGroup, reportGroup,
// deleteUserSound) get Result as an alias of void. leaveGroup's OptGroup result may hold no group.
ZELVORA_ENDPOINTS(ZELVORA_DECLARE_ENDPOINT)
ZELVORA_DECLARE_ENDPOINT(realtime, watch, RealtimeEvent)
#undef ZELVORA_DECLARE_ENDPOINT

/// Reads the "method" member of an argument object, or nothing: also when the text is no JSON
/// object or one of its objects names a member twice (readers keeping the first and the last
/// of them would see different calls).
std::optional<QString> methodOfArguments(QByteArrayView json);

} // namespace zelvora::endpoints
