// A whole hop between two members against a real server: records returned by each call and the
// realtime events each member's stream receives.

#include "serverharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

namespace {

/// The refusal message of a call, or empty when it succeeded.
template <class T> QString refusalOf(QCoro::Task<T> task) {
    // Runs the call to completion. An OperationNotAllowedException becomes its message, and any
    // other exception still propagates to the test.
    try {
        sync(std::move(task));
    } catch (const OperationNotAllowedException &e) {
        return e.message;
    }
    return {};
}

// The test machine's clock, used before any advanceClock. Later steps rely on the server's clock
// instead.
Instant wallNow() {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

// Returns a pointer into hop's own list, valid only while that HopSession is unchanged, or null
// when the group user has no attendance.
const Attendance *attendanceOf(const HopSession &hop, qint64 groupUserId) {
    for (const Attendance &a : *hop.attendances) {
        if (a.groupUserId == groupUserId)
            return &a;
    }
    return nullptr;
}

// Group-user ids, not user ids, are what attendances and createdById refer to. Returns -1 for a
// non-member.
qint64 groupUserIdOf(const Group &group, qint64 userId) {
    for (const GroupUser &gu : *group.groupUsers) {
        if (gu.userId == userId)
            return *gu.id;
    }
    return -1;
}

} // namespace

class ServerHopTest : public QObject {
    Q_OBJECT

private slots:
    void wholeHop();
};

void ServerHopTest::wholeHop() {
    ServerProcess server;
    QVERIFY(server.start());
    Member alice = signUp(server);
    Member bob = signUp(server);
    QVERIFY(!alice.authKey.isEmpty());
    QVERIFY(!bob.authKey.isEmpty());
    QCOMPARE_NE(alice.user.uid, bob.user.uid);

    // Both streams are opened before any action, so every invalidation event below can be awaited.
    StreamProbe aliceStream(server), bobStream(server);
    QVERIFY(aliceStream.connectAndPing());
    QVERIFY(bobStream.connectAndPing());
    QCOMPARE(aliceStream.open(alice.bearer()), QStringLiteral("success"));
    QCOMPARE(bobStream.open(bob.bearer()), QStringLiteral("success"));

    // Names and the group.
    alice.user = sync(alice.client->user.changeUserFullName(QStringLiteral("  Alice ")));
    // The name comes back trimmed of its surrounding spaces.
    QCOMPARE(alice.user.fullName, QStringLiteral("Alice"));
    QVERIFY(!aliceStream.waitForEvent(QStringLiteral("userInvalidated")).isEmpty());
    bob.user = sync(bob.client->user.changeUserFullName(QStringLiteral("Bob")));

    Group group = sync(alice.client->group.createGroup(QStringLiteral("Friday crew")));
    const qint64 groupId = *group.id;
    // The bounds accept exactly the twelve-digit codes, 100000000000 to 999999999999.
    QVERIFY(group.code >= 100'000'000'000 && group.code <= 999'999'999'999); // twelve digits
    QCOMPARE(group.createdById, alice.id());
    QCOMPARE(group.createdBy->uid, alice.user.uid);
    QCOMPARE(group.groupUsers->size(), 1);
    QCOMPARE(group.groupUsers->at(0).user->fullName, QStringLiteral("Alice"));
    QVERIFY(!aliceStream.waitForEvent(QStringLiteral("groupsInvalidated")).isEmpty());
    // A group with only one member cannot propose a hop.
    QVERIFY(
        refusalOf(alice.client->group.createNewHopSession(groupId, wallNow() + 10min, {}, false, {}, {}, {}))
            .contains(QStringLiteral("two members")));

    // Bob's stream gets groupsInvalidated for his changed set, and Alice's gets groupInvalidated
    // for this group.
    group = sync(bob.client->group.joinGroup(group.code));
    QCOMPARE(group.groupUsers->size(), 2);
    QVERIFY(!bobStream.waitForEvent(QStringLiteral("groupsInvalidated")).isEmpty());
    QVERIFY(!aliceStream.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    // Joining again changes nothing.
    QCOMPARE(sync(bob.client->group.joinGroup(group.code)).groupUsers->size(), 2);
    // Taken after Bob joined, because the group record returned then lists both members.
    const qint64 aliceGu = groupUserIdOf(group, alice.id());
    const qint64 bobGu = groupUserIdOf(group, bob.id());

    // Discord accounts through the simulated link page.
    QCOMPARE(linkDiscord(server, alice, QStringLiteral("alice_hops")).toString(),
             QStringLiteral("zelvora://discord?status=success"));
    QCOMPARE(linkDiscord(server, bob, QStringLiteral("bob.hops")).toString(),
             QStringLiteral("zelvora://discord?status=success"));
    QVERIFY(alice.user.discordUserId.has_value());
    QCOMPARE(alice.user.discordUsername, QStringLiteral("alice_hops"));
    // The gate shows Bob linked and already a member of the server's guild.
    const DiscordGateStatus gate = sync(bob.client->discord.getGateStatus());
    QVERIFY(gate.isLinked && gate.isGuildMember);

    // Bob's voice cues: an upload to storage, the sound record, the outro role.
    const QString soundUrl =
        upload(server, bob, QStringLiteral("voice-cues/bob/horn.mp3"), QByteArray(2048, 'x'), "audio/mpeg");
    // upload returns the stored address, which the sound record must point at.
    QVERIFY(!soundUrl.isEmpty());
    const UserSound horn =
        sync(bob.client->user.createUserSound(QStringLiteral("Horn"), soundUrl, 1500ms, 2048));
    // The duration is kept at millisecond precision.
    QCOMPARE(horn.duration, Duration(1500ms));
    // A name that spells another call's method changes nothing about which call this is: the
    // address is still checked against the storage service.
    QVERIFY_THROWS_EXCEPTION(OperationNotAllowedException,
                             sync(bob.client->user.createUserSound(
                                 QStringLiteral("changeGroupPicture"),
                                 QStringLiteral("https://example.invalid/a.mp3"), 1000ms, 2048)));
    // The outro may use the uploaded sound's address.
    bob.user = sync(bob.client->user.changeOutroSoundUrl(soundUrl));
    QCOMPARE(bob.user.outroSoundUrl, soundUrl);

    // Proposal and confirmation.
    const Instant proposed = std::chrono::floor<std::chrono::seconds>(wallNow() + 10min);
    group = sync(alice.client->group.createNewHopSession(groupId, proposed, QStringLiteral("Raid night"),
                                                         false, QStringLiteral("cover_7"), {}, {}));
    QCOMPARE(group.hopSessions->size(), 1);
    HopSession hop = group.hopSessions->last();
    const qint64 hopId = *hop.id;
    // A proposal has no actual time until it is confirmed, and its proposer is attending from the
    // start.
    QVERIFY(!hop.actualTime.has_value());
    QCOMPARE(hop.createdById, aliceGu);
    QVERIFY(attendanceOf(hop, aliceGu)->isAttending);
    QVERIFY(!bobStream.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());

    // Only another member can confirm.
    QCOMPARE(refusalOf(alice.client->group.confirmProposedTime(hopId)),
             QStringLiteral("Another member has to confirm your proposal."));
    group = sync(bob.client->group.confirmProposedTime(hopId));
    hop = group.hopSessions->last();
    // Confirmation fixes the time at the proposal and creates the voice channel used below.
    QCOMPARE(hop.actualTime, proposed);
    QVERIFY(hop.discordVoiceChannelId.has_value());
    const QString channel = *hop.discordVoiceChannelId;
    QVERIFY(attendanceOf(hop, bobGu)->isAttending);
    QVERIFY(!aliceStream.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());

    // Delays: Bob promises +10 minutes, Alice -5 minutes; 7 minutes is not a step.
    QVERIFY(!refusalOf(bob.client->group.setDelayStatus(hopId, 7, {})).isEmpty());
    group = sync(bob.client->group.setDelayStatus(hopId, 10, {}));
    hop = group.hopSessions->last();
    QCOMPARE(attendanceOf(hop, bobGu)->delay, Duration(10min));
    // The promised arrival is the actual time plus the delay: proposed + 10min for Bob, and
    // proposed − 5min for Alice below.
    QCOMPARE(attendanceOf(hop, bobGu)->scoringPromisedAt, proposed + 10min);
    QCOMPARE(attendanceOf(hop, bobGu)->liveStatus, QStringLiteral("PENDING"));
    group = sync(alice.client->group.setDelayStatus(hopId, -5, bobGu));
    QCOMPARE(attendanceOf(group.hopSessions->last(), aliceGu)->scoringPromisedAt, proposed - 5min);

    // The hop time comes. Alice joins the voice channel five minutes after her promise.
    advanceClock(server, 10 * 60);
    // Clearing the streams lets the waits below find only events caused from here on.
    aliceStream.clear();
    bobStream.clear();
    // The server clock is now at about proposed. Alice promised proposed − 5min, so she is about
    // five minutes late.
    voice(server, alice, channel);
    const QJsonObject voiceEvent = bobStream.waitForEvent(QStringLiteral("groupInvalidated"), groupId);
    // Voice changes are flagged as high-frequency invalidations.
    QCOMPARE(voiceEvent.value("highFrequency").toBool(), true);
    group = sync(bob.client->group.getGroup(groupId));
    hop = group.hopSessions->last();
    QCOMPARE(attendanceOf(hop, aliceGu)->isInVoiceChannel, true);
    QCOMPARE(attendanceOf(hop, aliceGu)->liveStatus, QStringLiteral("HOPPED LATE"));
    QCOMPARE(attendanceOf(hop, aliceGu)->voiceIntervals->size(), 1);
    QCOMPARE(attendanceOf(hop, bobGu)->liveStatus, QStringLiteral("PENDING"));

    // Flare: Alice is in voice, Bob is not.
    QVERIFY(!refusalOf(bob.client->group.sendFlareGun(hopId)).isEmpty());
    // Only a member in voice may fire the flare, and only once per hop.
    group = sync(alice.client->group.sendFlareGun(hopId));
    QCOMPARE(group.hopSessions->last().flareSenderId, aliceGu);
    QVERIFY(!refusalOf(alice.client->group.sendFlareGun(hopId)).isEmpty());

    // Mutes need the target in voice; then they last two minutes.
    QVERIFY(!refusalOf(alice.client->group.muteUserInCurrentHop(hopId, bobGu)).isEmpty());
    // Bob joins at about proposed, before his proposed + 10min promise, so he is ON TIME.
    voice(server, bob, channel);
    group = sync(alice.client->group.getGroup(groupId));
    QCOMPARE(attendanceOf(group.hopSessions->last(), bobGu)->liveStatus, QStringLiteral("ON TIME"));
    // While in voice, Bob can change neither his delay nor his attendance.
    QCOMPARE(refusalOf(bob.client->group.setDelayStatus(hopId, 5, {})),
             QStringLiteral("Leave the voice channel before changing your delay status."));
    QVERIFY(!refusalOf(bob.client->group.attendHopSession(hopId, false, {})).isEmpty());
    QVERIFY(!refusalOf(bob.client->group.muteUserInCurrentHop(hopId, aliceGu)).isEmpty());
    sync(alice.client->group.muteUserInCurrentHop(hopId, bobGu));
    QCOMPARE(sync(bob.client->group.getCurrentHopMutedGroupUserIds(hopId)), IntList{bobGu});
    // One second past the two minutes, the mute has expired.
    advanceClock(server, 2 * 60 + 1);
    QCOMPARE(sync(bob.client->group.getCurrentHopMutedGroupUserIds(hopId)), IntList{});

    // Voice cues: a sound of Bob's plays; Alice has no outro; Bob's outro plays and he leaves.
    QVERIFY(sync(bob.client->group.playUserSound(hopId, *horn.id)));
    QVERIFY(!sync(alice.client->group.playUserSound(hopId, *horn.id)));
    QVERIFY(!sync(alice.client->group.requestOutroPlayback(hopId)));
    QVERIFY(sync(bob.client->group.requestOutroPlayback(hopId)));
    // The server's dev endpoint lists the cues it played: the horn first, then the outro.
    const QJsonArray cues =
        QJsonDocument::fromJson(server.get(QStringLiteral("/dev/voice-cues")).body).array();
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues.at(1).toObject().value("kind").toString(), QStringLiteral("outro"));
    group = sync(alice.client->group.getGroup(groupId));
    const Attendance *bobAttendance = attendanceOf(group.hopSessions->last(), bobGu);
    // The outro takes Bob out of voice and closes his interval.
    QCOMPARE(bobAttendance->isInVoiceChannel, false);
    QVERIFY(bobAttendance->voiceIntervals->last().leftAt.has_value());

    // Only the proposer ends the hop; scores follow the promised arrivals.
    QCOMPARE(refusalOf(bob.client->group.endHopSession(hopId)),
             QStringLiteral("Only the member who proposed the hop can end it."));
    aliceStream.clear();
    bobStream.clear();
    group = sync(alice.client->group.endHopSession(hopId));
    hop = group.hopSessions->last();
    QVERIFY(hop.isEnded);
    QVERIFY(hop.scoringFinalizedAt.has_value());
    const Attendance *a = attendanceOf(hop, aliceGu);
    const Attendance *b = attendanceOf(hop, bobGu);
    // Bob arrived before his promise, so he keeps the full 100.
    QCOMPARE(b->finalStatus, QStringLiteral("ON TIME"));
    QCOMPARE(b->punctualityScore, 100);
    QCOMPARE(a->finalStatus, QStringLiteral("HOPPED LATE"));
    // Five minutes and a few seconds late: -25, one more point per further 12 seconds.
    QVERIFY2(*a->punctualityScore <= -25 && *a->punctualityScore >= -30,
             qPrintable(QString::number(*a->punctualityScore)));
    QCOMPARE(a->isInVoiceChannel, false);
    QVERIFY(!bobStream.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    // An ended hop cannot be ended again.
    QVERIFY(!refusalOf(alice.client->group.endHopSession(hopId)).isEmpty());

    // A reload gives the same record the end returned.
    QCOMPARE(sync(bob.client->group.getGroup(groupId)).hopSessions->last(), hop);

    // Leaving: Bob's group set changes, Alice sees the group change; the last member deletes it.
    bobStream.clear();
    aliceStream.clear();
    // Leaving returns no group.
    QCOMPARE(sync(bob.client->group.leaveGroup(groupId)), std::nullopt);
    QVERIFY(!bobStream.waitForEvent(QStringLiteral("groupsInvalidated")).isEmpty());
    QVERIFY(!aliceStream.waitForEvent(QStringLiteral("groupInvalidated"), groupId).isEmpty());
    QCOMPARE(sync(bob.client->group.getGroups()).size(), 0);
    QCOMPARE(sync(alice.client->group.getGroup(groupId)).groupUsers->size(), 1);
    // When the last member leaves, the group is deleted, so its code no longer finds anything.
    QCOMPARE(sync(alice.client->group.leaveGroup(groupId)), std::nullopt);
    QCOMPARE(refusalOf(alice.client->group.joinGroup(group.code)), QStringLiteral("No group has this code."));
}

QTEST_GUILESS_MAIN(ServerHopTest)
#include "tst_server_hop.moc"
