/*
 * Tests RestCloudStorage, a REST client for an object storage service, against ScriptedHttpPeer,
 * which answers from a queue of scripted responses and records each request it receives. A stub
 * FirebaseAuth supplies a fixed ID token so the Authorization header can be checked. The tests
 * cover streamed and resumable uploads, building and parsing download addresses, and deletion by
 * address. They also cover the mapping of HTTP statuses to error codes and failures that must
 * happen before anything is sent.
 */
#include "awaittask.h"
#include "platform/firebaseauth.h"
#include "platform/restcloudstorage.h"
#include "scriptedhttppeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora::platform;

namespace {

// Just enough of an account for requests to carry a token.
class TokenOnlyAuth : public FirebaseAuth {
public:
    // Starts signed in as u1; one test resets it to act signed out, and init restores it.
    std::optional<FirebaseUser> user = FirebaseUser{QStringLiteral("u1")};
    std::optional<FirebaseUser> currentUser() const override { return user; }
    // Returns the same token whether or not renewal is forced, so every authenticated request must
    // carry "Firebase id-token-1".
    QCoro::Task<QString> idToken(bool) override { co_return QStringLiteral("id-token-1"); }
    QCoro::Task<FirebaseUser> signInAnonymously() override { return unsupported(); }
    QCoro::Task<FirebaseUser> signInWithEmailAndPassword(QString, QString) override { return unsupported(); }
    // A void task cannot return the value-typed unsupported() task, so it awaits it instead.
    QCoro::Task<> verifyPassword(QString, QString) override { co_await unsupported(); }
    QCoro::Task<FirebaseUser> signInWithCustomToken(QString) override { return unsupported(); }
    QCoro::Task<FirebaseUser> signInWithEmailLink(QString, QString) override { return unsupported(); }
    bool isSignInWithEmailLink(const QString &) const override { return false; }
    QCoro::Task<> sendSignInLinkToEmail(QString, QUrl) override { co_await unsupported(); }
    QCoro::Task<FirebaseUser> linkWithEmailLink(QString, QString) override { return unsupported(); }
    QCoro::Task<FirebaseUser> unlink(QString) override { return unsupported(); }
    QCoro::Task<FirebaseUser> reload() override { return unsupported(); }
    QCoro::Task<> deleteUser() override { co_return; }
    QCoro::Task<> signOut() override { co_return; }
    std::optional<HeldFirebaseSession> holdCurrentSession() const override { return std::nullopt; }
    QCoro::Task<> resumeSession(HeldFirebaseSession) override { co_return; }
    QCoro::Task<> deleteHeldAccount(HeldFirebaseSession) override { co_return; }

private:
    // The unreachable co_return makes this a coroutine, so the logic_error surfaces through the
    // task when awaited rather than at the call; any sign-in path reached by storage code fails
    // the test.
    static QCoro::Task<FirebaseUser> unsupported() {
        throw std::logic_error("not used");
        co_return {};
    }
};

// Builds the object metadata JSON the peer answers with: size is a decimal string and
// downloadTokens one comma-separated string, so "tok/1,tok2" must come back as two tokens.
QByteArray metadata(const QString &name, const QString &tokens, qint64 size = 5) {
    return QJsonDocument(QJsonObject{{"name", name},
                                     {"bucket", "app.appspot.com"},
                                     {"contentType", "audio/mpeg"},
                                     {"size", QString::number(size)},
                                     {"downloadTokens", tokens}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestRestCloudStorage : public QObject {
    Q_OBJECT

    ScriptedHttpPeer m_peer;
    QNetworkAccessManager m_network;
    TokenOnlyAuth m_auth;

    // The service under a path prefix, as a server that emulates it beside other things.
    RestCloudStorage storage(const QString &prefix = QStringLiteral("/storage")) {
        // Uses the peer address plus prefix as base URL and app.appspot.com as bucket; the default
        // prefix checks that request paths are built below the base path, not at the host root.
        return RestCloudStorage({QUrl(m_peer.url() + prefix), QStringLiteral("app.appspot.com")}, &m_auth,
                                &m_network);
    }

private Q_SLOTS:
    // Resets the peer and puts the user back, since signedOutRequestsCarryNoToken removes it.
    void init() {
        m_peer.clear();
        m_auth.user = FirebaseUser{QStringLiteral("u1")};
    }

    void uploadStreamsTheFileAndGivesItsDownloadAddress() {
        QTemporaryDir dir;
        // 300,000 bytes plus a trailing marker, so a truncated body fails the byte comparison
        // below.
        const QByteArray content = QByteArray(300'000, 'x') + "end";
        QFile file(dir.filePath("clip.mp3"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        auto store = storage();
        m_peer.enqueue(200, metadata("voice-cues/170.mp3", "tok/1,tok2"));
        qint64 lastSent = 0, lastTotal = 0;
        // The progress callback checks that the sent count never decreases; its last values must
        // both equal the file size, 300,003.
        const StorageObjectMetadata uploaded = awaitTask(store.putFile(
            "voice-cues/170.mp3", file.fileName(), "audio/mpeg", [&](qint64 sent, qint64 total) {
                QVERIFY(sent >= lastSent);
                lastSent = sent;
                lastTotal = total;
            }));

        const auto request = m_peer.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        // The object name goes in the name query parameter with its slash percent-encoded:
        // voice-cues/170.mp3 becomes voice-cues%2F170.mp3.
        QCOMPARE(request.target, QByteArray("/storage/v0/b/app.appspot.com/o?name=voice-cues%2F170.mp3"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("audio/mpeg"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Firebase id-token-1"));
        QCOMPARE(request.body, content);
        QCOMPARE(lastSent, qint64(content.size()));
        QCOMPARE(lastTotal, qint64(content.size()));

        QCOMPARE(uploaded.downloadTokens, QStringList({"tok/1", "tok2"}));
        // The download address is the base, /v0/b/<bucket>/o/, the encoded object name, then
        // alt=media and the first token encoded: tok/1 becomes tok%2F1, and tok2 is not used.
        QCOMPARE(store.downloadUrlFor(uploaded).toString(QUrl::FullyEncoded),
                 m_peer.url() +
                     "/storage/v0/b/app.appspot.com/o/voice-cues%2F170.mp3?alt=media&token=tok%2F1");
    }

    void downloadUrlReadsMetadata() {
        // An empty prefix puts every address directly at /v0 on the peer.
        auto store = storage(QString());
        m_peer.enqueue(200, metadata("uploads/1 (x).png", "t1"));
        const QUrl url = awaitTask(store.downloadUrl("uploads/1 (x).png"));
        QCOMPARE(m_peer.lastRequest().method, QByteArray("GET"));
        // In the path a space becomes %20 while the parentheses stay literal.
        QCOMPARE(m_peer.lastRequest().target, QByteArray("/v0/b/app.appspot.com/o/uploads%2F1%20(x).png"));
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 m_peer.url() + "/v0/b/app.appspot.com/o/uploads%2F1%20(x).png?alt=media&token=t1");

        // Metadata with an empty token string yields no address and fails with no-download-url.
        m_peer.enqueue(200, metadata("uploads/2.png", ""));
        QCOMPARE(taskFailure<CloudStorageException>(store.downloadUrl("uploads/2.png"))->code(),
                 QStringLiteral("no-download-url"));
    }

    void referenceFromUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("bucket"); // empty: refused
        QTest::addColumn<QString>("path");
        const QString base = QStringLiteral("http://127.0.0.1:8123/storage");
        // An address is accepted only under the configured scheme, host, port and base path, with
        // a non-empty object name after /o/; its bucket need not be the configured one, as b1 and
        // b2 show.
        QTest::newRow("download address")
            << base + "/v0/b/app.appspot.com/o/voice-cues%2F17.mp3?alt=media&token=t"
            << "app.appspot.com"
            << "voice-cues/17.mp3";
        // The fragment is dropped, and %2F and %20 are decoded back into the path.
        QTest::newRow("fragment and spaces") << base + "/v0/b/b1/o/uploads%2Fa%20b.png#x"
                                             << "b1"
                                             << "uploads/a b.png";
        // A gs address takes its bucket from the host and its object path from the rest.
        QTest::newRow("gs address") << "gs://b2/uploads/x.png"
                                    << "b2"
                                    << "uploads/x.png";
        QTest::newRow("another host") << "http://evil.example:8123/storage/v0/b/b1/o/x"
                                      << ""
                                      << "";
        QTest::newRow("another port") << "http://127.0.0.1:9999/storage/v0/b/b1/o/x"
                                      << ""
                                      << "";
        QTest::newRow("another scheme") << "https://127.0.0.1:8123/storage/v0/b/b1/o/x"
                                        << ""
                                        << "";
        QTest::newRow("outside the base path") << "http://127.0.0.1:8123/v0/b/b1/o/x"
                                               << ""
                                               << "";
        QTest::newRow("no object") << base + "/v0/b/b1/o/"
                                   << ""
                                   << "";
        QTest::newRow("not an object address") << base + "/download#windows"
                                               << ""
                                               << "";
    }

    void referenceFromUrl() {
        QFETCH(QString, url);
        QFETCH(QString, bucket);
        QFETCH(QString, path);
        // The base here ends in a slash, unlike the addresses tested, so matching must tolerate
        // it; no auth object is passed, as parsing sends nothing.
        RestCloudStorage store({QUrl("http://127.0.0.1:8123/storage/"), "app.appspot.com"}, nullptr,
                               &m_network);
        const auto reference = store.referenceFromUrl(QUrl(url));
        QCOMPARE(reference.has_value(), !bucket.isEmpty());
        if (reference) {
            QCOMPARE(reference->bucket, bucket);
            QCOMPARE(reference->path, path);
        }
    }

    void deleteByDownloadUrl() {
        auto store = storage();
        m_peer.enqueue(204, {});
        // The delete goes to the object path with the query dropped, and it carries the token.
        awaitTask(store.deleteByDownloadUrl(
            QUrl(m_peer.url() + "/storage/v0/b/app.appspot.com/o/voice-cues%2F17.mp3?alt=media&token=t")));
        QCOMPARE(m_peer.lastRequest().method, QByteArray("DELETE"));
        QCOMPARE(m_peer.lastRequest().target,
                 QByteArray("/storage/v0/b/app.appspot.com/o/voice-cues%2F17.mp3"));
        QCOMPARE(m_peer.lastRequest().headers.value("authorization"), QByteArray("Firebase id-token-1"));

        // A foreign address is refused before anything (or any token) is sent.
        m_peer.clear();
        // A foreign host fails with invalid-url before any request, and the error message must not
        // repeat the token from the rejected address.
        const auto failure = taskFailure<CloudStorageException>(store.deleteByDownloadUrl(
            QUrl("https://elsewhere.example/v0/b/app.appspot.com/o/x?token=secret")));
        QCOMPARE(failure->code(), QStringLiteral("invalid-url"));
        QVERIFY(!failure->message().contains("secret"));
        QVERIFY(m_peer.requests().isEmpty());
    }

    void errorStatusesMapToCodes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Only 401 to 404 get their own codes; 500 falls to unknown. The body's inner code is 0
        // while httpStatus must equal the real status, so it comes from the response line, and the
        // body's message is passed through.
        QTest::newRow("401") << 401 << "unauthenticated";
        QTest::newRow("402") << 402 << "quota-exceeded";
        QTest::newRow("403") << 403 << "unauthorized";
        QTest::newRow("404") << 404 << "object-not-found";
        QTest::newRow("500") << 500 << "unknown";
    }

    void errorStatusesMapToCodes() {
        QFETCH(int, status);
        QFETCH(QString, code);
        auto store = storage();
        m_peer.enqueue(status, R"({"error":{"code":0,"message":"Service says no."}})");
        const auto failure = taskFailure<CloudStorageException>(store.downloadUrl("x"));
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QCOMPARE(failure->httpStatus(), status);
        QCOMPARE(failure->message(), QStringLiteral("Service says no."));
    }

    // With no current user the request still goes out, only without an Authorization header.
    void signedOutRequestsCarryNoToken() {
        m_auth.user.reset();
        auto store = storage();
        m_peer.enqueue(204, {});
        // A gs address naming the configured bucket is sent to the configured service.
        awaitTask(store.deleteByDownloadUrl(QUrl("gs://app.appspot.com/x")));
        QVERIFY(!m_peer.lastRequest().headers.contains("authorization"));
    }

    // The resumable form against a scripted service: the steps go to the configured service
    // whatever the session address names (they carry the token); a last step whose answer is lost
    // is learnt by asking; a service that keeps dropping the connection ends in a failure, not a
    // loop.
    void resumableUploadEdges() {
        QTemporaryDir dir;
        QFile file(dir.filePath("clip.mp4"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'v'));
        file.close();
        CloudStorageConfig config{QUrl(m_peer.url()), QStringLiteral("app.appspot.com")};
        // The 3000-byte file exceeds the 1000-byte threshold, so the resumable form is used; the
        // 4096-byte chunk holds the whole file, so one step uploads and finalizes at offset 0.
        config.resumableThresholdBytes = 1000;
        config.resumableChunkBytes = 4096;
        config.maxResumeAttempts = 2;
        RestCloudStorage store(config, &m_auth, &m_network);
        // A started session: status 200 with the session address and an active upload status.
        const auto started = [](const QByteArray &address) {
            ScriptedHttpPeer::Response response{200, {}};
            response.headers = {{"X-Goog-Upload-URL", address}, {"X-Goog-Upload-Status", "active"}};
            return response;
        };
        const QByteArray session = m_peer.url("/v0/b/app.appspot.com/o?name=x&upload_id=s1").toUtf8();

        // No session address: nothing more is sent.
        m_peer.enqueue(ScriptedHttpPeer::Response{200, {}});
        QVERIFY(
            taskFailure<CloudStorageException>(store.putFile("uploads/x.mp4", file.fileName(), "video/mp4")));
        QCOMPARE(m_peer.requests().size(), 1);
        const auto &start = m_peer.requests().first();
        QCOMPARE(start.header("x-goog-upload-command").value_or(QByteArray()), QByteArray("start"));
        QCOMPARE(start.header("x-goog-upload-header-content-length").value_or(QByteArray()),
                 QByteArray("3000"));
        QCOMPARE(start.header("authorization").value_or(QByteArray()), QByteArray("Firebase id-token-1"));

        // A session address naming another host goes on at the configured service, so the token
        // goes nowhere else. Its only step arrives but the answer is lost; asking tells it is stored.
        m_peer.clear();
        m_peer.enqueue(started("http://elsewhere.invalid:81/v0/b/app.appspot.com/o?name=x&upload_id=s1"));
        // The step's connection is dropped; the query answer then reports final with all 3000
        // bytes received, and its metadata completes the upload.
        m_peer.enqueue(ScriptedHttpPeer::Response{200, {}, ScriptedHttpPeer::Action::Drop});
        ScriptedHttpPeer::Response final{200, metadata("uploads/x.mp4", "t1", 3000)};
        final.headers = {{"X-Goog-Upload-Status", "final"}, {"X-Goog-Upload-Size-Received", "3000"}};
        m_peer.enqueue(final);
        QList<qint64> progress;
        const StorageObjectMetadata stored =
            awaitTask(store.putFile("uploads/x.mp4", file.fileName(), "video/mp4",
                                    [&](qint64 sent, qint64) { progress.append(sent); }));
        QCOMPARE(stored.size, qint64(3000));
        QCOMPARE(progress.last(), qint64(3000));
        QCOMPARE(m_peer.requests().size(), 3);
        // Only the path and query of the foreign session address are kept, and the step is sent to
        // the peer.
        QCOMPARE(m_peer.requests()[1].target, QByteArray("/v0/b/app.appspot.com/o?name=x&upload_id=s1"));
        QCOMPARE(m_peer.requests()[1].header("x-goog-upload-command").value_or(QByteArray()),
                 QByteArray("upload, finalize"));
        QCOMPARE(m_peer.requests()[1].header("x-goog-upload-offset").value_or(QByteArray()), QByteArray("0"));
        QCOMPARE(m_peer.requests()[2].header("x-goog-upload-command").value_or(QByteArray()),
                 QByteArray("query"));

        // Every step dropped: it gives up after the attempts allowed.
        m_peer.clear();
        m_peer.enqueue(started(session));
        // Twelve drops are queued, more than the upper bound checked below lets the client send.
        for (int i = 0; i < 12; ++i)
            m_peer.enqueue(ScriptedHttpPeer::Response{200, {}, ScriptedHttpPeer::Action::Drop});
        const auto failure =
            taskFailure<CloudStorageException>(store.putFile("uploads/x.mp4", file.fileName(), "video/mp4"));
        QVERIFY(failure);
        // Running out of attempts is reported as network-error.
        QCOMPARE(failure->code(), QStringLiteral("network-error"));
        // The start, the step, and the queries of the attempts allowed (which the network layer
        // may send twice itself: they carry no body).
        QVERIFY(m_peer.requests().size() >= 1 + 3);
        QVERIFY(m_peer.requests().size() < 1 + 1 + 2 * 3);
    }

    void missingFileFailsBeforeSending() {
        auto store = storage();
        // An unreadable file fails with file-not-readable before any request reaches the peer.
        QCOMPARE(
            taskFailure<CloudStorageException>(store.putFile("x", "/nonexistent/file", "image/png"))->code(),
            QStringLiteral("file-not-readable"));
        QVERIFY(m_peer.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRestCloudStorage)
#include "tst_restcloudstorage.moc"
