// Who may call what, and what the server makes of bodies and stream messages it can't use:
// every refusal leaves the stored group exactly as it was, and the server keeps serving.

#include "serverharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

namespace {

// Starts a server with minimum app version 1.4.0 and three users: an owner who creates a group and
// a hop, a member who joins and confirms the hop time, and an outsider. It then sends raw bodies
// to /group, /user, /auth and /realtime, and raw messages to the stream. Each refusal case
// compares the owner's getGroup reply before and after, so any refused call that still changed the
// group fails the test. fill() turns body templates into requests, optionally with all ids
// replaced, and wallNow() supplies times relative to now.
Instant wallNow() {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

// Bodies go out as the UTF-8 bytes of the JSON text exactly as written, with no parsing on this
// side.
QByteArray body(const QString &json) {
    return json.toUtf8();
}

} // namespace

class ServerAccessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void outsidersAndPlainMembersAreRefused();
    void badBodies();
    void businessRuleRefusals();
    void streamProtocol();
    void versionGate();

private:
    // The owner's getGroup reply body, used as a byte-for-byte snapshot of the stored group.
    QByteArray groupJson();
    /// Replaces %G %H %A %M %U %O %C in a body template with the fixture's ids.
    QByteArray fill(QString text, bool unknownIds = false) const;

    ServerProcess m_server;
    Member m_owner, m_member, m_outsider;
    // Ids captured in initTestCase: group, hop session, first attendance of that hop, memory, and
    // the owner's and member's group-user entries; m_code is the join code.
    qint64 m_groupId = 0, m_code = 0, m_hopId = 0, m_memoryId = 0, m_ownerGu = 0, m_memberGu = 0;
    qint64 m_ownerAttendanceId = 0;
};

void ServerAccessTest::initTestCase() {
    QVERIFY(m_server.start({}, {QStringLiteral("ZELVORA_SERVER_MINIMUM_APP_VERSION=1.4.0")}));
    m_owner = signUp(m_server);
    m_member = signUp(m_server);
    m_outsider = signUp(m_server);
    QVERIFY(!m_outsider.authKey.isEmpty());
    Group g = sync(m_owner.client->group.createGroup(QStringLiteral("Owners")));
    m_groupId = *g.id;
    m_code = g.code;
    g = sync(m_member.client->group.joinGroup(m_code));
    // Sorts the two group-user entries by user id: the owner's goes to m_ownerGu and every other
    // entry to m_memberGu.
    for (const GroupUser &gu : *g.groupUsers)
        (gu.userId == m_owner.id() ? m_ownerGu : m_memberGu) = *gu.id;
    // Proposed three hours ahead, so the hop is still in the future when it is confirmed.
    g = sync(m_owner.client->group.createNewHopSession(m_groupId, wallNow() + 3h, QStringLiteral("Plan"),
                                                       false, {}, {}, {}));
    m_hopId = *g.hopSessions->last().id;
    // The member's confirmation returns the group; the first attendance of the newest hop is kept
    // for the changeAttendance calls.
    g = sync(m_member.client->group.confirmProposedTime(m_hopId));
    m_ownerAttendanceId = *g.hopSessions->last().attendances->first().id;
    // Added through the /dev route with the owner as user, giving deleteGroupMemory a real memory
    // id to aim at.
    const HttpReply memory = m_server.post(
        QStringLiteral("/dev/groups/memories"),
        body(QStringLiteral(R"({"groupId":%1,"userId":%2,"mediaUrl":"https://example.invalid/m.jpg",)"
                            R"("mediaType":"image","fileSizeBytes":10})")
                 .arg(m_groupId)
                 .arg(m_owner.id())));
    QCOMPARE(memory.status, 200);
    m_memoryId = memory.json().value("id").toInteger();
}

void ServerAccessTest::cleanupTestCase() {
    m_server.stop();
}

QByteArray ServerAccessTest::groupJson() {
    return m_server
        .post(QStringLiteral("/group"),
              body(QStringLiteral(R"({"groupId":%1,"method":"getGroup"})").arg(m_groupId)), m_owner.bearer())
        .body;
}

QByteArray ServerAccessTest::fill(QString text, bool unknownIds) const {
    // With unknownIds, every id placeholder becomes 987654321 whatever the real id, so
    // {"groupId":%G} turns into {"groupId":987654321}; %C and %T are filled the same way either
    // way.
    const auto id = [&](qint64 real) { return QString::number(unknownIds ? 987654321 : real); };
    text.replace(QLatin1String("%G"), id(m_groupId));
    text.replace(QLatin1String("%H"), id(m_hopId));
    text.replace(QLatin1String("%A"), id(m_ownerAttendanceId));
    text.replace(QLatin1String("%M"), id(m_memoryId));
    text.replace(QLatin1String("%U"), id(m_memberGu));
    text.replace(QLatin1String("%O"), id(m_ownerGu));
    text.replace(QLatin1String("%C"), QString::number(m_code));
    // %T is two hours after fill time, so createNewHopSession bodies don't carry a past time
    // unless a case writes one.
    text.replace(QLatin1String("%T"), formatInstant(wallNow() + 2h));
    return text.toUtf8();
}

void ServerAccessTest::outsidersAndPlainMembersAreRefused() {
    // Every group call that names a group, hop, attendance or memory.
    const QStringList groupCalls = {
        R"({"groupId":%G,"mediaUrl":"https://example.invalid/a.png","mediaType":"image","caption":null,)"
        R"("method":"addGroupMemory"})",
        R"({"hopSessionId":%H,"isAttending":true,"delayMinutes":null,"method":"attendHopSession"})",
        R"({"attendanceId":%A,"isAttending":false,"delayMinutes":null,"method":"changeAttendance"})",
        R"({"groupId":%G,"newName":"Taken over","method":"changeGroupName"})",
        R"({"groupId":%G,"imageUrl":null,"method":"changeGroupPicture"})",
        R"({"hopSessionId":%H,"agenda":"Mine now","method":"changeHopAgenda"})",
        R"({"hopSessionId":%H,"notifyActorOnSuccess":null,"method":"confirmProposedTime"})",
        R"({"groupId":%G,"proposedTime":"%T","agenda":"","isIrl":false,"gameCoverAsset":null,)"
        R"("destinationLatitude":null,"destinationLongitude":null,"method":"createNewHopSession"})",
        R"({"groupId":%G,"method":"deleteGroup"})",
        R"({"memoryId":%M,"method":"deleteGroupMemory"})",
        R"({"hopSessionId":%H,"method":"endHopSession"})",
        R"({"hopSessionId":%H,"method":"getCurrentHopMutedGroupUserIds"})",
        R"({"groupId":%G,"method":"getGroup"})",
        R"({"groupId":%G,"method":"leaveGroup"})",
        R"({"hopSessionId":%H,"targetGroupUserId":%U,"method":"muteUserInCurrentHop"})",
        R"({"hopSessionId":%H,"userSoundId":1,"method":"playUserSound"})",
        R"({"groupId":%G,"reason":null,"method":"reportGroup"})",
        R"({"hopSessionId":%H,"disconnectAfterPlayback":true,"method":"requestOutroPlayback"})",
        R"({"hopSessionId":%H,"method":"sendFlareGun"})",
        R"({"hopSessionId":%H,"delayMinutes":5,"copiedFromGroupUserId":null,"notifyActorOnSuccess":null,)"
        R"("method":"setDelayStatus"})",
        R"({"hopSessionId":%H,"targetGroupUserId":%U,"method":"unmuteUserInCurrentHop"})",
        R"({"groupId":%G,"isLocationSharingEnabled":false,"latitude":null,"longitude":null,)"
        R"("method":"updateGroupUserLocation"})",
    };
    // Snapshot taken before any refused call and compared again after each loop.
    const QByteArray before = groupJson();
    QVERIFY(before.startsWith("{\"__className__\":\"Group\""));
    for (const QString &call : groupCalls) {
        // Each call is sent twice by the outsider: once naming the real objects and once with
        // every id replaced.
        const HttpReply forbidden = m_server.post(QStringLiteral("/group"), fill(call), m_outsider.bearer());
        const HttpReply unknown =
            m_server.post(QStringLiteral("/group"), fill(call, true), m_outsider.bearer());
        // The outsider gets 400 with OperationNotAllowedException for every call, including reads
        // such as getGroup.
        QVERIFY2(forbidden.status == 400, qPrintable(call));
        QCOMPARE(forbidden.json().value("className").toString(),
                 QStringLiteral("OperationNotAllowedException"));
        // An id that exists and one that does not are indistinguishable.
        QVERIFY2(forbidden.body == unknown.body,
                 qPrintable(call + QStringLiteral(" ") + QString::fromUtf8(unknown.body)));
    }
    // No refused call changed the stored group.
    QCOMPARE(groupJson(), before);

    // What only the group's creator or the hop's proposer may do, tried by a plain member.
    const QStringList creatorCalls = {
        R"({"groupId":%G,"method":"deleteGroup"})",
        R"({"hopSessionId":%H,"method":"endHopSession"})",
        R"({"hopSessionId":%H,"targetGroupUserId":%O,"method":"muteUserInCurrentHop"})",
        R"({"hopSessionId":%H,"targetGroupUserId":%O,"method":"unmuteUserInCurrentHop"})",
        R"({"memoryId":%M,"method":"deleteGroupMemory"})",
        R"({"attendanceId":%A,"isAttending":false,"delayMinutes":null,"method":"changeAttendance"})",
        R"({"hopSessionId":%H,"notifyActorOnSuccess":null,"method":"confirmProposedTime"})",
    };
    // The member belongs to the group but neither created it nor proposed the hop, so each of
    // these must be refused; %O aims the mutes at the owner.
    for (const QString &call : creatorCalls) {
        const HttpReply reply = m_server.post(QStringLiteral("/group"), fill(call), m_member.bearer());
        QVERIFY2(reply.status == 400, qPrintable(call));
        QCOMPARE(reply.json().value("className").toString(), QStringLiteral("OperationNotAllowedException"));
    }
    QCOMPARE(groupJson(), before);
    // The outsider still belongs to no group after all the attempts.
    QCOMPARE(sync(m_outsider.client->group.getGroups()).size(), 0);
}

void ServerAccessTest::badBodies() {
    struct Case {
        const char *path;
        QByteArray body;
        QByteArray authorization;
        int status;
    };
    // A valid member key, so each 400 row fails because of its body, not because of who sent it.
    const QByteArray key = m_member.bearer();
    // Rows, in order: broken JSON, a non-object, an empty body, no method, an unknown method, a
    // group call sent to /user, a string id, a fractional id, a missing id, a wrong-typed field;
    // then missing, bogus and non-Bearer authorization (401), a sign-in token the server rejects
    // (401), /realtime over plain POST (404), and a body of over 400 KB (413).
    const QList<Case> cases = {
        {"/group", "{", key, 400},
        {"/group", "[]", key, 400},
        {"/group", "", key, 400},
        {"/group", R"({"groupId":1})", key, 400},
        {"/group", R"({"method":"takeOver"})", key, 400},
        {"/user", fill(R"({"groupId":%G,"method":"getGroup"})"), key, 400},
        {"/group", fill(R"({"groupId":"%G","method":"getGroup"})"), key, 400},
        {"/group", fill(R"({"groupId":%G.5,"method":"getGroup"})"), key, 400},
        {"/group", R"({"method":"getGroup"})", key, 400},
        {"/group", fill(R"({"groupId":%G,"newName":7,"method":"changeGroupName"})"), key, 400},
        {"/group", fill(R"({"groupId":%G,"method":"getGroup"})"), {}, 401},
        {"/group", fill(R"({"groupId":%G,"method":"getGroup"})"), "Bearer not-a-key", 401},
        {"/group", fill(R"({"groupId":%G,"method":"getGroup"})"), "Basic " + m_member.authKey.toUtf8(), 401},
        {"/auth", R"({"firebaseIdToken":"e30.e30.sig","method":"signInWithFirebaseIdToken"})", {}, 401},
        {"/realtime", R"({"method":"watch"})", key, 404},
        {"/group", "{\"newName\":\"" + QByteArray(400 * 1024, 'a') + "\",\"method\":\"getGroups\"}", key,
         413},
    };
    const QByteArray before = groupJson();
    for (const Case &c : cases) {
        const HttpReply reply = m_server.post(QString::fromLatin1(c.path), c.body, c.authorization);
        QVERIFY2(reply.status == c.status,
                 qPrintable(QStringLiteral("%1 %2 -> %3")
                                .arg(QString::fromLatin1(c.path), QString::fromUtf8(c.body.left(80)))
                                .arg(reply.status)));
        // A 400 here must come from reading the body, not from the permission check that answers
        // with OperationNotAllowedException.
        if (c.status == 400)
            QVERIFY(!reply.body.contains("OperationNotAllowedException"));
    }
    QCOMPARE(groupJson(), before);
    // The member is still in exactly one group.
    QCOMPARE(sync(m_member.client->group.getGroups()).size(), 1);
}

void ServerAccessTest::businessRuleRefusals() {
    // Each entry is a path, a space, then a body template. The cases are a blank or 21-character
    // name, join code 1, hop times far in the past and future, an IRL hop without a destination or
    // with latitude 91, an empty or 66-character agenda, delays of 120 and -3, a location update,
    // two user sounds, an intro sound URL, and deleting a user sound by the memory's id.
    const QStringList calls = {
        R"(/group {"groupName":"   ","method":"createGroup"})",
        R"(/group {"groupName":"abcdefghijklmnopqrstu","method":"createGroup"})",
        R"(/group {"code":1,"method":"joinGroup"})",
        R"(/user {"newFullName":"","method":"changeUserFullName"})",
        R"(/user {"newFullName":"abcdefghijklmnopqrstu","method":"changeUserFullName"})",
        R"(/group {"groupId":%G,"proposedTime":"2001-01-01T00:00:00.000Z","agenda":"","isIrl":false,)"
        R"("gameCoverAsset":null,"destinationLatitude":null,"destinationLongitude":null,"method":"createNewHopSession"})",
        R"(/group {"groupId":%G,"proposedTime":"2999-01-01T00:00:00.000Z","agenda":"","isIrl":false,)"
        R"("gameCoverAsset":null,"destinationLatitude":null,"destinationLongitude":null,"method":"createNewHopSession"})",
        R"(/group {"groupId":%G,"proposedTime":"%T","agenda":"","isIrl":true,)"
        R"("gameCoverAsset":null,"destinationLatitude":null,"destinationLongitude":null,"method":"createNewHopSession"})",
        R"(/group {"groupId":%G,"proposedTime":"%T","agenda":"","isIrl":true,)"
        R"("gameCoverAsset":null,"destinationLatitude":91.0,"destinationLongitude":0.0,"method":"createNewHopSession"})",
        R"(/group {"hopSessionId":%H,"agenda":"","method":"changeHopAgenda"})",
        R"(/group {"hopSessionId":%H,"agenda":")" + QString(66, QLatin1Char('a')) +
            R"(","method":"changeHopAgenda"})",
        R"(/group {"hopSessionId":%H,"delayMinutes":120,"copiedFromGroupUserId":null,"notifyActorOnSuccess":null,"method":"setDelayStatus"})",
        R"(/group {"hopSessionId":%H,"delayMinutes":-3,"copiedFromGroupUserId":null,"notifyActorOnSuccess":null,"method":"setDelayStatus"})",
        R"(/group {"groupId":%G,"isLocationSharingEnabled":true,"latitude":50.0,"longitude":14.0,"method":"updateGroupUserLocation"})",
        R"(/user {"name":"Horn","audioUrl":"https://example.invalid/horn.mp3","duration":1000,"fileSizeBytes":10,"method":"createUserSound"})",
        R"(/user {"name":"Horn","audioUrl":"https://example.invalid/horn.mp3","duration":21000,"fileSizeBytes":10,"method":"createUserSound"})",
        R"(/user {"audioUrl":"https://example.invalid/horn.mp3","method":"changeIntroSoundUrl"})",
        R"(/user {"userSoundId":%M,"method":"deleteUserSound"})",
    };
    const QByteArray before = groupJson();
    for (const QString &call : calls) {
        // Splits at the first space only: section(' ', 1) returns everything after it, so the
        // three-space group name in the first body stays whole.
        const QString path = call.section(QLatin1Char(' '), 0, 0);
        const HttpReply reply =
            m_server.post(path, fill(call.section(QLatin1Char(' '), 1)), m_member.bearer());
        // Rule breaks are answered like permission refusals, as 400 with
        // OperationNotAllowedException, and each one carries a non-empty data.message.
        QVERIFY2(reply.status == 400 &&
                     reply.json().value("className") == QLatin1String("OperationNotAllowedException"),
                 qPrintable(call + QStringLiteral(" -> ") + QString::fromUtf8(reply.body)));
        QVERIFY(!reply.json().value("data").toObject().value("message").toString().isEmpty());
    }
    QCOMPARE(groupJson(), before);
    QCOMPARE(sync(m_member.client->group.getGroups()).size(), 1);
    // Neither createUserSound call created a sound.
    QCOMPARE(sync(m_member.client->user.listUserSounds()).size(), 0);
}

void ServerAccessTest::streamProtocol() {
    StreamProbe probe(m_server);
    // The probe must be connected and answered before any message is sent.
    QVERIFY(probe.connectAndPing());
    // Text that isn't JSON is answered with a brm message whose data.req echoes the text back.
    probe.sendText(QStringLiteral("not json at all"));
    QCOMPARE(probe.waitFor(QStringLiteral("brm")).value("data").toObject().value("req").toString(),
             QStringLiteral("not json at all"));
    // Valid JSON with an unknown type also gets a brm reply.
    probe.sendText(QStringLiteral(R"({"type":"teleport","data":{}})"));
    QVERIFY(!probe.waitFor(QStringLiteral("brm")).isEmpty());
    // Opening with no key or a forged key reports authenticationFailed; naming group/getGroups
    // reports endpointNotFound.
    QCOMPARE(probe.open({}), QStringLiteral("authenticationFailed"));
    QCOMPARE(probe.open("Bearer forged"), QStringLiteral("authenticationFailed"));
    QCOMPARE(probe.open(m_member.bearer(), QStringLiteral("group"), QStringLiteral("getGroups")),
             QStringLiteral("endpointNotFound"));
    // An item for a stream the server does not have is answered by closing that stream.
    probe.sendText(QStringLiteral(R"({"type":"msm","data":{"en":"realtime","m":"watch","cid":"c","o":{}}})"));
    // The cmsc reply carries cr = error, and the connection itself stays up.
    QCOMPARE(probe.waitFor(QStringLiteral("cmsc")).value("data").toObject().value("cr").toString(),
             QStringLiteral("error"));
    QVERIFY(probe.isConnected());

    // A real open, on the same connection that took all the bad messages.
    QCOMPARE(probe.open(m_member.bearer()), QStringLiteral("success"));
    sync(m_owner.client->group.changeGroupName(m_groupId, QStringLiteral("Renamed")));
    // The owner's rename reaches the member's stream as groupInvalidated for that group, not
    // marked high-frequency and with a non-empty id.
    const QJsonObject event = probe.waitForEvent(QStringLiteral("groupInvalidated"), m_groupId);
    QVERIFY(!event.isEmpty());
    QCOMPARE(event.value("highFrequency").toBool(), false);
    QVERIFY(!event.value("id").toString().isEmpty());
}

void ServerAccessTest::versionGate() {
    // The minimum is 1.4.0. Parts compare as numbers (1.10.0 passes; 1.3.9 and 0.9.99 don't), 1.4
    // and 2 pass, the +55 suffix doesn't block 1.4.0, and unreadable or empty versions are
    // refused.
    const QList<std::pair<QString, bool>> cases = {
        {"1.4.0", true}, {"1.10.0", true},  {"2", true},       {"1.4.0+55", true}, {"1.3.9", false},
        {"1.4", true},   {"0.9.99", false}, {"banana", false}, {"", false},
    };
    for (const auto &[version, allowed] : cases)
        QVERIFY2(sync(m_member.client->versionControl.checkVersionAllowed(version)) == allowed,
                 qPrintable(version));
}

QTEST_GUILESS_MAIN(ServerAccessTest)
#include "tst_server_access.moc"
