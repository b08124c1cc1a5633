// zelvora-server's memory stays bounded, measured by its own resident size, while peers push
// large bodies or flood a websocket and read nothing back.

#include "rawpeer.h"
#include "serverharness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <vector>

using namespace zelvora;
using namespace zelvora::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// AddressSanitizer keeps freed memory in quarantine and shadows every byte: resident sizes measured
// under it say nothing about the server's own bounds.
bool residentSizeIsMeaningful() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return qEnvironmentVariableIsEmpty("ZELVORA_SANITIZED");
}

// The largest resident size seen while `work` runs, sampled between its steps.
class PeakMemory {
public:
    explicit PeakMemory(const ServerProcess &server)
        : m_server(server) {}
    void sample() { m_peak = std::max(m_peak, m_server.residentBytes()); }
    qint64 peakMiB() const { return m_peak / kMiB; }

private:
    const ServerProcess &m_server;
    qint64 m_peak = 0;
};

// Writes `total` bytes of `unit` repeated while the server keeps reading; stops when it hangs up.
qint64 pump(RawPeer &peer, const QByteArray &unit, qint64 total, PeakMemory &memory) {
    qint64 sent = 0;
    QElapsedTimer timer;
    timer.start();
    while (sent < total && peer.isOpen() && timer.elapsed() < 25000) {
        if (peer.socket().bytesToWrite() < 4 * unit.size()) {
            peer.socket().write(unit);
            sent += unit.size();
        } else {
            peer.socket().waitForBytesWritten(20);
        }
        if (sent % (8 * kMiB) < unit.size())
            memory.sample();
    }
    while (peer.isOpen() && peer.socket().bytesToWrite() > 0 && timer.elapsed() < 25000)
        peer.socket().waitForBytesWritten(20);
    memory.sample();
    return sent;
}

} // namespace

class TestServerMemory : public QObject {
    Q_OBJECT

private:
    ServerProcess m_server;
    static constexpr qint64 kBoundMiB = 150;

    void checkBound(const PeakMemory &memory) {
        qInfo("server peak resident size: %lld MiB", memory.peakMiB());
        if (residentSizeIsMeaningful())
            QVERIFY2(memory.peakMiB() < kBoundMiB, qPrintable(QString::number(memory.peakMiB())));
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void garbageOnANonReadingWebSocket() {
        // 100 MB of unreadable messages (64 KiB of control characters each), nothing read back.
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        QVERIFY(peer.upgradeToWebSocket());
        peer.stopReading();
        PeakMemory memory(m_server);
        memory.sample();
        const QByteArray frame = webSocketFrame(0x1, QByteArray(64 * 1024, '\x01'));
        const qint64 sent = pump(peer, frame, 100 * kMiB, memory);
        qInfo("sent %lld MiB before the server hung up", sent / kMiB);
        checkBound(memory);
        QVERIFY(m_server.isRunning());
    }

    void uploadsStreamToDisk() {
        // A signed-in upload of 100 MB is stored whole and never held in memory.
        const HttpReply signUp =
            m_server.post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=test"),
                          R"({"returnSecureToken":true})");
        const QByteArray idToken = signUp.json().value("idToken").toString().toUtf8();
        QVERIFY(!idToken.isEmpty());
        const qint64 size = 100 * kMiB;
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        peer.send("POST /v0/b/zelvora.appspot.com/o?name=uploads%2Fclip.mp4 HTTP/1.1\r\nHost: a\r\n"
                  "Authorization: Firebase " +
                  idToken + "\r\nContent-Type: video/mp4\r\nContent-Length: " + QByteArray::number(size) +
                  "\r\n\r\n");
        PeakMemory memory(m_server);
        QCOMPARE(pump(peer, QByteArray(256 * 1024, 'v'), size, memory), size);
        const QByteArray response = peer.readResponse(20000);
        memory.sample();
        QCOMPARE(statusOf(response), 200);
        const QJsonObject metadata =
            QJsonDocument::fromJson(response.mid(response.indexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(metadata.value("size").toString(), QString::number(size));
        checkBound(memory);
    }

    void pipelinedAnswersWaitForTheirReader() {
        // 20,000 place searches in one pipeline whose answers are never read: the server stops
        // reading requests once the unread answers reach its bound.
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        peer.stopReading();
        // Padded so that the requests outgrow what the sockets' buffers hold: once the server stops
        // reading, the pipeline stalls here.
        const QByteArray search =
            "GET /search/searchbox/v1/forward?q=san&limit=10&access_token=t HTTP/1.1\r\n"
            "Host: a\r\nX-Pad: " +
            QByteArray(1000, 'p') + "\r\n\r\n";
        PeakMemory memory(m_server);
        QElapsedTimer timer;
        timer.start();
        int sent = 0;
        while (sent < 20000 && peer.isOpen() && timer.elapsed() < 25000) {
            if (peer.socket().bytesToWrite() < 64 * 1024) {
                peer.socket().write(search.repeated(100));
                sent += 100;
            } else if (!peer.socket().waitForBytesWritten(2000)) {
                break; // the server has stopped reading
            }
            if (sent % 1000 == 0)
                memory.sample();
        }
        qInfo("requests sent: %d", sent);
        memory.sample();
        checkBound(memory);
    }

    void trickledBodiesHoldLittleMemory() {
        // 300 unauthenticated bodies of 1 MB, each stopped 64 KiB short of its end, from ten
        // addresses: what has arrived of them is not held in memory.
        std::vector<std::unique_ptr<RawPeer>> peers;
        PeakMemory memory(m_server);
        const QByteArray part(936 * 1024, 'x');
        for (int i = 0; i < 300; ++i) {
            peers.push_back(std::make_unique<RawPeer>());
            QVERIFY(peers.back()->open(m_server.port(),
                                       QHostAddress(QStringLiteral("127.0.0.%1").arg(1 + i % 10))));
            peers.back()->send(
                "POST /identitytoolkit.googleapis.com/v1/accounts:signUp?key=t HTTP/1.1\r\n"
                "Host: a\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n");
            peers.back()->socket().write(part);
            if (i % 20 == 0)
                memory.sample();
        }
        for (auto &peer : peers) {
            while (peer->isOpen() && peer->socket().bytesToWrite() > 0)
                peer->socket().waitForBytesWritten(50);
        }
        QTest::qWait(500);
        memory.sample();
        checkBound(memory);
    }

    void streamsOfANonReadingSocketAreDropped() {
        // A member watches with 16 streams on a socket it never reads while its group keeps
        // changing: the server drops that socket instead of queueing without end.
        Member owner = signUp(m_server);
        const Group group = sync(owner.client->group.createGroup(QStringLiteral("Renamed")));
        RawPeer peer;
        QVERIFY(peer.open(m_server.port()));
        QVERIFY(peer.upgradeToWebSocket());
        for (int i = 0; i < 16; ++i) {
            const QJsonObject data{{"en", "realtime"},
                                   {"m", "watch"},
                                   {"cid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                   {"args", "{}"},
                                   {"is", QJsonArray()},
                                   {"auth", QString::fromUtf8(owner.bearer())}};
            peer.send(webSocketFrame(
                0x1,
                QJsonDocument(QJsonObject{{"type", "omsc"}, {"data", data}}).toJson(QJsonDocument::Compact)));
        }
        QTest::qWait(200);
        peer.stopReading();
        PeakMemory memory(m_server);
        int renames = 0;
        QElapsedTimer timer;
        timer.start();
        while (peer.isOpen() && renames < 4000 && timer.elapsed() < 25000) {
            sync(
                owner.client->group.changeGroupName(*group.id, QStringLiteral("Name %1").arg(renames % 100)));
            ++renames;
            // Something must go out for the server to notice the socket's backlog.
            if (renames % 50 == 0) {
                memory.sample();
                peer.socket().write(webSocketFrame(0x1, R"({"type":"ping"})"));
                peer.socket().waitForBytesWritten(10);
            }
        }
        qInfo("renames before the drop: %d", renames);
        QVERIFY2(!peer.isOpen() || peer.waitClosed(2000), "the non-reading socket stayed open");
        checkBound(memory);
    }
};

QTEST_GUILESS_MAIN(TestServerMemory)
#include "tst_server_memory.moc"
