// group.addGroupMemory against the running server: who may add, which addresses and files are taken,
// the size and count caps (set small here through the server's settings), the realtime event, and
// that a refused call leaves the group as it was.

#include "serverharness.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

// Exercises group.addGroupMemory on one server started with a 1 MiB size cap and a three-memory
// cap, shared by every test: an owner, a member and an outsider, one group the member joins, and
// uploads made once in initTestCase, which must run before the other slots. The refusals rows name
// either an upload or a literal address, a caller, a media type and a caption; each row must fail
// with its exact message and leave the group's memories as they were.
// memberAddsUntilTheGroupIsFull uses a group of its own, checks the realtime event and what the
// server stores, then fills the group to the cap, is refused, and frees a place by deleting.
class ServerMemoriesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusals_data();
    void refusals();
    void memberAddsUntilTheGroupIsFull();

private:
    // Reads the group through the owner's client and turns an absent memory list into an empty
    // one, so before/after comparisons work on a group that has none yet.
    QList<GroupMemory> memoriesOf(qint64 groupId);

    ServerProcess m_server;
    Member m_owner, m_member, m_outsider;
    Group m_group;
    // Uploads under "uploads/" of the member unless named otherwise.
    QString m_picture, m_video, m_ownerPicture, m_outsiderPicture, m_voiceCue, m_tooLarge;
};

// Passed to the server's settings and checked against sizes below; the refusal message in
// memberAddsUntilTheGroupIsFull spells out 3, so both must change together.
static constexpr int kMaxMemories = 3;

void ServerMemoriesTest::initTestCase() {
    // Settings go in as NAME=value strings; m_tooLarge and the "over the size cap" row are sized
    // against the 1 MiB given here.
    QVERIFY(
        m_server.start({}, {QStringLiteral("ZELVORA_SERVER_MAX_MEMORY_MEGABYTES=1"),
                            QStringLiteral("ZELVORA_SERVER_MAX_MEMORIES_PER_GROUP=%1").arg(kMaxMemories)}));
    m_owner = signUp(m_server);
    m_member = signUp(m_server);
    m_outsider = signUp(m_server);
    m_group = sync(m_owner.client->group.createGroup(QStringLiteral("Beach crew")));
    sync(m_member.client->group.joinGroup(m_group.code));

    // The 8-byte PNG signature plus 500 bytes makes 508 bytes, the fileSizeBytes that
    // memberAddsUntilTheGroupIsFull expects; the refusal rows expect this to pass as a picture
    // while the 700-byte video does not.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, 'p');
    m_picture = upload(m_server, m_member, QStringLiteral("uploads/1.png"), png, "image/png");
    m_video = upload(m_server, m_member, QStringLiteral("uploads/2.mp4"), QByteArray(700, 'v'), "video/mp4");
    m_ownerPicture = upload(m_server, m_owner, QStringLiteral("uploads/3.png"), png, "image/png");
    m_outsiderPicture = upload(m_server, m_outsider, QStringLiteral("uploads/4.png"), png, "image/png");
    // Stored under voice-cues/ rather than uploads/, for the "outside uploads/" row.
    m_voiceCue = upload(m_server, m_member, QStringLiteral("voice-cues/m/horn.mp3"), QByteArray(90, 'a'),
                        "audio/mpeg");
    // 1024 * 1024 + 1 = 1,048,577 bytes, one byte past the 1 MiB cap.
    m_tooLarge = upload(m_server, m_member, QStringLiteral("uploads/5.jpg"), QByteArray(1024 * 1024 + 1, 'j'),
                        "image/jpeg");
    for (const QString &url : {m_picture, m_video, m_ownerPicture, m_outsiderPicture, m_voiceCue, m_tooLarge})
        QVERIFY(!url.isEmpty());
}

void ServerMemoriesTest::cleanupTestCase() {
    m_server.stop();
}

QList<GroupMemory> ServerMemoriesTest::memoriesOf(qint64 groupId) {
    return sync(m_owner.client->group.getGroup(groupId)).groupMemories.value_or(QList<GroupMemory>{});
}

void ServerMemoriesTest::refusals_data() {
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("refusal");

    // An outsider gets the same answer as for a group that does not exist, not a permission
    // message.
    QTest::newRow("non-member") << "outsider"
                                << "outsiderPicture" << false << ""
                                << "Group not found.";
    QTest::newRow("address elsewhere")
        << "member"
        << "https://example.invalid/v0/b/x/o/uploads%2F1.png?alt=media&token=t" << false << ""
        << "The picture must be a file you uploaded to this server.";
    // Resolved in refusals to the member's own picture address with an "x" appended.
    QTest::newRow("wrong token") << "member"
                                 << "picture+token" << false << ""
                                 << "The picture must be a file you uploaded to this server.";
    QTest::newRow("another member's upload") << "member"
                                             << "ownerPicture" << false << ""
                                             << "The picture must be a file you uploaded to this server.";
    QTest::newRow("outside uploads/") << "member"
                                      << "voiceCue" << false << ""
                                      << "The picture must be a file you uploaded to this server.";
    // Not a key of the name map, so this relative path is sent as it stands.
    QTest::newRow("not an address") << "member"
                                    << "uploads/1.png" << false << ""
                                    << "The picture is not a valid address.";
    QTest::newRow("picture said to be a video") << "member"
                                                << "picture" << true << ""
                                                << "The video is not a video file.";
    QTest::newRow("video said to be a picture") << "member"
                                                << "video" << false << ""
                                                << "The picture is not a picture file.";
    QTest::newRow("over the size cap") << "member"
                                       << "tooLarge" << false << ""
                                       << "A memory can be at most 1 MiB.";
    // 201 characters, one past the 200-character limit.
    QTest::newRow("caption too long")
        << "member"
        << "picture" << false << QString(201, u'c') << "A caption can be at most 200 characters long.";
}

void ServerMemoriesTest::refusals() {
    QFETCH(QString, who);
    QFETCH(QString, url);
    QFETCH(bool, video);
    QFETCH(QString, caption);
    QFETCH(QString, refusal);
    const QHash<QString, QString> named{{"picture", m_picture},
                                        {"picture+token", m_picture + QStringLiteral("x")},
                                        {"video", m_video},
                                        {"ownerPicture", m_ownerPicture},
                                        {"outsiderPicture", m_outsiderPicture},
                                        {"voiceCue", m_voiceCue},
                                        {"tooLarge", m_tooLarge}};
    // Values with no entry in the map pass through unchanged, which is how the literal addresses
    // in the table reach the server.
    const QString address = named.value(url, url);
    // Any caller other than "outsider" is the member.
    Member &caller = who == QLatin1String("outsider") ? m_outsider : m_member;
    const QList<GroupMemory> before = memoriesOf(*m_group.id);
    try {
        sync(caller.client->group.addGroupMemory(
            *m_group.id, address, video ? GroupMemoryMediaType::video : GroupMemoryMediaType::image,
            caption.isEmpty() ? std::nullopt : std::optional<QString>(caption)));
        QFAIL("the call was accepted");
    } catch (const OperationNotAllowedException &e) {
        QCOMPARE(e.message, refusal);
    }
    // Compares the whole list, so a refused call that altered or added any memory fails here.
    QCOMPARE(memoriesOf(*m_group.id), before);
}

void ServerMemoriesTest::memberAddsUntilTheGroupIsFull() {
    // A new group, so the count toward the cap starts at zero whatever happened to m_group.
    const Group fresh = sync(m_owner.client->group.createGroup(QStringLiteral("Caps")));
    sync(m_member.client->group.joinGroup(fresh.code));
    StreamProbe ownerStream(m_server);
    QVERIFY(ownerStream.connectAndPing());
    QCOMPARE(ownerStream.open(m_owner.bearer()), QStringLiteral("success"));

    const Group added = sync(m_member.client->group.addGroupMemory(
        *fresh.id, m_picture, GroupMemoryMediaType::image, QStringLiteral("  Sunset  ")));
    // The owner's stream must see the change made by the member before the answer is checked.
    QVERIFY(!ownerStream.waitForEvent(QStringLiteral("groupInvalidated"), *fresh.id).isEmpty());
    const QList<GroupMemory> memories = added.groupMemories.value_or(QList<GroupMemory>{});
    QCOMPARE(memories.size(), 1);
    const GroupMemory &memory = memories.first();
    QCOMPARE(memory.mediaUrl, m_picture);
    QVERIFY(memory.mediaType == GroupMemoryMediaType::image);
    // The caption was sent with surrounding spaces and comes back trimmed.
    QCOMPARE(memory.caption, std::optional<QString>(QStringLiteral("Sunset")));
    QCOMPARE(memory.fileSizeBytes, 508); // the stored object's size, not a number the caller claims
    QVERIFY(memory.uploadedBy.has_value());
    QCOMPARE(memory.uploadedBy->userId, m_member.id());
    // The list returned by addGroupMemory must equal what a fresh getGroup gives.
    QCOMPARE(memories, memoriesOf(*fresh.id)); // the answer is the group as a reload gives it

    // Up to the cap (the same file may be added twice), then refused; a deleted one frees a place.
    sync(
        m_member.client->group.addGroupMemory(*fresh.id, m_video, GroupMemoryMediaType::video, std::nullopt));
    // The same picture a second time is accepted and brings the count to 3, the cap.
    const Group full = sync(m_member.client->group.addGroupMemory(*fresh.id, m_picture,
                                                                  GroupMemoryMediaType::image, std::nullopt));
    QCOMPARE(full.groupMemories->size(), kMaxMemories);
    try {
        sync(m_member.client->group.addGroupMemory(*fresh.id, m_video, GroupMemoryMediaType::video,
                                                   std::nullopt));
        QFAIL("the call over the cap was accepted");
    } catch (const OperationNotAllowedException &e) {
        QCOMPARE(e.message, QStringLiteral("A group can keep at most 3 memories."));
    }
    // The refused call added nothing.
    QCOMPARE(memoriesOf(*fresh.id).size(), kMaxMemories);
    // Deleting the first memory drops the count to 2, so the next add reaches the cap again rather
    // than being refused.
    sync(m_member.client->group.deleteGroupMemory(*memory.id));
    const Group again = sync(
        m_member.client->group.addGroupMemory(*fresh.id, m_video, GroupMemoryMediaType::video, std::nullopt));
    QCOMPARE(again.groupMemories->size(), kMaxMemories);
}

QTEST_GUILESS_MAIN(ServerMemoriesTest)
#include "tst_server_memories.moc"
