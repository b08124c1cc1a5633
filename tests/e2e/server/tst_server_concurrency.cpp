// Many clients writing at once to a server with several call threads: every request succeeds
// (writers queue in the database instead of failing) and every acknowledged write is there after.

#include "serverharness.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

namespace {

constexpr int kMembers = 8;
constexpr int kGroupsEach = 12;

/// Runs every task at once on the event loop until all are done.
void runTogether(std::vector<QCoro::Task<void>> &tasks, const int &finished) {
    QElapsedTimer timer;
    timer.start();
    while (finished < int(tasks.size()) && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

} // namespace

class ServerConcurrencyTest : public QObject {
    Q_OBJECT

private slots:
    void concurrentWritersLoseNothing();
};

void ServerConcurrencyTest::concurrentWritersLoseNothing() {
    ServerProcess server;
    // More call threads than cores, so that writers really overlap.
    QVERIFY(server.start({}, {QStringLiteral("ZELVORA_SERVER_THREADS=4")}));
    std::vector<Member> members;
    for (int i = 0; i < kMembers; ++i)
        members.push_back(signUp(server));
    const Group shared = sync(members[0].client->group.createGroup(QStringLiteral("Everyone")));

    int finished = 0;
    QStringList failures;
    // Each member joins the shared group, then creates groups of its own one after another while
    // renaming and reporting the shared one and reading it back; all members at the same time.
    const auto member = [&](Member &m, int index) -> QCoro::Task<void> {
        try {
            co_await m.client->group.joinGroup(shared.code);
            for (int k = 0; k < kGroupsEach; ++k) {
                const QString name = QStringLiteral("m%1 g%2").arg(index).arg(k);
                const Group created = co_await m.client->group.createGroup(name);
                if (created.name != name)
                    failures << QStringLiteral("%1 came back as %2").arg(name, created.name);
                const QString renamed = QStringLiteral("Everyone %1.%2").arg(index).arg(k);
                co_await m.client->group.changeGroupName(*shared.id, renamed);
                co_await m.client->group.getGroup(*shared.id);
            }
            co_await m.client->group.reportGroup(*shared.id, QStringLiteral("from %1").arg(index));
        } catch (const std::exception &e) {
            failures << QString::fromUtf8(e.what());
        } catch (...) {
            failures << QStringLiteral("member %1: a call failed").arg(index);
        }
        ++finished;
    };
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < kMembers; ++i)
        tasks.push_back(member(members[size_t(i)], i));
    runTogether(tasks, finished);
    QCOMPARE(finished, kMembers);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));

    // Every acknowledged write is stored: each member's own groups, every membership of the shared
    // group, and one report per member.
    for (int i = 0; i < kMembers; ++i) {
        const QList<Group> groups = sync(members[size_t(i)].client->group.getGroups());
        QStringList own;
        for (const Group &g : groups) {
            if (g.name.startsWith(QStringLiteral("m%1 ").arg(i)))
                own << g.name;
        }
        QCOMPARE(own.size(), kGroupsEach);
        QCOMPARE(groups.size(), kGroupsEach + 1);
    }
    const Group after = sync(members[0].client->group.getGroup(*shared.id));
    QCOMPARE(after.groupUsers->size(), kMembers);
    QVERIFY(after.name.startsWith(QLatin1String("Everyone ")));
    const CommandRun reports =
        runServerCommand(QStringList{QStringLiteral("reports")} + server.storeArguments());
    QCOMPARE(reports.exitCode, 0);
    QCOMPARE(reports.out.count('\n'), kMembers);
    server.stop();
}

QTEST_GUILESS_MAIN(ServerConcurrencyTest)
#include "tst_server_concurrency.moc"
