// What an operator runs beside a serving zelvora-server: the health answers, the metrics (checked by
// Prometheus's own promtool), the JSON request log, and the moderation commands with their audit log
// — a user disabled from the command line loses their keys and streams on the running server.

#include "serverharness.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

namespace {

/// The value of the sample whose line starts with `series` (name and labels), or -1.
double sample(const QByteArray &scrape, const QByteArray &series) {
    // Each line of the Prometheus text scrape is checked; `series` must match exactly, labels in
    // the same order the server writes them, and the rest of the line is read as the value. For
    // example, "zelvora_realtime_streams 1" with series "zelvora_realtime_streams" gives 1.0.
    for (const QByteArray &line : scrape.split('\n')) {
        // The trailing space keeps a series from matching a longer name that merely starts with
        // it, such as a `_count` series matching its `_count_x` neighbour.
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    // No matching line gives -1, which fails every `>=` and equality check made with it below.
    return -1;
}

} // namespace

// The slots share one server, two members and one group, all set up once in initTestCase, and
// QtTest runs them in declaration order. Later checks therefore see what earlier slots left
// behind, such as the picture uploaded in metricsAfterAHop.
class ServerOpsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void healthAnswers();
    void metricsAfterAHop();
    void jsonRequestLog();
    void disabledUserLosesKeysAndStreams();
    void moderationRefusesWhatItCannotDo_data();
    void moderationRefusesWhatItCannotDo();
    void groupDeletionAndResolvedReports();

private:
    // Appends the serving process's store arguments, so the command-line tool reads and changes
    // the same store the running server uses.
    CommandRun command(const QStringList &arguments);
    QList<QList<QByteArray>> auditLines();

    ServerProcess m_server;
    Member m_owner, m_member;
    Group m_group;
};

void ServerOpsTest::initTestCase() {
    // jsonRequestLog reads m_server.log() later, and this request to keep the log is made before
    // start.
    m_server.keepLog();
    // Port 0 lets the metrics listener take a free port, which is why metricsUrl is checked next.
    // The JSON format is what jsonRequestLog parses.
    QVERIFY(m_server.start({}, {QStringLiteral("ZELVORA_SERVER_METRICS_LISTEN=127.0.0.1:0"),
                                QStringLiteral("ZELVORA_SERVER_LOG_FORMAT=json")}));
    QVERIFY(m_server.metricsUrl().isValid());
    m_owner = signUp(m_server, QStringLiteral("Owner"));
    m_member = signUp(m_server, QStringLiteral("Member"));
    m_group = sync(m_owner.client->group.createGroup(QStringLiteral("Ops")));
    sync(m_member.client->group.joinGroup(m_group.code));
}

void ServerOpsTest::cleanupTestCase() {
    m_server.stop();
}

CommandRun ServerOpsTest::command(const QStringList &arguments) {
    return runServerCommand(arguments + m_server.storeArguments());
}

// Runs `audit`, drops empty lines (the output's trailing newline yields one), and splits each line
// on tabs. A failed run only warns, so callers catch it through the line counts they compare.
QList<QList<QByteArray>> ServerOpsTest::auditLines() {
    const CommandRun run = command({QStringLiteral("audit")});
    if (run.exitCode != 0)
        qWarning() << "audit failed:" << run.err;
    QList<QList<QByteArray>> lines;
    for (const QByteArray &line : run.out.split('\n')) {
        if (!line.isEmpty())
            lines.append(line.split('\t'));
    }
    return lines;
}

void ServerOpsTest::healthAnswers() {
    const HttpReply alive = m_server.get(QStringLiteral("/healthz"));
    QCOMPARE(alive.status, 200);
    const HttpReply ready = m_server.get(QStringLiteral("/readyz"));
    QCOMPARE(ready.status, 200);
    QCOMPARE(ready.body.trimmed(), QByteArray("ready"));
    // The metrics are only on their own address.
    QCOMPARE(m_server.get(QStringLiteral("/metrics")).status, 404);
}

void ServerOpsTest::metricsAfterAHop() {
    // The stream stays open until this slot returns, after the scrape, so zelvora_realtime_streams
    // is expected to be exactly 1.
    StreamProbe stream(m_server);
    QVERIFY(stream.connectAndPing());
    QCOMPARE(stream.open(m_member.bearer()), QStringLiteral("success"));
    // The hop is three hours ahead; once it is confirmed, its automatic end is a pending scheduled
    // task, which the scheduled_tasks_pending check relies on.
    const Group proposed = sync(m_owner.client->group.createNewHopSession(
        *m_group.id, serverNow(m_server) + 3h, QStringLiteral("Plan"), false, {}, {}, {}));
    sync(m_member.client->group.confirmProposedTime(*proposed.hopSessions->last().id));
    // Waiting for the event makes sure at least one realtime event has been delivered before the
    // scrape.
    QVERIFY(!stream.waitForEvent(QStringLiteral("groupInvalidated"), *m_group.id).isEmpty());
    // Eight bytes of PNG signature plus the 10 bytes of "-a-picture" make 18, so
    // zelvora_stored_bytes must be at least 18.
    const QByteArray picture("\x89PNG\r\n\x1a\n-a-picture", 18);
    QVERIFY(!upload(m_server, m_owner, QStringLiteral("uploads/%1/picture.png").arg(m_owner.user.uid),
                    picture, "image/png")
                 .isEmpty());
    // A body past the call limit is refused before it is read.
    QCOMPARE(m_server.post(QStringLiteral("/group"), QByteArray(300 * 1024, ' '), m_owner.bearer()).status,
             413);

    const HttpReply scrape = m_server.getAt(m_server.metricsUrl());
    QCOMPARE(scrape.status, 200);
    // promtool reads the metrics on standard input, so the scrape goes through a file. Closing it
    // first ensures the bytes are written before promtool starts.
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(scrape.body);
    file.close();
    QProcess promtool;
    promtool.setStandardInputFile(file.fileName());
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    // waitForFinished also returns false when promtool could not be started, hence the hint about
    // where to get it.
    QVERIFY2(promtool.waitForFinished(30000), "promtool (Debian's prometheus package) did not run");
    const QByteArray verdict = promtool.readAllStandardOutput() + promtool.readAllStandardError();
    // Both a zero exit code and empty output are required, so any message printed by the check
    // fails the test.
    QVERIFY2(promtool.exitCode() == 0 && verdict.trimmed().isEmpty(), verdict.constData());

    const QByteArray &m = scrape.body;
    // At least 3 because initTestCase's createGroup and joinGroup, plus this slot's two hop calls,
    // all POST to /group.
    QVERIFY(sample(m, R"(zelvora_http_requests_total{method="POST",route="/group",status="200"})") >= 3);
    QVERIFY(sample(m, R"(zelvora_http_request_duration_seconds_count{method="POST",route="/group"})") >= 3);
    QCOMPARE(sample(m, R"(zelvora_limit_refusals_total{limit="body_size"})"), 1.0);
    QCOMPARE(sample(m, "zelvora_realtime_streams"), 1.0);
    QVERIFY(sample(m, "zelvora_realtime_events_delivered_total") >= 1);
    QVERIFY(sample(m, "zelvora_database_seconds_total") > 0);
    QVERIFY(sample(m, "zelvora_http_connections") >= 1);
    QVERIFY(sample(m, "zelvora_scheduled_tasks_pending") >= 1); // the confirmed hop's automatic end
    QCOMPARE(sample(m, "zelvora_scheduled_tasks_waiting"), 0.0);
    QVERIFY(sample(m, "zelvora_stored_bytes") >= picture.size());
    // Routes are patterns: no stored object's name, no key, no token.
    QVERIFY(!m.contains("picture.png"));
    for (const Member *who : {&m_owner, &m_member}) {
        QVERIFY(!m.contains(who->authKey.toUtf8()));
        // Only the first 40 characters of the ID token are looked for, so even a cut-off copy of
        // the token is caught.
        QVERIFY(!m.contains(who->idToken.toUtf8().left(40)));
    }
    // Resolving "/readyz" against the metrics URL keeps its host and port and replaces only the
    // path, so readiness is answered on the metrics address too.
    QCOMPARE(m_server.getAt(m_server.metricsUrl().resolved(QUrl(QStringLiteral("/readyz")))).status, 200);
}

void ServerOpsTest::jsonRequestLog() {
    // This call ensures the log holds a request with route /group.
    sync(m_owner.client->group.getGroup(*m_group.id));
    QList<QJsonObject> requests;
    // The lambda is run again on each try for up to 5000 ms, rebuilding `requests` from the whole
    // log each time.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            requests.clear();
            for (const QByteArray &line : m_server.log().split('\n')) {
                if (line.isEmpty())
                    continue;
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                // A line that is not a JSON object gives an empty object and fails the whole
                // check; an empty object `{}` would fail it too.
                if (object.isEmpty())
                    return false; // every line is one JSON object
                // Only lines carrying requestId count as request entries; other log lines are
                // skipped.
                if (object.contains(QLatin1String("requestId")))
                    requests.append(object);
            }
            return std::any_of(requests.begin(), requests.end(), [](const QJsonObject &o) {
                return o.value("route").toString() == QLatin1String("/group");
            });
        }(),
        5000);
    QSet<QString> ids;
    for (const QJsonObject &request : requests) {
        for (const char *field : {"time", "level", "requestId", "method", "route", "status", "durationMs"})
            QVERIFY2(request.contains(QLatin1String(field)), field);
        QVERIFY(QDateTime::fromString(request.value("time").toString(), Qt::ISODateWithMs).isValid());
        ids.insert(request.value("requestId").toString());
    }
    // A set no smaller than the list means no two requests share an id.
    QCOMPARE(ids.size(), requests.size());
    const QByteArray log = m_server.log();
    QVERIFY(!log.contains(m_owner.authKey.toUtf8()));
    QVERIFY(!log.contains(m_owner.idToken.toUtf8().left(40)));
    // picture.png was uploaded in metricsAfterAHop, so this holds only when that slot ran first.
    QVERIFY(!log.contains("picture.png"));
}

void ServerOpsTest::disabledUserLosesKeysAndStreams() {
    // A member of its own, so disabling it leaves m_member and m_owner usable for the later slots.
    Member target = signUp(m_server, QStringLiteral("Target"));
    sync(target.client->group.joinGroup(m_group.code));
    StreamProbe targetStream(m_server), ownerStream(m_server);
    QVERIFY(targetStream.connectAndPing() && ownerStream.connectAndPing());
    QCOMPARE(targetStream.open(target.bearer()), QStringLiteral("success"));
    QCOMPARE(ownerStream.open(m_owner.bearer()), QStringLiteral("success"));
    const qsizetype auditBefore = auditLines().size();

    // The reason's tab and newline appear as spaces in the audit detail, "spam in names", which
    // keeps each audit line at five tab-separated fields.
    const CommandRun disable = command({QStringLiteral("users"), QStringLiteral("disable"), target.user.uid,
                                        QStringLiteral("--reason"), QStringLiteral("spam\tin\nnames")});
    // Timed from when the command returns, to log how long the running server takes to close the
    // stream.
    QElapsedTimer sinceDisable;
    sinceDisable.start();
    QVERIFY2(disable.exitCode == 0, disable.err.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!targetStream.isConnected(), 5000);
    qInfo("The disabled user's stream closed %lld ms after the command returned", sinceDisable.elapsed());
    // Only the disabled user's stream is closed; the owner's stays connected.
    QVERIFY(ownerStream.isConnected());

    // The key is gone; a fresh sign-in is refused while disabled and works again once enabled.
    const QByteArray call = "{\"groupId\":" + QByteArray::number(*m_group.id) + ",\"method\":\"getGroup\"}";
    // The bearer issued at sign-up is refused with 401 once its key is revoked.
    QCOMPARE(m_server.post(QStringLiteral("/group"), call, target.bearer()).status, 401);
    const QByteArray signIn =
        "{\"firebaseIdToken\":\"" + target.idToken.toUtf8() + "\",\"method\":\"signInWithFirebaseIdToken\"}";
    const HttpReply refused = m_server.post(QStringLiteral("/auth"), signIn);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.json().value("data").toObject().value("message").toString(),
             QStringLiteral("This account is disabled."));
    const CommandRun enable = command({QStringLiteral("users"), QStringLiteral("enable"), target.user.uid});
    QVERIFY2(enable.exitCode == 0, enable.err.constData());
    // The same ID token signs in again once the user is enabled.
    QCOMPARE(m_server.post(QStringLiteral("/auth"), signIn).status, 200);

    // Entries counted before the disable are skipped, leaving exactly the disable and the enable,
    // in that order.
    const QList<QList<QByteArray>> audit = auditLines().mid(auditBefore);
    QCOMPARE(audit.size(), 2);
    for (const QList<QByteArray> &line : audit) {
        // The fields are a time, the operator, the action, the target uid and a detail.
        QCOMPARE(line.size(), 5);
        QVERIFY(QDateTime::fromString(QString::fromLatin1(line[0]), Qt::ISODate).isValid());
        QVERIFY(!line[1].isEmpty()); // the operator
        QCOMPARE(line[3], target.user.uid.toUtf8());
    }
    QCOMPARE(audit[0][2], QByteArray("users.disable"));
    // One key was revoked: the one from signUp, since the second sign-in happened only after the
    // disable.
    QCOMPARE(audit[0][4], QByteArray("keys revoked: 1; reason: spam in names"));
    QCOMPARE(audit[1][2], QByteArray("users.enable"));
}

// Nothing is done and nothing is written to the audit log.
void ServerOpsTest::moderationRefusesWhatItCannotDo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown uid") << QStringList{"users", "disable", "no-such-uid"}
                                 << QByteArray("no user has the uid no-such-uid");
    // "%owner" is swapped for the owner's uid in the test body, because the uid is not known when
    // the rows are built.
    QTest::newRow("enabled already") << QStringList{"users", "enable", "%owner"}
                                     << QByteArray("already enabled");
    QTest::newRow("unknown group") << QStringList{"groups", "delete", "987654321"}
                                   << QByteArray("no group has the id 987654321");
    // An id shaped like an SQL condition is echoed back verbatim as an unknown group.
    QTest::newRow("group id not a number")
        << QStringList{"groups", "delete", "1 OR 1=1"} << QByteArray("no group has the id 1 OR 1=1");
    QTest::newRow("no open reports") << QStringList{"reports", "--resolve", "987654321"}
                                     << QByteArray("has no open reports");
    QTest::newRow("unknown verb") << QStringList{"users", "delete", "x"} << QByteArray("usage:");
}

void ServerOpsTest::moderationRefusesWhatItCannotDo() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    // Each "%owner" in the arguments becomes the owner's uid; rows without it are unchanged.
    arguments.replaceInStrings(QStringLiteral("%owner"), m_owner.user.uid);
    const qsizetype auditBefore = auditLines().size();
    const CommandRun run = command(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), run.err.constData());
    // A refused command must leave the audit log as it was, and the server must stay ready.
    QCOMPARE(auditLines().size(), auditBefore);
    QCOMPARE(m_server.get(QStringLiteral("/readyz")).status, 200);
}

void ServerOpsTest::groupDeletionAndResolvedReports() {
    // A group of its own, so deleting it leaves m_group intact.
    const Group doomed = sync(m_owner.client->group.createGroup(QStringLiteral("Doomed")));
    sync(m_member.client->group.joinGroup(doomed.code));
    sync(m_member.client->group.reportGroup(*doomed.id, QStringLiteral("Spam")));
    const QByteArray id = QByteArray::number(*doomed.id);
    // Runs `reports`, adding `--all` to include resolved reports, and keeps only the rows whose
    // second field is this group's id.
    const auto listed = [&](bool all) {
        QStringList arguments{QStringLiteral("reports")};
        if (all)
            arguments << QStringLiteral("--all");
        QList<QList<QByteArray>> rows;
        for (const QByteArray &line : command(arguments).out.split('\n')) {
            if (line.split('\t').value(1) == id)
                rows.append(line.split('\t'));
        }
        return rows;
    };
    QCOMPARE(listed(false).size(), 1);
    const CommandRun resolve =
        command({QStringLiteral("reports"), QStringLiteral("--resolve"), QString::fromLatin1(id)});
    QVERIFY2(resolve.exitCode == 0, resolve.err.constData());
    QCOMPARE(listed(false).size(), 0);
    const QList<QList<QByteArray>> all = listed(true);
    QCOMPARE(all.size(), 1);
    // With --all a row has six fields, the sixth being the time the report was resolved.
    QCOMPARE(all[0].size(), 6);
    QVERIFY(QDateTime::fromString(QString::fromLatin1(all[0][5]), Qt::ISODate).isValid());
    // Reporting again opens the report again.
    sync(m_member.client->group.reportGroup(*doomed.id, QStringLiteral("Still spam")));
    QCOMPARE(listed(false).size(), 1);

    // The stream is opened before the deletion so the groupsInvalidated event it triggers is
    // caught.
    StreamProbe memberStream(m_server);
    QVERIFY(memberStream.connectAndPing());
    QCOMPARE(memberStream.open(m_member.bearer()), QStringLiteral("success"));
    const CommandRun removal =
        command({QStringLiteral("groups"), QStringLiteral("delete"), QString::fromLatin1(id)});
    QVERIFY2(removal.exitCode == 0, removal.err.constData());
    // The running server tells the members, and the group is gone for them.
    QVERIFY(!memberStream.waitForEvent(QStringLiteral("groupsInvalidated")).isEmpty());
    const QByteArray call = "{\"groupId\":" + id + ",\"method\":\"getGroup\"}";
    QCOMPARE(m_server.post(QStringLiteral("/group"), call, m_member.bearer()).status, 400);
    // The group's reports go with it, even from the --all listing.
    QCOMPARE(listed(true).size(), 0);

    const QList<QList<QByteArray>> audit = auditLines();
    QVERIFY(audit.size() >= 2);
    // Reopening the report writes no audit entry, so the resolve is second to last and the
    // deletion, of a group with two members, is last.
    QCOMPARE(audit[audit.size() - 2][2], QByteArray("reports.resolve"));
    QCOMPARE(audit[audit.size() - 2][3], id);
    QCOMPARE(audit[audit.size() - 2][4], QByteArray("reports resolved: 1"));
    QCOMPARE(audit.last()[2], QByteArray("groups.delete"));
    QCOMPARE(audit.last()[3], id);
    QCOMPARE(audit.last()[4], QByteArray("members: 2"));
}

QTEST_GUILESS_MAIN(ServerOpsTest)
#include "tst_server_ops.moc"
