// The sample texts live in a source file of their own: raw string literals with "//" or
// escaped quotes confuse moc when it reads headers of test files.
#include "samples.h"

namespace samples {

// Twenty-four entries, one per record class, in alphabetical order of class name. The count has to
// match the declaration in samples.h, which this file includes, or it will not compile. Each text
// is a compact JSON object whose "__className__" names its record, written as a raw literal so the
// quotes need no escaping. Tests find a sample by className with a linear scan, and an unknown
// name ends the run. One joinedAt carries a six-digit fraction, so decoders have to keep
// microseconds.
const std::array<RecordSample, 24> kRecords{
    {
        {"Attendance",
         R"({"__className__":"Attendance","id":31,"hopSessionId":21,"groupUserId":11,"isAttending":true,"delay":-300000,"isInVoiceChannel":true,"liveStatus":"ON TIME","scoringPromisedAt":"2024-05-17T19:55:00.000Z","firstVoiceJoinAt":"2024-05-17T19:54:00.000Z","firstArrivedAt":"2024-05-17T19:54:00.000Z","finalStatus":"ON TIME","punctualityScore":10,"scoringExcluded":false,"scoreFinalizedAt":"2024-05-17T23:00:00.000Z","voiceIntervals":[{"__className__":"AttendanceVoiceInterval","id":41,"attendanceId":31,"joinedAt":"2024-05-17T19:54:00.000Z","leftAt":"2024-05-17T21:00:00.500Z","dateCreated":"2024-05-17T19:54:00.000Z"}],"dateCreated":"2024-05-17T10:05:00.000Z"})"},
        {"AttendanceVoiceInterval",
         R"({"__className__":"AttendanceVoiceInterval","id":42,"attendanceId":31,"joinedAt":"2024-05-17T21:05:00.000001Z","dateCreated":"2024-05-17T21:05:00.000Z"})"},
        {"AuthSession",
         R"({"__className__":"AuthSession","id":1,"userId":101,"keyHash":"9f86d081","expiresAt":"2025-05-17T00:00:00.000Z","dateCreated":"2024-05-17T00:00:00.000Z"})"},
        {"AuthSessionResult",
         R"({"__className__":"AuthSessionResult","authKey":"k-123","user":{"__className__":"User","id":101,"uid":"uid-101","dateCreated":"2024-05-17T08:00:00.000Z"}})"},
        {"CalendarFeed",
         R"({"__className__":"CalendarFeed","url":"https://hops.example/calendar/abc.ics","webcalUrl":"webcal://hops.example/calendar/abc.ics","dateCreated":"2024-05-17T08:00:00.000Z"})"},
        {"DiscordGateStatus",
         R"({"__className__":"DiscordGateStatus","isLinked":true,"isGuildMember":false,"guildId":"55","discordUsername":"hopper","discordAvatar":"a1","inviteUrl":"https://discord.example/invite/x"})"},
        {"DiscordLinkStart",
         R"({"__className__":"DiscordLinkStart","authorizationUrl":"https://discord.example/oauth2/authorize?state=s"})"},
        {"DiscordLinkState",
         R"({"__className__":"DiscordLinkState","id":3,"userId":101,"state":"s-1","expiresAt":"2024-05-17T08:10:00.000Z","consumedAt":"2024-05-17T08:05:00.000Z","dateCreated":"2024-05-17T08:00:00.000Z"})"},
        {"DiscordPresenceEvent",
         R"({"__className__":"DiscordPresenceEvent","guildId":"55","userId":"777","playingActivityName":"Counter-Strike 2","playingSessionKey":"cs2-1","occurredAt":"2024-05-17T20:00:00.000Z"})"},
        {"DiscordPresenceState",
         R"({"__className__":"DiscordPresenceState","id":4,"userId":101,"currentPlayingSessionKey":"cs2-1","notifiedPlayingSessionKey":"cs2-0","lastOpenedGroupId":1,"dateCreated":"2024-05-17T08:00:00.000Z"})"},
        {"DiscordVoiceStateEvent",
         R"({"__className__":"DiscordVoiceStateEvent","guildId":"55","userId":"777","channelId":"c2","oldChannelId":"c1","occurredAt":"2024-05-17T20:01:00.000Z"})"},
        {"EndHopFutureCallData",
         R"({"__className__":"EndHopFutureCallData","id":5,"hopSessionId":21,"userIds":[101,102],"data":{"reason":"timeout"}})"},
        {"ExpirationCheckFutureCallData",
         R"({"__className__":"ExpirationCheckFutureCallData","hopSessionId":21,"userIds":[]})"},
        {"Group",
         R"({"__className__":"Group","id":1,"name":"Hopaři","code":424242,"discordRoleId":"r1","picture":"https://cdn.example/g.jpg","createdById":101,"hopSessions":[],"groupMemories":[],"groupUsers":[{"__className__":"GroupUser","id":11,"userId":101,"groupId":1}],"dateCreated":"2024-05-17T07:00:00.000Z"})"},
        {"GroupMemory",
         R"({"__className__":"GroupMemory","id":51,"groupId":1,"uploadedById":11,"mediaUrl":"https://cdn.example/m.jpg","mediaType":"image","caption":"Výlet","fileSizeBytes":2048,"dateCreated":"2024-05-17T22:00:00.000Z","deletedAt":"2024-05-18T22:00:00.000Z"})"},
        {"GroupUser",
         R"({"__className__":"GroupUser","id":12,"userId":102,"groupId":1,"groupName":"Bob","isLocationSharingEnabled":false})"},
        {"HopSession",
         R"({"__className__":"HopSession","id":21,"groupId":1,"createdById":11,"createdBy":{"__className__":"GroupUser","id":11,"userId":101,"groupId":1},"proposedTime":"2024-05-17T20:00:00.000Z","actualTime":"2024-05-17T20:15:00.000Z","agenda":"IRL pivo","gameCoverAsset":"cs2","isIrl":true,"destinationLatitude":50.087,"destinationLongitude":14.421,"discordVoiceChannelId":"vc1","discordScheduledEventId":"se1","endedReason":"manual","scoringFinalizedAt":"2024-05-17T23:00:00.000Z","isEnded":true,"flareSenderId":12,"dateCreated":"2024-05-17T10:00:00.000Z"})"},
        {"NotificationFutureCallData",
         R"({"__className__":"NotificationFutureCallData","id":6,"hopSessionId":21,"userIds":[101],"title":"Hop","body":"Začíná","data":{"groupId":"1","kind":"start"}})"},
        {"NotificationRecord",
         R"({"__className__":"NotificationRecord","id":7,"userId":101,"token":"push-token","installationId":"inst-1","platform":"windows","dateCreated":"2024-05-17T08:00:00.000Z","lastSeenAt":"2024-05-17T09:00:00.000Z"})"},
        {"OperationNotAllowedException",
         R"({"__className__":"OperationNotAllowedException","message":"Hop already ended"})"},
        {"RealtimeEvent",
         R"({"__className__":"RealtimeEvent","id":"ev-1","type":"groupInvalidated","groupId":1,"reason":"attendance","occurredAt":"2024-05-17T12:00:00.000Z","highFrequency":true})"},
        {"TemporaryMuteExpiryFutureCallData",
         R"({"__className__":"TemporaryMuteExpiryFutureCallData","hopSessionId":21,"targetGroupUserId":12,"discordUserId":"777","expiresAt":"2024-05-17T20:02:00.000Z"})"},
        {"User",
         R"({"__className__":"User","id":101,"uid":"uid-101","authUserId":"auth-1","picture":"https://cdn.example/u.jpg","introSoundUrl":"https://cdn.example/i.mp3","outroSoundUrl":"https://cdn.example/o.mp3","dateCreated":"2024-05-17T08:00:00.000Z","fullName":"Jana Nováková","discordUserId":"777","discordUsername":"hopper","discordAvatar":"a1","discordLinkedAt":"2024-05-17T08:01:00.000Z","discordGuildMemberVerifiedAt":"2024-05-17T08:02:00.000Z","discordGuildMemberValid":true})"},
        {"UserSound",
         R"({"__className__":"UserSound","id":61,"userId":101,"name":"Intro","audioUrl":"https://cdn.example/i.mp3","duration":1900,"fileSizeBytes":4096,"dateCreated":"2024-05-17T08:00:00.000Z","dateUpdated":"2024-05-17T09:00:00.000Z","deletedAt":"2024-05-18T09:00:00.000Z"})"},
    }};

} // namespace samples
