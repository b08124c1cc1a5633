/*
 * Runs RestCloudStorage end to end against a server process started once in initTestCase and
 * shared by every test. Each test gets accounts from signedInAccount, which signs in anonymously
 * through RestFirebaseAuth aimed at that server and only then builds a storage client on the
 * account, all over one shared QNetworkAccessManager. file() writes upload sources into a
 * temporary directory. fetch() reads stored objects back without any credentials. failureCode()
 * turns a failing storage task into its error code. One test puts a CuttingProxy between client
 * and server to interrupt a resumable upload.
 */
#include "awaittask.h"
#include "cuttingproxy.h"
#include "platform/restcloudstorage.h"
#include "platform/restfirebaseauth.h"
#include "platform/securekeystore.h"
#include "serverharness.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora::platform;
using zelvora::test::ServerProcess;

// RestCloudStorage against the storage service of a real zelvora-server.
class TestStorageE2e : public QObject {
    Q_OBJECT

    ServerProcess m_server;
    SystemClock m_clock;
    // Shared by every auth client, every storage client and fetch(). fetch() adds no credentials,
    // so what it reads is only what an unauthenticated client could read.
    QNetworkAccessManager m_network;
    // Backing directory for file(). Opening with WriteOnly truncates, so reusing a name such as
    // upload.bin replaces the earlier content.
    QTemporaryDir m_files;

    // Members are destroyed in reverse order. So storage, which holds a raw pointer to auth, goes
    // before auth, and auth, which is given store by reference, goes before store.
    struct Account {
        MemorySecureKeyStore store;
        std::unique_ptr<RestFirebaseAuth> auth;
        std::unique_ptr<RestCloudStorage> storage;
    };

    // Returned on the heap so the Account never moves: auth keeps a reference to store and storage
    // a pointer to auth, and both must stay valid.
    std::unique_ptr<Account> signedInAccount() {
        auto account = std::make_unique<Account>();
        FirebaseAuthConfig config;
        config.apiKey = QStringLiteral("e2e-key");
        // Both auth endpoints are paths on the test server, so the sign-in requests made here are
        // answered by it.
        config.identityToolkitUrl = m_server.url(QStringLiteral("/identitytoolkit.googleapis.com"));
        config.secureTokenUrl = m_server.url(QStringLiteral("/securetoken.googleapis.com"));
        account->auth = std::make_unique<RestFirebaseAuth>(config, account->store, m_clock, &m_network);
        // Sign-in completes before the storage client is built, so every storage request below
        // comes from a signed-in account until signOut is called.
        awaitTask(account->auth->signInAnonymously());
        account->storage = std::make_unique<RestCloudStorage>(
            CloudStorageConfig{m_server.origin(), QStringLiteral("zelvora-e2e.appspot.com")},
            account->auth.get(), &m_network);
        return account;
    }

    QString file(const QString &name, const QByteArray &content) {
        QFile f(m_files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

    // Fetches an address as a browser or media player would: no credentials.
    std::pair<int, QByteArray> fetch(const QUrl &url) {
        // The reply is owned here and deleted on return, and a local event loop spins until it
        // finishes. On a transport failure there is no HTTP status, so toInt() makes the first
        // value 0.
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    // Yields the CloudStorageException code when the task fails with one, and the text (succeeded)
    // otherwise, so a QCOMPARE against an expected code prints what actually happened.
    template <typename T> QString failureCode(QCoro::Task<T> task) {
        const auto failure = taskFailure<CloudStorageException>(std::move(task));
        return failure ? failure->code() : QStringLiteral("(succeeded)");
    }

private Q_SLOTS:
    // If the server cannot start, QtTest skips every remaining test instead of letting each fail
    // on connection.
    void initTestCase() { QVERIFY(m_server.start()); }

    // One larger audio file and one small picture whose name holds a space, a non-ASCII letter and
    // parentheses; that name must come back unchanged in the metadata and still resolve through
    // the download address.
    void uploadDownloadDelete_data() {
        QTest::addColumn<QString>("objectPath");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("size");
        QTest::newRow("voice cue") << "voice-cues/1700000000000001.mp3"
                                   << "audio/mpeg" << 200'000;
        QTest::newRow("picture with a difficult name") << "uploads/1700000000000002 ž (1).png"
                                                       << "image/png" << 3'000;
    }

    void uploadDownloadDelete() {
        QFETCH(QString, objectPath);
        QFETCH(QString, contentType);
        QFETCH(int, size);
        auto account = signedInAccount();
        // Bytes follow i*31 mod 251; for example i = 9 gives 279 mod 251 = 28. Since 251 is prime,
        // the pattern never lines up with power-of-two blocks, so a shifted or repeated block
        // changes the compared bytes.
        QByteArray content(size, '\0');
        for (int i = 0; i < size; ++i) {
            content[i] = char(i * 31 % 251);
        }
        // Keeps only the latest sent count. The check below requires the final report to cover the
        // whole file.
        qint64 lastSent = 0;
        const StorageObjectMetadata uploaded =
            awaitTask(account->storage->putFile(objectPath, file("upload.bin", content), contentType,
                                                [&](qint64 sent, qint64) { lastSent = sent; }));
        QCOMPARE(uploaded.name, objectPath);
        QCOMPARE(uploaded.contentType, contentType);
        QCOMPARE(uploaded.size, qint64(size));
        QCOMPARE(lastSent, qint64(size));

        const QUrl address = awaitTask(account->storage->downloadUrl(objectPath));
        // The address the server returns must equal the one built locally from the upload
        // metadata.
        QCOMPARE(address, account->storage->downloadUrlFor(uploaded));
        // Read with no credentials: status 200 and exactly the uploaded bytes.
        QCOMPARE(fetch(address), std::make_pair(200, content));

        awaitTask(account->storage->deleteByDownloadUrl(address));
        QVERIFY(fetch(address).first >= 400); // gone (the service may not say whether it existed)
        // A second delete of the same address must fail with object-not-found rather than succeed
        // quietly.
        QCOMPARE(failureCode(account->storage->deleteByDownloadUrl(address)),
                 QStringLiteral("object-not-found"));
    }

    // A large file goes up in resumable steps through a proxy that drops the connection twice
    // mid-way: after each cut the client asks how much arrived and goes on from there (it neither
    // starts over nor fails), the progress it reports goes on from the resumed offset, and the
    // stored object is exactly the file.
    void resumableUploadSurvivesCuts() {
        const qint64 mib = 1024 * 1024;
        const qint64 chunk = mib;
        // Six MiB plus 123 bytes. Above the 1 MiB resumable threshold set below, it goes as six
        // whole 1 MiB chunks and a 123-byte tail.
        QByteArray content(6 * mib + 123, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) {
            content[i] = char((i * 7919) % 253);
        }
        // The proxy forwards to the real server and drops the connection twice at 2.5 MiB, inside
        // a chunk. The expected resume points below are the whole chunks the server kept before
        // each cut.
        zelvora::test::CuttingProxy proxy(m_server.port(), {qint64(2.5 * mib), qint64(2.5 * mib)});
        QVERIFY(proxy.listen());
        auto account = signedInAccount();
        // Only this storage client goes through the proxy. The account's auth client still talks
        // to the server directly, so the cuts hit upload traffic alone.
        CloudStorageConfig config{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port())),
                                  QStringLiteral("zelvora-e2e.appspot.com")};
        config.resumableThresholdBytes = mib;
        config.resumableChunkBytes = chunk;
        RestCloudStorage storage(config, account->auth.get(), &m_network);

        QList<qint64> progress;
        const QString objectPath = QStringLiteral("uploads/1700000000000004.mp4");
        const StorageObjectMetadata uploaded =
            awaitTask(storage.putFile(objectPath, file("big.mp4", content), QStringLiteral("video/mp4"),
                                      [&](qint64 sent, qint64 total) {
                                          QCOMPARE(total, qint64(content.size()));
                                          progress.append(sent);
                                      }),
                      120'000);
        // Both cuts must really have happened, or the resume checks below prove nothing.
        QCOMPARE(proxy.cuts(), 2);
        QCOMPARE(uploaded.size, qint64(content.size()));
        QCOMPARE(uploaded.contentType, QStringLiteral("video/mp4"));
        QCOMPARE(fetch(storage.downloadUrlFor(uploaded)), std::make_pair(200, content));

        // Twice the reported progress stepped back to where the server stood, never to the start.
        QList<qint64> resumedAt;
        // A report lower than the one before marks a resume. For example, a report past 2 MiB
        // followed by exactly 2 MiB records 2 MiB.
        for (qsizetype i = 1; i < progress.size(); ++i) {
            if (progress[i] < progress[i - 1]) {
                resumedAt.append(progress[i]);
            }
        }
        QCOMPARE(resumedAt, (QList<qint64>{2 * chunk, 4 * chunk}));
        QCOMPARE(progress.last(), qint64(content.size()));
        // What reached the server: the file once, plus at most the cut part of a chunk per cut.
        QVERIFY2(proxy.forwarded().size() < content.size() + 2 * chunk + 64 * 1024,
                 qPrintable(QString::number(proxy.forwarded().size())));
        // One status query per cut, counted in the forwarded request headers.
        QCOMPARE(proxy.forwarded().count("X-Goog-Upload-Command: query"), 2);
    }

    void refusals() {
        auto owner = signedInAccount();
        const QString path = QStringLiteral("uploads/1700000000000003.jpg");
        // Uploaded without a progress callback, so the refusals below have an existing object to
        // target.
        awaitTask(owner->storage->putFile(path, file("p.jpg", "jpeg bytes"), "image/jpeg"));
        const QUrl address = awaitTask(owner->storage->downloadUrl(path));

        // Only the folders the app uses take uploads.
        QCOMPARE(failureCode(owner->storage->putFile("elsewhere/x.jpg", file("x.jpg", "x"), "image/jpeg")),
                 QStringLiteral("unauthorized"));
        // Another account may read by the address but not delete.
        auto stranger = signedInAccount();
        QCOMPARE(failureCode(stranger->storage->deleteByDownloadUrl(address)),
                 QStringLiteral("unauthorized"));
        // Without an account nothing is written or deleted.
        awaitTask(stranger->auth->signOut());
        QCOMPARE(failureCode(stranger->storage->deleteByDownloadUrl(address)),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(failureCode(stranger->storage->putFile("uploads/y.jpg", file("y.jpg", "y"), "image/jpeg")),
                 QStringLiteral("unauthenticated"));
        // After every refusal the object still exists and is readable without credentials.
        QCOMPARE(fetch(address).first, 200);
    }
};

// Provides the application object that the network manager and the local event loops need, with no
// GUI.
QTEST_GUILESS_MAIN(TestStorageE2e)
#include "tst_storage_e2e.moc"
