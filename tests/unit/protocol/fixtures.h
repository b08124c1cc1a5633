/*
 * Builds one fully nested Group in memory for protocol tests: two members, one hop session with
 * two attendances (the first holding two voice intervals, one of them still open) and one video
 * memory. Every timestamp comes from at(), so all of them fall on the same day and differ only in
 * the time. group(id) threads the id into every member, the session and the memory, while the ids
 * of those children stay fixed, so group(1) and group(2) differ only where a child points back at
 * its group.
 */
#pragma once
// A small but fully nested group, the shape the client receives from most group calls.

#include "records.h"

namespace fixtures {

using namespace zelvora;

/// 2024-05-17 at the given UTC time.
inline Instant at(int hour, int minute = 0, int microsecond = 0) {
    // The second argument is zero because at() has no seconds parameter; minute and microsecond
    // default to zero.
    return makeInstant(2024, 5, 17, hour, minute, 0, microsecond);
}

inline User user(qint64 id) {
    return User{.id = id,
                .uid = QStringLiteral("uid-%1").arg(id),
                .dateCreated = at(8),
                .fullName = QStringLiteral("Člen %1").arg(id)};
}

inline GroupUser member(qint64 id, qint64 groupId) {
    // userId and the nested user both use id + 90, so member 11 belongs to user 101, which is also
    // the group's createdById.
    return GroupUser{.id = id, .userId = id + 90, .user = user(id + 90), .groupId = groupId};
}

inline Group group(qint64 id = 1) {
    GroupUser alice = member(11, id);
    alice.isLocationSharingEnabled = true;
    alice.locationLatitude = 50.0;
    alice.locationLongitude = 14.4;
    // The non-zero microsecond part (123456) must survive encoding and decoding for the round-trip
    // equality checks that use this fixture.
    alice.locationUpdatedAt = at(9, 30, 123456);
    GroupUser bob = member(12, id);
    bob.groupName = QStringLiteral("Bob");

    // The second interval has no leftAt, which leaves it open.
    const QList<AttendanceVoiceInterval> stays{
        {.id = 41, .attendanceId = 31, .joinedAt = at(20, 1), .leftAt = at(20, 50), .dateCreated = at(20, 1)},
        {.id = 42, .attendanceId = 31, .joinedAt = at(21), .dateCreated = at(21)},
    };
    const QList<Attendance> attendances{
        {.id = 31,
         .hopSessionId = 21,
         .groupUserId = 11,
         .isAttending = true,
         .delay = Duration(-300'000'000),
         .isInVoiceChannel = true,
         .liveStatus = QStringLiteral("ON TIME"),
         .voiceIntervals = stays,
         .dateCreated = at(10, 5)},
        {.id = 32, .hopSessionId = 21, .groupUserId = 12, .isAttending = false, .dateCreated = at(10, 6)},
    };
    HopSession hop{.id = 21,
                   .groupId = id,
                   .createdById = 11,
                   .attendances = attendances,
                   .proposedTime = at(20),
                   .actualTime = at(20, 15),
                   .agenda = QStringLiteral("CS2 🎮"),
                   .isIrl = false,
                   .isEnded = false,
                   .flareSenderId = 12,
                   .flareSender = bob,
                   .dateCreated = at(10)};
    GroupMemory memory{.id = 51,
                       .groupId = id,
                       .uploadedById = 11,
                       .mediaUrl = QStringLiteral("https://cdn.example/m.mp4"),
                       .mediaType = GroupMemoryMediaType::video,
                       .caption = QStringLiteral("Výlet"),
                       .fileSizeBytes = 123456789012,
                       .dateCreated = at(22)};
    return Group{.id = id,
                 .name = QStringLiteral("Hopaři"),
                 .code = 424242,
                 .createdById = 101,
                 .createdBy = user(101),
                 .hopSessions = QList<HopSession>{hop},
                 .groupMemories = QList<GroupMemory>{memory},
                 .groupUsers = QList<GroupUser>{alice, bob},
                 .dateCreated = at(7)};
}

} // namespace fixtures
