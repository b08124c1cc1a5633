// Group reports: members report a group (once per member, a repeat renews the reason), the rules on
// the reason, and the operator's `zelvora-server reports` listing read beside the running server.

#include "serverharness.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::test;

class ServerReportsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reasonRules_data();
    void reasonRules();
    void memberReportsAndRepeatRenews();

private:
    /// The listing's lines for one group.
    QList<QByteArray> listedReports(qint64 groupId);
    HttpReply report(const Member &who, qint64 groupId, const QByteArray &reasonJson);

    ServerProcess m_server;
    Member m_owner, m_member, m_outsider;
    qint64 m_groupId = 0;
    /// Where the reason rules are tried, each by a reporter of its own.
    Group m_rulesGroup;
};

void ServerReportsTest::initTestCase() {
    QVERIFY(m_server.start());
    m_owner = signUp(m_server);
    m_member = signUp(m_server);
    m_outsider = signUp(m_server);
    const Group group = sync(m_owner.client->group.createGroup(QStringLiteral("Night owls")));
    m_groupId = *group.id;
    sync(m_member.client->group.joinGroup(group.code));
    m_rulesGroup = sync(m_owner.client->group.createGroup(QStringLiteral("Rules")));
}

void ServerReportsTest::cleanupTestCase() {
    m_server.stop();
}

HttpReply ServerReportsTest::report(const Member &who, qint64 groupId, const QByteArray &reasonJson) {
    return m_server.post(QStringLiteral("/group"),
                         "{\"groupId\":" + QByteArray::number(groupId) + ",\"reason\":" + reasonJson +
                             ",\"method\":\"reportGroup\"}",
                         who.bearer());
}

QList<QByteArray> ServerReportsTest::listedReports(qint64 groupId) {
    const CommandRun run =
        runServerCommand(QStringList{QStringLiteral("reports")} + m_server.storeArguments());
    if (run.exitCode != 0)
        qWarning() << "reports failed:" << run.err;
    QList<QByteArray> lines;
    for (const QByteArray &line : run.out.split('\n')) {
        if (line.split('\t').value(1) == QByteArray::number(groupId))
            lines.append(line);
    }
    return lines;
}

// Refusals store nothing; what is accepted is trimmed, and a blank reason counts as none.
void ServerReportsTest::reasonRules_data() {
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("listed");
    QTest::newRow("500 after trimming")
        << ("\"  " + QByteArray(500, 'x') + "  \"") << true << QByteArray(500, 'x');
    QTest::newRow("501") << ("\"" + QByteArray(501, 'x') + "\"") << false << QByteArray();
    const QByteArray siren = QString::fromUcs4(U"\U0001F6A8").toUtf8();
    QTest::newRow("500 emoji are 500 characters")
        << ("\"" + siren.repeated(500) + "\"") << true << siren.repeated(500);
    QTest::newRow("blank") << QByteArray("\"   \"") << true << QByteArray("-");
    QTest::newRow("null") << QByteArray("null") << true << QByteArray("-");
    QTest::newRow("not text") << QByteArray("7") << false << QByteArray();
}

void ServerReportsTest::reasonRules() {
    QFETCH(QByteArray, reason);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, listed);
    // A fresh reporter per row, so each row's outcome is its own.
    Member reporter = signUp(m_server);
    sync(reporter.client->group.joinGroup(m_rulesGroup.code));
    const HttpReply reply = report(reporter, *m_rulesGroup.id, reason);
    QList<QByteArray> rows;
    for (const QByteArray &line : listedReports(*m_rulesGroup.id)) {
        if (line.split('\t').value(3) == reporter.user.uid.toUtf8())
            rows.append(line);
    }
    if (!accepted) {
        QCOMPARE(reply.status, 400);
        QCOMPARE(rows.size(), 0);
        return;
    }
    QVERIFY2(reply.status == 200 && reply.body.isEmpty(), reply.body.constData());
    QCOMPARE(rows.size(), 1);
    if (!listed.isEmpty())
        QCOMPARE(rows.first().split('\t').value(4), listed);
}

void ServerReportsTest::memberReportsAndRepeatRenews() {
    sync(m_member.client->group.reportGroup(m_groupId, QStringLiteral("Spam\tlinks\nin the name")));
    QList<QByteArray> rows = listedReports(m_groupId);
    QCOMPARE(rows.size(), 1);
    const QList<QByteArray> first = rows.first().split('\t');
    QCOMPARE(first.size(), 5);
    QCOMPARE(first[2], QByteArray("Night owls"));
    QCOMPARE(first[3], m_member.user.uid.toUtf8());
    QCOMPARE(first[4], QByteArray("Spam links in the name"));
    const QDateTime firstAt = QDateTime::fromString(QString::fromLatin1(first[0]), Qt::ISODate);
    QVERIFY(firstAt.isValid());
    QVERIFY(qAbs(firstAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    // Reporting again keeps one row with the new reason and time.
    QTest::qWait(1100);
    sync(m_member.client->group.reportGroup(m_groupId, std::nullopt));
    rows = listedReports(m_groupId);
    QCOMPARE(rows.size(), 1);
    const QList<QByteArray> again = rows.first().split('\t');
    QCOMPARE(again[4], QByteArray("-"));
    QVERIFY(QDateTime::fromString(QString::fromLatin1(again[0]), Qt::ISODate) > firstAt);

    // A second member's report is a row of its own; an outsider's is refused like an unknown group's.
    sync(m_owner.client->group.reportGroup(m_groupId, QStringLiteral("Agreed")));
    QCOMPARE(listedReports(m_groupId).size(), 2);
    const HttpReply outsider = report(m_outsider, m_groupId, "\"x\"");
    const HttpReply unknown = report(m_outsider, 987654321, "\"x\"");
    QCOMPARE(outsider.status, 400);
    QCOMPARE(outsider.json().value("className").toString(), QStringLiteral("OperationNotAllowedException"));
    QCOMPARE(outsider.body, unknown.body);
    QCOMPARE(listedReports(m_groupId).size(), 2);

    // Deleting the group takes its reports with it.
    sync(m_owner.client->group.deleteGroup(m_groupId));
    QCOMPARE(listedReports(m_groupId).size(), 0);
}

QTEST_GUILESS_MAIN(ServerReportsTest)
#include "tst_server_reports.moc"
