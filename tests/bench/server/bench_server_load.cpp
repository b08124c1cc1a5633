// Load benchmark of zelvora-server on loopback (see CMakeLists.txt beside this file).

#include "serverharness.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

namespace {

/// What the connections of one load run count: answers, failures and each answer's latency.
struct LoadTally {
    // Counts every 200 answer from the moment the connections open, warm-up included, so runLoad
    // takes the difference between two readings to get the answers of the measured window.
    qint64 completed = 0;
    // Counts every complete answer whose status line is not HTTP/1.1 200 over the whole run,
    // warm-up included; runLoad reports this total as it stands.
    qint64 failures = 0;
    bool recording = false; // latencies are kept only inside the measured window
    // Holds one entry per answer received while recording is set: the nanoseconds from writing its
    // request to having the whole answer.
    std::vector<qint64> latenciesNs;
};

/// One keep-alive HTTP/1.1 connection that sends the same request again as soon as the answer is in.
class LoadConnection : public QObject {
public:
    // The tally is shared by all connections of one run and must outlive them. The first request
    // is written from the connected handler, so nothing is queued before the socket is up.
    LoadConnection(quint16 port, QByteArray request, LoadTally *tally)
        : m_request(std::move(request))
        , m_tally(tally) {
        connect(&m_socket, &QTcpSocket::connected, this, [this] { send(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Only prevents further requests. An answer already in flight is still read and counted, and
    // the socket stays open until the object is destroyed.
    void stop() { m_stopped = true; }

private:
    // Restarts the latency clock just before each write, so a recorded latency covers exactly one
    // request and its answer. Each connection has at most one request in flight, so the number of
    // clients is also the number of outstanding requests.
    void send() {
        if (m_stopped)
            return;
        m_sent.start();
        m_socket.write(m_request);
    }
    // Answers can arrive split or several at once, so bytes collect in m_buffer. Each pass of the
    // loop takes off one complete answer: the head up to the blank line, plus Content-Length bytes
    // of body, or none when that header is absent.
    void onData() {
        m_buffer += m_socket.readAll();
        for (;;) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // Lowercasing makes the header name match regardless of case; the status line is then
            // compared in lower case as well.
            const QByteArray head = m_buffer.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            // 15 is the length of "content-length:", and the value runs to the end of its header
            // line, so "content-length: 842" gives 842.
            const qint64 length =
                at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // The body is not complete yet. The next readyRead appends more bytes and the head is
            // parsed again then.
            if (m_buffer.size() < headEnd + 4 + length)
                return;
            if (head.startsWith("http/1.1 200"))
                ++m_tally->completed;
            else
                ++m_tally->failures;
            if (m_tally->recording)
                m_tally->latenciesNs.push_back(m_sent.nsecsElapsed());
            // Removes exactly this answer, so a following answer already in the buffer is handled
            // in the next pass of the loop.
            m_buffer.remove(0, headEnd + 4 + length);
            // Sends the next request at once, which keeps every connection busy for the whole run.
            send();
        }
    }

    QTcpSocket m_socket;
    QByteArray m_request;
    QByteArray m_buffer;
    LoadTally *m_tally;
    // Restarted by each send and read when the matching answer is complete.
    QElapsedTimer m_sent;
    bool m_stopped = false;
};

struct LoadResult {
    double requestsPerSecond = 0;
    qint64 failures = 0;
    double p50Ms = 0;
    double p99Ms = 0;
};

// Opens the connections, lets them run 500 ms before measuring, then runs the event loop for the
// given number of seconds. Throughput is the answers completed in that window divided by its
// measured length, so 50000 answers in 5.01 s give about 9980 requests/s.
LoadResult runLoad(quint16 port, const QByteArray &request, int clients, int seconds) {
    LoadTally tally;
    std::vector<std::unique_ptr<LoadConnection>> connections;
    for (int i = 0; i < clients; ++i)
        connections.push_back(std::make_unique<LoadConnection>(port, request, &tally));
    // During this time the connections are established and the first answers arrive; their
    // latencies are not kept.
    QTest::qWait(500); // warm-up
    const qint64 start = tally.completed;
    tally.recording = true;
    QElapsedTimer timer;
    timer.start();
    // A real event loop: the client sleeps in poll() instead of competing with the servers for CPU.
    QEventLoop loop;
    // The loop ends on this timer alone; the connections keep working inside it.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = timer.nsecsElapsed() / 1e9;
    // Read before the connections stop, so answers that arrive afterwards are not counted as done.
    const qint64 done = tally.completed - start;
    tally.recording = false;
    // After stopping, 200 ms of event loop lets answers already in flight arrive before the vector
    // destroys the sockets on return. These late answers add to completed, but not to done or the
    // latencies.
    for (auto &c : connections)
        c->stop();
    QTest::qWait(200);
    LoadResult result{done / elapsed, tally.failures, 0, 0};
    std::vector<qint64> &l = tally.latenciesNs;
    if (!l.empty()) {
        std::sort(l.begin(), l.end());
        // The median is the middle element after the sort. The p99 index is size*99/100, capped at
        // the last element: 1000 latencies give index 990, and 10 give index 9.
        result.p50Ms = l[l.size() / 2] / 1e6;
        result.p99Ms = l[std::min(l.size() - 1, l.size() * 99 / 100)] / 1e6;
    }
    return result;
}

// Asks the system for an unused loopback port by listening on port 0. The probe closes when it
// goes out of scope, which leaves the port for nginx to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

/// nginx with a temporary configuration: serving `body` at /group.json, or passing every request on
/// to a set of server instances in turn (as server/deploy/nginx.conf does).
class Nginx {
public:
    // Writes the body to www/group.json and makes that folder the root, with application/json as
    // the default type, so GET /group.json returns exactly these bytes.
    bool start(const QByteArray &body) {
        QDir(m_dir.path()).mkpath(QStringLiteral("www"));
        QFile file(m_dir.filePath(QStringLiteral("www/group.json")));
        file.open(QIODevice::WriteOnly);
        file.write(body);
        file.close();
        return run(
            QStringLiteral("  root %1;\n  default_type application/json;\n").arg(m_dir.filePath("www")));
    }
    // Writes one upstream line per port, and nginx spreads the requests over them in turn.
    // HTTP/1.1 with a cleared Connection header lets nginx keep up to 256 idle upstream
    // connections open for reuse, instead of closing one after each request.
    bool startProxy(const QList<quint16> &upstreams) {
        QString servers;
        for (quint16 port : upstreams)
            servers += QStringLiteral("  server 127.0.0.1:%1;\n").arg(port);
        m_upstream = QStringLiteral(" upstream zelvora {\n%1  keepalive 256;\n }\n").arg(servers);
        return run(
            QStringLiteral("  location / {\n   proxy_pass http://zelvora;\n   proxy_http_version 1.1;\n"
                           "   proxy_set_header Connection \"\";\n  }\n"));
    }
    ~Nginx() {
        // On Unix this sends SIGTERM; the wait for the process to end is capped at 3 s.
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }

private:
    // Returns false when no nginx executable is found, when it does not start, or when its port
    // does not accept a connection within 5 s. Because a path list is given, only /usr/sbin and
    // /usr/bin are searched.
    bool run(const QString &serverBlock) {
        const QString nginx =
            QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty())
            return false;
        // The port is chosen before the configuration is written, since the listen line needs it.
        m_port = freePort();
        QFile conf(m_dir.filePath(QStringLiteral("nginx.conf")));
        conf.open(QIODevice::WriteOnly);
        // daemon off keeps nginx in the foreground as the QProcess child, so terminate reaches it.
        // The pid file, error log and temp paths all go into the temporary folder. m_upstream is
        // empty for a static run. A high keepalive_requests keeps the benchmark's connections from
        // being closed mid-run.
        QTextStream(&conf) << "worker_processes 1;\ndaemon off;\npid " << m_dir.filePath("nginx.pid") << ";\n"
                           << "error_log " << m_dir.filePath("error.log") << ";\n"
                           << "events { worker_connections 4096; }\n"
                           << "http {\n access_log off;\n client_body_temp_path " << m_dir.path() << ";\n"
                           << " proxy_temp_path " << m_dir.path() << ";\n"
                           << m_upstream << " server {\n  listen 127.0.0.1:" << m_port << ";\n"
                           << "  keepalive_requests 1000000;\n"
                           << serverBlock << " }\n}\n";
        conf.close();
        // -p sets nginx's prefix to the temporary folder.
        m_process.start(nginx, {"-p", m_dir.path(), "-c", m_dir.filePath(QStringLiteral("nginx.conf"))});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        // Polls the port with 200 ms connect attempts and 50 ms pauses between them, because nginx
        // is listening only some time after the process starts.
        while (timer.elapsed() < 5000) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            if (s.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Holds the configuration, the served file, the logs and the temp files. It is removed when
    // the object goes away, after the destructor body has ended nginx.
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_upstream;
    quint16 m_port = 0;
};

/// Counts opened streams and stream items; ends a wait once `target` items arrived.
struct ItemCounter {
    // Counts successful stream-open replies over the counter's whole life; it is never reset, so
    // each openStreams call needs a fresh counter.
    int opened = 0;
    // Counts stream items for the current wait. The caller resets it and sets target before each
    // wait.
    int count = 0;
    int target = 0;
    // While set, this loop is quit once count reaches target; null means arriving items are only
    // counted.
    QEventLoop *loop = nullptr;
};

/// Opens `count` websockets with one realtime.watch stream each; returns them once all are open.
std::vector<std::unique_ptr<QWebSocket>> openStreams(const ServerProcess &server, const QByteArray &bearer,
                                                     int count, ItemCounter *counter) {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    // Same host and port as the server's HTTP origin, switched to the ws scheme and the websocket
    // path.
    QUrl url = server.origin();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/websocket"));
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket *raw = socket.get();
        // On connect, each socket sends one omsc frame asking for realtime.watch, with empty args,
        // a fresh cid and the bearer as auth. The bearer is captured by value, so it stays valid
        // after openStreams returns.
        QObject::connect(raw, &QWebSocket::connected, raw, [raw, bearer] {
            const QJsonObject data{{"en", "realtime"},
                                   {"m", "watch"},
                                   {"cid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                   {"args", "{}"},
                                   {"is", QJsonArray()},
                                   {"auth", QString::fromUtf8(bearer)}};
            raw->sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{"type", "omsc"}, {"data", data}}).toJson(QJsonDocument::Compact)));
        });
        // Classifies replies by the start of their JSON text. An omsr containing "success" counts
        // as an opened stream; an msm counts as an item and ends the wait once the target is
        // reached.
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [counter](const QString &text) {
            if (text.startsWith(QLatin1String("{\"type\":\"omsr\"")) &&
                text.contains(QLatin1String("success")))
                ++counter->opened;
            else if (text.startsWith(QLatin1String("{\"type\":\"msm\"")) &&
                     ++counter->count >= counter->target && counter->loop)
                counter->loop->quit();
        });
        raw->open(url);
        sockets.push_back(std::move(socket));
        // After every 50 sockets, 20 ms of event loop lets their handshakes proceed; 500 sockets
        // pause 10 times.
        if (i % 50 == 49)
            QTest::qWait(20);
    }
    QElapsedTimer timer;
    timer.start();
    // Waits up to 60 s for every stream to open. A shortfall is only printed and the sockets are
    // returned anyway, so later waits for count items can only end on their own timeout.
    while (counter->opened < count && timer.elapsed() < 60000)
        QTest::qWait(10);
    if (counter->opened < count)
        std::fprintf(stderr, "only %d of %d streams opened\n", counter->opened, count);
    return sockets;
}

/// A realistic group on a running server: three members, a confirmed hop with attendances and
/// voice history; the raw group.getGroup request for it.
struct Fixture {
    Member alice, bob, carol;
    qint64 groupId = 0;
    QByteArray sample;
    QByteArray request;
};

// Makes three users and a group that all three belong to. Bob confirms a hop session thirty
// minutes ahead, alice joins by voice and carol attends, so getGroup has members, attendances and
// voice history to return.
std::optional<Fixture> populate(ServerProcess &server) {
    Fixture f;
    f.alice = signUp(server);
    f.bob = signUp(server);
    f.carol = signUp(server);
    linkDiscord(server, f.alice, QStringLiteral("alice_bench"));
    Group group = sync(f.alice.client->group.createGroup(QStringLiteral("Bench crew")));
    f.groupId = *group.id;
    sync(f.bob.client->group.joinGroup(group.code));
    sync(f.carol.client->group.joinGroup(group.code));
    // Rounded down to a whole second before 30 minutes are added.
    const Instant when = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 30min;
    group = sync(f.alice.client->group.createNewHopSession(f.groupId, when, QStringLiteral("Benchmark night"),
                                                           false, QStringLiteral("cover_1"), {}, {}));
    group = sync(f.bob.client->group.confirmProposedTime(*group.hopSessions->last().id));
    voice(server, f.alice, *group.hopSessions->last().discordVoiceChannelId);
    sync(f.carol.client->group.attendHopSession(*group.hopSessions->last().id, true, 10));

    // The same encoded body is used for the sample and for the raw request, so the benchmarked
    // call is the one whose answer size is printed.
    const QByteArray callBody = endpoints::group_getGroup::encodeArgs({f.groupId});
    const HttpReply sample = server.post(QStringLiteral("/group"), callBody, f.alice.bearer());
    if (sample.status != 200) {
        std::fprintf(stderr, "getGroup failed: %d\n", sample.status);
        return std::nullopt;
    }
    f.sample = sample.body;
    // Every LoadConnection replays these bytes verbatim. Content-Length is the byte count of
    // callBody, and alice's bearer authorizes every copy.
    f.request = "POST /group HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "authorization: " +
                f.alice.bearer() + "\r\nContent-Length: " + QByteArray::number(callBody.size()) + "\r\n\r\n" +
                callBody;
    return f;
}

// The ratio is printed only when a floor with a nonzero rate exists: 12000 requests/s against
// 48000 prints 0.250 of nginx.
void report(const char *what, const LoadResult &r, const LoadResult *floor) {
    std::printf("%-46s %9.0f requests/s (%lld failures), p50 %6.2f ms, p99 %6.2f ms", what,
                r.requestsPerSecond, r.failures, r.p50Ms, r.p99Ms);
    if (floor && floor->requestsPerSecond > 0)
        std::printf(", %.3f of nginx", r.requestsPerSecond / floor->requestsPerSecond);
    std::printf("\n");
    std::fflush(stdout);
}

/// The time from one change to its delivery on all `count` streams of alice on `watched`, the change
/// made through `writer`; median of five.
void measureDelivery(const char *what, ServerProcess &watched, Client &writer, const Fixture &f, int count) {
    // Declared before the sockets, so the sockets, whose handlers write into it, are destroyed
    // first.
    ItemCounter received;
    auto sockets = openStreams(watched, f.alice.bearer(), count, &received);
    QList<double> deliveries;
    // Five rounds, each resetting the item count and timing one name change until all count
    // streams have its item.
    for (int round = 0; round < 5; ++round) {
        QEventLoop loop;
        received.count = 0;
        received.target = count;
        received.loop = &loop;
        // If some streams never get the item, the 30 s timer ends the round, which then records
        // about 30000 ms.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        // The round number in the name gives every round a different name.
        const auto renamed = writer.group.changeGroupName(f.groupId, QStringLiteral("Bench %1").arg(round));
        loop.exec();
        received.loop = nullptr;
        deliveries << timer.nsecsElapsed() / 1e6;
        // Items that arrive in this 100 ms gap are wiped out by the next round's reset.
        QTest::qWait(100);
    }
    std::sort(deliveries.begin(), deliveries.end());
    // With five sorted values, index 2 is the median.
    std::printf("%s: one event to %d open streams: median %.1f ms (min %.1f, max %.1f) from the call to the "
                "last delivery\n",
                what, count, deliveries[2], deliveries.first(), deliveries.last());
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"clients", "Concurrent connections.", "N", "32"});
    parser.addOption({"seconds", "Seconds per measurement.", "S", "5"});
    parser.addOption({"streams", "Open realtime streams for the delivery measurement.", "K", "500"});
    parser.addOption({"threads", "Call threads of the many-thread runs (default: one per core).", "N"});
    parser.process(app);
    const int clients = parser.value("clients").toInt();
    const int seconds = parser.value("seconds").toInt();
    const int streams = parser.value("streams").toInt();
    // Defaults to one call thread per core, and at least one.
    const int threads =
        parser.isSet("threads") ? parser.value("threads").toInt() : std::max(1, QThread::idealThreadCount());

    // The default timeouts stay on; the caps per address and per user are raised because every
    // connection of this benchmark comes from one address and its streams belong to one user.
    const QString room = QString::number(streams + clients + 300);
    const QStringList environment{QStringLiteral("ZELVORA_SERVER_MAX_CONNECTIONS_PER_ADDRESS=") + room,
                                  QStringLiteral("ZELVORA_SERVER_MAX_STREAMS_PER_USER=") + room,
                                  QStringLiteral("ZELVORA_SERVER_MAX_STREAM_SOCKETS_PER_USER=") + room};
    const auto withThreads = [&](int n) {
        return environment + QStringList{QStringLiteral("ZELVORA_SERVER_THREADS=%1").arg(n)};
    };
    std::printf("%d concurrent connections, %d s per measurement, group.getGroup of a three-member group\n",
                clients, seconds);

    // The floor: nginx handing out the same bytes as a file.
    LoadResult floor;
    // staticFiles and floor outlive the first block. floor stays zero when nginx is missing, and
    // then no ratios are printed.
    Nginx staticFiles;
    {
        // One instance with a single call thread. Its data also yields the sample bytes that nginx
        // serves as the floor.
        ServerProcess probe;
        if (!probe.start({}, withThreads(1))) {
            std::fprintf(stderr, "zelvora-server did not start\n");
            return 1;
        }
        const auto f = populate(probe);
        if (!f)
            return 1;
        std::printf("response: %lld bytes\n", qint64(f->sample.size()));
        if (staticFiles.start(f->sample)) {
            floor = runLoad(staticFiles.port(), "GET /group.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            clients, seconds);
            report("nginx static file", floor, nullptr);
        } else {
            std::printf("nginx not available: no floor measured\n");
        }
        report("one instance, SQLite, 1 call thread", runLoad(probe.port(), f->request, clients, seconds),
               &floor);
    }
    {
        // A new instance has data of its own, so the group is populated again.
        ServerProcess server;
        if (!server.start({}, withThreads(threads)))
            return 1;
        const auto f = populate(server);
        if (!f)
            return 1;
        const QByteArray label =
            QStringLiteral("one instance, SQLite, %1 call threads").arg(threads).toUtf8();
        report(label.constData(), runLoad(server.port(), f->request, clients, seconds), &floor);
        measureDelivery("SQLite", server, *f->alice.client, *f, streams);
    }
    {
        // Two instances on one PostgreSQL server (of this process) and one data folder, behind nginx.
        QTemporaryDir data;
        // An empty store means no PostgreSQL could be provided.
        const QString store = postgresStoreFor(data.path());
        if (store.isEmpty()) {
            std::fprintf(stderr, "PostgreSQL is not available\n");
            return 1;
        }
        ServerProcess a, b;
        // Both instances share the database and the data folder.
        for (ServerProcess *server : {&a, &b}) {
            server->setDatabaseUrl(store);
            if (!server->start(data.path(), withThreads(threads)))
                return 1;
        }
        // The group is made through a, and b sees it through the shared database.
        const auto f = populate(a);
        if (!f)
            return 1;
        Nginx balancer;
        // nginx alternates the requests between a and b.
        if (!balancer.startProxy({a.port(), b.port()})) {
            std::printf("nginx not available: no balanced run\n");
        } else {
            const QByteArray label =
                QStringLiteral("two instances, PostgreSQL, %1 threads, nginx").arg(threads).toUtf8();
            report(label.constData(), runLoad(balancer.port(), f->request, clients, seconds), &floor);
        }
        // The same load on a alone, to compare with the balanced run.
        report("one of them alone (no nginx)", runLoad(a.port(), f->request, clients, seconds), &floor);
        // The streams open on b while alice's client, made by populate(a), makes the change, so
        // every delivery crosses from one instance to the other.
        measureDelivery("PostgreSQL, streams on B, change through A", b, *f->alice.client, *f, streams);
    }
    return 0;
}
