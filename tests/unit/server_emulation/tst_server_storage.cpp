// The emulated storage service: both upload forms, metadata, download by token, delete, its
// access rules and size caps, object-name tricks, and the download-address check of the C++ API.

#include "testserver.h"

#include "emulation/objectname.h"
#include "emulation/storageservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QTest>

using namespace zelvora::server::emulation;

namespace {

// Bucket used in every path. Metadata replies must report this same bucket.
const QString kBucket = QStringLiteral("zelvora-local.appspot.com");

// toPercentEncoding leaves only unreserved characters as they are, so '/' becomes %2F:
// "voice-cues/a.m4a" becomes "voice-cues%2Fa.m4a".
QString encoded(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString collection() {
    return QStringLiteral("/v0/b/") + kBucket + QStringLiteral("/o");
}

// The whole object name travels as one encoded path segment after /o/.
QString objectPath(const QString &name) {
    return collection() + u'/' + encoded(name);
}

// Every file under `root` except the emulation database, with its size.
QStringList filesUnder(const QString &root) {
    // Entries are "relative/path:size". Sorting makes two snapshots comparable regardless of
    // traversal order, and hidden files are included.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Matches on the substring, so any file whose path contains "emulation.sqlite", including
        // side files next to the database, is left out.
        if (!path.contains(QLatin1String("emulation.sqlite")))
            files.append(QDir(root).relativeFilePath(path) + u':' + QString::number(QFileInfo(path).size()));
    }
    files.sort();
    return files;
}

} // namespace

// initTestCase starts one shared server and signs up one anonymous owner. Most slots use that
// server and keep distinct object names. Slots that need their own settings or a restart start a
// separate server.
class TestStorage : public QObject {
    Q_OBJECT

private:
    // Media posts to the collection with ?name= and one Authorization scheme. Path posts to the
    // object's own address with ?alt=media and the Bearer scheme. Between them, both upload forms
    // and both schemes are exercised.
    enum class Form { Media, Path };

    Reply upload(TestServer &server, const QString &token, const QString &name, const QByteArray &bytes,
                 Form form = Form::Media, const QByteArray &contentType = "audio/mp4") {
        if (form == Form::Media)
            return server.post(collection() + QStringLiteral("?name=") + encoded(name), bytes, contentType,
                               {{"Authorization", "Firebase " + token.toLatin1()}});
        return server.post(objectPath(name) + QStringLiteral("?alt=media"), bytes, contentType,
                           {{"Authorization", "Bearer " + token.toLatin1()}});
    }

    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // Starts a resumable upload of `size` bytes; returns the answer (the session address in its
    // X-Goog-Upload-URL header).
    Reply startResumable(TestServer &server, const Session &who, const QString &name, qint64 size,
                         const QByteArray &contentType = "video/mp4") {
        // The start request carries only JSON metadata. The real size and type go in the
        // upload-header fields, and the bytes arrive in later steps at the session address.
        return server.post(collection() + QStringLiteral("?name=") + encoded(name),
                           QJsonDocument(QJsonObject{{"name", name}}).toJson(), "application/json",
                           {{"Authorization", "Firebase " + who.idToken.toLatin1()},
                            {"X-Goog-Upload-Protocol", "resumable"},
                            {"X-Goog-Upload-Command", "start"},
                            {"X-Goog-Upload-Header-Content-Length", QByteArray::number(size)},
                            {"X-Goog-Upload-Header-Content-Type", contentType}});
    }
    // One later step of a resumable upload at `address`.
    Reply resumableStep(TestServer &server, const QUrl &address, const QByteArray &token,
                        const QByteArray &command, const QByteArray &bytes = {}, qint64 offset = -1) {
        // Every step names the resumable protocol and one command, such as "query", "upload",
        // "upload, finalize" or "cancel".
        Headers headers{{"X-Goog-Upload-Protocol", "resumable"}, {"X-Goog-Upload-Command", command}};
        // An empty token sends no Authorization header at all, which the "no token" variant relies
        // on.
        if (!token.isEmpty())
            headers.append({"Authorization", "Firebase " + token});
        // A negative offset sends no offset header, as used for query and finalize without bytes.
        if (offset >= 0)
            headers.append({"X-Goog-Upload-Offset", QByteArray::number(offset)});
        // Sent to the full session address the server returned, including its query items.
        return server.send("POST", address, bytes, headers);
    }
    // Byte i is i*131 % 251, so i = 2 gives 262 % 251 = 11. Because 251 is prime and does not
    // divide the 256 KiB chunk size, a chunk stored at the wrong offset changes the content and
    // its MD5.
    static QByteArray pattern(int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 131 % 251);
        return bytes;
    }
    // The JSON part comes first, then the bytes part, with CRLF separators. The body ends with
    // "--boundary--" and no final CRLF, so chopped(2) removes exactly the closing "--".
    static QByteArray multipartBody(const QByteArray &boundary, const QByteArray &metadata,
                                    const QByteArray &bytes, const QByteArray &type = "image/png") {
        return "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + metadata +
               "\r\n--" + boundary + "\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + boundary +
               "--";
    }

    // Shared by the slots that do not start their own server. Objects from earlier slots stay in
    // it, so each slot picks names of its own.
    std::unique_ptr<TestServer> m_shared;
    // Anonymous account that owns most objects uploaded to the shared server.
    Session m_owner;

private slots:
    void initTestCase() {
        m_shared = std::make_unique<TestServer>();
        QVERIFY(m_shared->isRunning());
        m_owner = m_shared->signUpAnonymous();
    }

    void uploadDownloadDelete_data() {
        QTest::addColumn<int>("form");
        QTest::newRow("media upload (?name=)") << int(Form::Media);
        QTest::newRow("path upload (?alt=media)") << int(Form::Path);
    }
    // Runs once per upload form with the same name. Each run deletes its object at the end, so the
    // second run starts without it.
    void uploadDownloadDelete() {
        QFETCH(int, form);
        TestServer &server = *m_shared;
        const QString name = QStringLiteral("voice-cues/1700000000000000.m4a");
        // 12 bytes repeated 5000 times gives 60000 bytes.
        const QByteArray bytes = QByteArray("sound bytes ").repeated(5000);

        const Reply uploaded = upload(server, m_owner.idToken, name, bytes, Form(form));
        QCOMPARE(uploaded.status, 200);
        const QJsonObject meta = uploaded.json();
        QCOMPARE(meta.value("name").toString(), name);
        QCOMPARE(meta.value("bucket").toString(), kBucket);
        QCOMPARE(meta.value("size").toString(), QString::number(bytes.size()));
        QCOMPARE(meta.value("contentType").toString(), QStringLiteral("audio/mp4"));
        // md5Hash is the Base64 of the raw 16-byte digest, not of its hex text.
        QCOMPARE(meta.value("md5Hash").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64()));
        const QString token = meta.value("downloadTokens").toString();
        QVERIFY(!token.isEmpty());

        // The download address the client builds from the metadata.
        const QUrl address = server.url(objectPath(name) + QStringLiteral("?alt=media&token=") + token);
        const Reply downloaded = server.send("GET", address);
        QCOMPARE(downloaded.status, 200);
        QCOMPARE(downloaded.body, bytes);
        QCOMPARE(downloaded.header("content-type"), QByteArray("audio/mp4"));
        // The emulation's own functions must turn the address back into the object and rebuild the
        // identical address.
        const auto resolved = server.emulation().storage().resolveDownloadUrl(address);
        QVERIFY(resolved);
        QCOMPARE(resolved->name, name);
        QCOMPARE(server.emulation().storage().downloadUrl(*resolved), address);

        // Metadata with the uploader's identity token.
        const Reply metadata =
            server.get(objectPath(name), {{"Authorization", "Bearer " + m_owner.idToken.toLatin1()}});
        QCOMPARE(metadata.json().value("downloadTokens").toString(), token);

        const Reply deleted = server.send("DELETE", server.url(objectPath(name)), {},
                                          {{"Authorization", "Firebase " + m_owner.idToken.toLatin1()}});
        QCOMPARE(deleted.status, 204);
        // Once deleted, the old download address gives 403, not 404, while the owner's metadata
        // request below gives 404.
        QCOMPARE(server.send("GET", address).status, 403);
        QCOMPARE(
            server.get(objectPath(name), {{"Authorization", "Bearer " + m_owner.idToken.toLatin1()}}).status,
            404);
        QVERIFY(!server.emulation().storage().resolveDownloadUrl(address));
        // The shared server has received no other upload before this slot in declaration order.
        // After the delete, the blobs folder must therefore be empty.
        QVERIFY(QDir(server.dataDir() + QStringLiteral("/storage/blobs")).isEmpty());
    }

    // Media players read an object in pieces: one range per request, the rest ignored.
    void byteRangesOfADownload_data() {
        // Expected status, offset and length of the body for each Range header sent.
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("length");
        // 1000 bytes in all.
        QTest::newRow("no header") << QByteArray() << 200 << 0 << 1000;
        QTest::newRow("first..last") << QByteArray("bytes=10-19") << 206 << 10 << 10;
        QTest::newRow("open end") << QByteArray("bytes=990-") << 206 << 990 << 10;
        // The last position is cut to 999, so 995..999 gives 5 bytes.
        QTest::newRow("last past the end") << QByteArray("bytes=995-5000") << 206 << 995 << 5;
        QTest::newRow("suffix") << QByteArray("bytes=-8") << 206 << 992 << 8;
        // A suffix longer than the object returns all 1000 bytes, but still as a 206.
        QTest::newRow("suffix longer than all") << QByteArray("bytes=-5000") << 206 << 0 << 1000;
        QTest::newRow("unit case and blanks") << QByteArray("Bytes= 0 - 0") << 206 << 0 << 1;
        QTest::newRow("starts past the end") << QByteArray("bytes=1000-") << 416 << 0 << 0;
        QTest::newRow("empty suffix") << QByteArray("bytes=-0") << 416 << 0 << 0;
        // Headers the server does not serve as one range are ignored, and the whole object comes
        // back with 200 rather than an error.
        QTest::newRow("several ranges: all") << QByteArray("bytes=0-1,5-6") << 200 << 0 << 1000;
        QTest::newRow("backwards: all") << QByteArray("bytes=9-3") << 200 << 0 << 1000;
        QTest::newRow("other unit: all") << QByteArray("items=0-3") << 200 << 0 << 1000;
        QTest::newRow("not a number: all") << QByteArray("bytes=0x10-20") << 200 << 0 << 1000;
    }
    // Uploads 1000 bytes cycling through 'a'..'z' under one name per row. The owner replaces the
    // previous row's object each time.
    void byteRangesOfADownload() {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, length);
        TestServer &server = *m_shared;
        QByteArray bytes;
        for (int i = 0; i < 1000; ++i)
            bytes.append(char('a' + i % 26));
        const QString name = QStringLiteral("uploads/ranges.mp4");
        const Reply uploaded = upload(server, m_owner.idToken, name, bytes, Form::Media, "video/mp4");
        QCOMPARE(uploaded.status, 200);
        const QUrl address = server.url(objectPath(name) + QStringLiteral("?alt=media&token=") +
                                        uploaded.json().value("downloadTokens").toString());
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({"Range", range});

        // Twice over one connection: a partial answer leaves the connection usable.
        for (int round = 0; round < 2; ++round) {
            const Reply reply = server.send("GET", address, {}, headers);
            QCOMPARE(reply.status, status);
            if (status == 416) {
                QCOMPARE(reply.header("content-range"), QByteArray("bytes */1000"));
                continue;
            }
            QCOMPARE(reply.body, bytes.mid(first, length));
            QCOMPARE(reply.header("accept-ranges"), QByteArray("bytes"));
            // For 206, e.g. first 10 and length 10 give "bytes 10-19/1000". A 200 must not carry a
            // Content-Range header.
            QCOMPARE(reply.header("content-range"), status == 206
                                                        ? "bytes " + QByteArray::number(first) + '-' +
                                                              QByteArray::number(first + length - 1) + "/1000"
                                                        : QByteArray());
        }
    }

    // The owner stores "png" under one name. Another signed-in account then tries each forbidden
    // action. A missing or unverifiable identity gives 401; a valid identity without rights gives
    // 403.
    void accessRules() {
        TestServer &server = *m_shared;
        const Session other = server.signUpAnonymous();
        const QString name = QStringLiteral("uploads/rules.png");
        QCOMPARE(upload(server, m_owner.idToken, name, "png", Form::Media, "image/png").status, 200);
        const auto auth = [](const Session &s) {
            return std::pair<QByteArray, QByteArray>{"Authorization", "Bearer " + s.idToken.toLatin1()};
        };

        struct Case {
            const char *what;
            Reply reply;
            int status;
        };
        // The requests run while the array is built, in the listed order. Neither refused replace
        // nor refused delete changes the object checked afterwards.
        const Case cases[] = {
            {"upload without identity", server.post(collection() + "?name=uploads%2Fx.png", "x", "image/png"),
             401},
            {"upload with a forged identity",
             server.post(collection() + "?name=uploads%2Fx.png", "x", "image/png",
                         {{"Authorization", "Bearer a.b.c"}}),
             401},
            {"upload outside the known folders", upload(server, m_owner.idToken, "secrets/x.txt", "x"), 403},
            {"replace someone else's object",
             upload(server, other.idToken, name, "mine now", Form::Media, "image/png"), 403},
            {"delete someone else's object",
             server.send("DELETE", server.url(objectPath(name)), {}, {auth(other)}), 403},
            {"delete without identity", server.send("DELETE", server.url(objectPath(name))), 401},
            {"download with a wrong token", server.get(objectPath(name) + "?alt=media&token=wrong"), 403},
            {"download without token or identity", server.get(objectPath(name) + "?alt=media"), 403},
            {"metadata of a missing object", server.get(objectPath("uploads/missing.png"), {auth(other)}),
             404},
            {"multipart upload",
             server.post(collection() + "?name=uploads%2Fm.png", "x", "image/png",
                         {auth(m_owner), {"X-Goog-Upload-Protocol", "multipart"}}),
             400},
        };
        for (const Case &c : cases)
            QVERIFY2(c.reply.status == c.status,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what)).arg(c.reply.status)));
        // Being signed in opens nothing: the download token does, or being the owner. Only the owner
        // sees the token in the metadata.
        QCOMPARE(server.get(objectPath(name) + "?alt=media", {auth(other)}).status, 403);
        // The metadata is also closed to another account that has no token.
        QCOMPARE(server.get(objectPath(name), {auth(other)}).status, 403);
        const QString token =
            server.get(objectPath(name), {auth(m_owner)}).json().value("downloadTokens").toString();
        QVERIFY(!token.isEmpty());
        QCOMPARE(server.get(objectPath(name) + "?alt=media", {auth(m_owner)}).body, QByteArray("png"));
        // Another account holding the token may read the metadata, but the token itself is left
        // out of the reply.
        const Reply withToken = server.get(objectPath(name) + "?token=" + token, {auth(other)});
        QCOMPARE(withToken.status, 200);
        QVERIFY(!withToken.json().contains("downloadTokens"));
        // The owner may replace.
        QCOMPARE(upload(server, m_owner.idToken, name, "newer", Form::Media, "image/png").status, 200);
        // The token is fetched again after the replace rather than assuming the previous one still
        // works.
        const QString newToken =
            server.get(objectPath(name), {auth(m_owner)}).json().value("downloadTokens").toString();
        QCOMPARE(server.get(objectPath(name) + "?alt=media&token=" + newToken).body, QByteArray("newer"));
    }

    // Only the three media types are shown inline. Every other type, including unknown ones and
    // types with parameters, must be served as an attachment.
    void contentABrowserWouldRunIsNeverInline_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("inlineShown");
        QTest::newRow("jpeg") << QByteArray("image/jpeg") << true;
        QTest::newRow("mp4 video") << QByteArray("video/mp4") << true;
        QTest::newRow("m4a sound") << QByteArray("audio/mp4") << true;
        QTest::newRow("html") << QByteArray("text/html") << false;
        QTest::newRow("svg") << QByteArray("image/svg+xml") << false;
        QTest::newRow("xhtml") << QByteArray("application/xhtml+xml") << false;
        QTest::newRow("xml") << QByteArray("text/xml; charset=utf-8") << false;
        QTest::newRow("javascript") << QByteArray("text/javascript") << false;
        QTest::newRow("unknown") << QByteArray("application/octet-stream") << false;
    }
    // The stored body is script text whatever its declared type. The object name takes the row's
    // tag, e.g. "uploads/page-svg", so rows do not overwrite each other.
    void contentABrowserWouldRunIsNeverInline() {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, inlineShown);
        TestServer &server = *m_shared;
        const QString name =
            QStringLiteral("uploads/page-%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        const Reply uploaded =
            upload(server, m_owner.idToken, name, "<script>alert(1)</script>", Form::Media, contentType);
        QCOMPARE(uploaded.status, 200);
        const QString token = uploaded.json().value("downloadTokens").toString();
        const Reply served = server.get(objectPath(name) + "?alt=media&token=" + token);
        QCOMPARE(served.status, 200);
        QCOMPARE(served.header("content-disposition").startsWith("inline;"), inlineShown);
        QCOMPARE(served.header("content-disposition").startsWith("attachment;"), !inlineShown);
        // These three headers are required for every type, inline or not.
        QCOMPARE(served.header("x-content-type-options"), QByteArray("nosniff"));
        QVERIFY(served.header("content-security-policy").contains("default-src 'none'"));
        QVERIFY(served.header("content-security-policy").contains("sandbox"));
    }

    // A file is placed in the blobs folder that no object refers to. A second server on the same
    // data folder must delete it at start-up and keep the real object's file.
    void startUpRemovesFilesWithoutObjects() {
        // A stop between moving a file into place and writing its row leaves a file nobody names.
        TestServer first;
        QVERIFY(first.isRunning());
        const Session owner = first.signUpAnonymous();
        QCOMPARE(
            upload(first, owner.idToken, QStringLiteral("uploads/kept.png"), "kept", Form::Media, "image/png")
                .status,
            200);
        const QString dataDir = first.dataDir();
        QFile orphan(dataDir + QStringLiteral("/storage/blobs/0123456789abcdef0123456789abcdef"));
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.write("orphan");
        orphan.close();
        const QStringList before = filesUnder(dataDir + QStringLiteral("/storage"));
        // Before the restart, exactly two files exist: the uploaded object and the orphan.
        QCOMPARE(before.size(), 2);

        TestServer restarted({}, dataDir);
        QVERIFY(restarted.isRunning());
        const QStringList after = filesUnder(dataDir + QStringLiteral("/storage"));
        QCOMPARE(after.size(), 1);
        QVERIFY(!orphan.exists());
    }

    // 10 MiB is 10,485,760 bytes. The cap holds only under voice-cues/, where exactly 10 MiB is
    // still accepted, while uploads/ takes one byte more.
    void sizeCaps_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        const int mib = 1024 * 1024;
        QTest::newRow("voice cue at 10 MiB") << "voice-cues/full.m4a" << 10 * mib << 200;
        QTest::newRow("voice cue over 10 MiB") << "voice-cues/big.m4a" << 10 * mib + 1 << 413;
        QTest::newRow("upload over 10 MiB") << "uploads/big.mp4" << 10 * mib + 1 << 200;
    }
    void sizeCaps() {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(int, status);
        const Reply reply = upload(*m_shared, m_owner.idToken, name, QByteArray(size, '\x01'));
        QCOMPARE(reply.status, status);
        // The refusal message names the folder whose cap was exceeded.
        if (status == 413)
            QVERIFY(
                reply.json().value("error").toObject().value("message").toString().contains("voice-cues/"));
    }

    // One account, and all anonymous accounts together, keep at most their quota: 402 from the
    // declared size before the body is read, and again once it is here.
    void quota() {
        // Quotas of 1 MB per account and 2 MB for all anonymous accounts together. The review
        // credentials let an account sign in with an e-mail address.
        const int kib = 1024;
        TestServer server([](zelvora::server::ServerSettings &s) {
            s.storageQuotaMegabytes = 1;
            s.anonymousStorageMegabytes = 2;
            s.reviewEmail = QStringLiteral("review@example.com");
            s.reviewPassword = QStringLiteral("review-password");
        });
        QVERIFY(server.isRunning());
        const Session first = server.signUpAnonymous();
        const Session second = server.signUpAnonymous();
        const Session third = server.signUpAnonymous();
        const Session withEmail = TestServer::sessionFrom(
            server.identity(QStringLiteral("signInWithPassword"), QJsonObject{{"email", "review@example.com"},
                                                                              {"password", "review-password"},
                                                                              {"returnSecureToken", true}}));
        QVERIFY(!withEmail.idToken.isEmpty());
        const auto put = [&](const Session &who, const QString &name, int bytes) {
            return upload(server, who.idToken, name, QByteArray(bytes, 'q'), Form::Media, "video/mp4").status;
        };
        // Holds Session references, which stay valid because the sessions outlive the array.
        struct Step {
            const char *what;
            const Session &who;
            const char *name;
            int bytes;
            int status;
        };
        // Trace in KiB: first holds 600, and 600 or 500 more would pass 1 MB. Replacing a.mp4
        // leaves it 1000, not 1600. Second adds 900, making the anonymous total 1900. Third's 200
        // would make 2100, past 2 MB. The e-mail account's 900 is not added to that total.
        const Step steps[] = {
            {"under the quota", first, "uploads/a.mp4", 600 * kib, 200},
            {"past the account's quota", first, "uploads/b.mp4", 600 * kib, 402},
            {"a voice cue past it too", first, "voice-cues/b.m4a", 500 * kib, 402},
            {"replacing its own object counts it once", first, "uploads/a.mp4", 1000 * kib, 200},
            {"another anonymous account", second, "uploads/c.mp4", 900 * kib, 200},
            {"past the anonymous total", third, "uploads/d.mp4", 200 * kib, 402},
            {"an account with an e-mail is not anonymous", withEmail, "uploads/e.mp4", 900 * kib, 200},
        };
        for (const Step &step : steps)
            QVERIFY2(put(step.who, QLatin1String(step.name), step.bytes) == step.status, step.what);

        // The same refused request, repeated to read the reply body: the error carries code 402
        // and a message.
        const Reply refused = upload(server, third.idToken, "uploads/d.mp4", QByteArray(200 * kib, 'q'));
        QCOMPARE(refused.json().value("error").toObject().value("code").toInt(), 402);
        QVERIFY(!refused.json().value("error").toObject().value("message").toString().isEmpty());
        // Deleting frees the room again.
        QCOMPARE(server
                     .send("DELETE", server.url(objectPath("uploads/a.mp4")), {},
                           {{"Authorization", "Bearer " + first.idToken.toLatin1()}})
                     .status,
                 204);
        // With first's 1000 KiB deleted, the anonymous total is 900 KiB, so third's 200 now fits.
        QCOMPARE(put(third, "uploads/d.mp4", 200 * kib), 200);
        // first holds nothing now, so its own quota is not the limit. 1100 + 1000 KiB would pass
        // the 2 MB anonymous total.
        QCOMPARE(put(first, "uploads/b.mp4", 1000 * kib), 402); // the anonymous total again
    }

    // Start, chunks at offsets, query, finalise: the bytes arrive whole, a step at the wrong offset
    // is refused with where the upload stands, and a client whose last answer was lost learns the
    // outcome by asking.
    void resumableUpload() {
        // Sends 3 chunks of 256 KiB plus 5 bytes, 786,437 in all, one step at a time, checking the
        // reported position after each.
        TestServer &server = *m_shared;
        const QString name = QStringLiteral("uploads/resumable.mp4");
        const int chunk = 256 * 1024;
        const QByteArray bytes = pattern(3 * chunk + 5);
        const QByteArray token = m_owner.idToken.toLatin1();

        const Reply started = startResumable(server, m_owner, name, bytes.size());
        QCOMPARE(started.status, 200);
        QCOMPARE(started.header("X-Goog-Upload-Status"), QByteArray("active"));
        // The returned session address points at this server and carries the object name among its
        // query items.
        const QUrl address = QUrl::fromEncoded(started.header("X-Goog-Upload-URL"));
        QCOMPARE(address.host(), server.url("/").host());
        QCOMPARE(QUrlQuery(address).queryItemValue("name", QUrl::FullyDecoded), name);

        QCOMPARE(resumableStep(server, address, token, "upload", bytes.first(chunk), 0).status, 200);
        const Reply asked = resumableStep(server, address, token, "query");
        QCOMPARE(asked.status, 200);
        // After the first chunk the server reports 262,144 bytes received.
        QCOMPARE(asked.header("X-Goog-Upload-Size-Received"), QByteArray::number(chunk));
        QCOMPARE(asked.header("X-Goog-Upload-Status"), QByteArray("active"));
        // The same chunk again (its answer was lost, say) is refused: the client must ask first.
        const Reply again = resumableStep(server, address, token, "upload", bytes.first(chunk), 0);
        QCOMPARE(again.status, 400);
        // The refusal reports 262,144, the position the client must resume from.
        QCOMPARE(again.header("X-Goog-Upload-Size-Received"), QByteArray::number(chunk));
        // Sends chunks two and three together, 524,288 bytes starting at offset 262,144, which
        // brings the position to 786,432.
        QCOMPARE(resumableStep(server, address, token, "upload", bytes.mid(chunk, 2 * chunk), chunk).status,
                 200);
        // Finalising before all bytes are there, or sending more than declared, changes nothing.
        QCOMPARE(resumableStep(server, address, token, "finalize").status, 400);
        // Five real bytes plus one extra would end at 786,438, one past the declared size. The
        // refusal keeps none of them, so the final step sends the five bytes again at 786,432.
        QCOMPARE(
            resumableStep(server, address, token, "upload", bytes.mid(3 * chunk) + "x", 3 * chunk).status,
            400);

        // A combined command appends the last five bytes and finalises in one step.
        const Reply finished =
            resumableStep(server, address, token, "upload, finalize", bytes.mid(3 * chunk), 3 * chunk);
        QCOMPARE(finished.status, 200);
        QCOMPARE(finished.header("X-Goog-Upload-Status"), QByteArray("final"));
        const QJsonObject meta = finished.json();
        QCOMPARE(meta.value("size").toString(), QString::number(bytes.size()));
        QCOMPARE(meta.value("contentType").toString(), QStringLiteral("video/mp4"));
        QCOMPARE(meta.value("md5Hash").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64()));
        const QString download =
            objectPath(name) + "?alt=media&token=" + meta.value("downloadTokens").toString();
        QCOMPARE(server.get(download).body, bytes);

        // A query after completion still answers, with status "final" and the stored object's
        // metadata. A client that lost the final answer can learn the outcome this way.
        const Reply afterwards = resumableStep(server, address, token, "query");
        QCOMPARE(afterwards.status, 200);
        QCOMPARE(afterwards.header("X-Goog-Upload-Status"), QByteArray("final"));
        QCOMPARE(afterwards.json().value("md5Hash"), meta.value("md5Hash"));
        // A finished session leaves no files behind.
        QVERIFY(filesUnder(server.dataDir() + "/storage/sessions").isEmpty());
    }

    // Every step after the start checks the token and the address again: a missing or foreign
    // token, an address changed to another folder or object, or an unknown session are refused,
    // and the session is left as it was.
    void resumableStepsAreCheckedEveryTime() {
        // The owner starts a session and stores 400 of 1000 bytes. Every variant below then tries
        // each command, and afterwards the session must still hold exactly 400 bytes.
        TestServer &server = *m_shared;
        const Session stranger = server.signUpAnonymous();
        const QString name = QStringLiteral("voice-cues/checked.m4a");
        const QByteArray bytes = pattern(1000);
        const QUrl address = QUrl::fromEncoded(
            startResumable(server, m_owner, name, bytes.size(), "audio/mp4").header("X-Goog-Upload-URL"));
        QVERIFY(address.isValid());
        const QByteArray token = m_owner.idToken.toLatin1();
        QCOMPARE(resumableStep(server, address, token, "upload", bytes.first(400), 0).status, 200);

        // Returns the session address with its name item replaced, all other query items kept.
        const auto withName = [&](const QString &other) {
            QUrl changed = address;
            QUrlQuery query(changed);
            query.removeAllQueryItems("name");
            query.addQueryItem("name", encoded(other));
            changed.setQuery(query);
            return changed;
        };
        // Same address with the upload_id item replaced by one the server never issued.
        QUrl unknown = address;
        QUrlQuery unknownQuery(unknown);
        unknownQuery.removeAllQueryItems("upload_id");
        unknownQuery.addQueryItem("upload_id", "not-a-session");
        unknown.setQuery(unknownQuery);

        struct Variant {
            const char *what;
            QUrl address;
            QByteArray token;
            int status;
        };
        // Another account gets 403, and so does a name in another folder. Another object in the
        // same folder, or an unknown session id, gets 404.
        const Variant variants[] = {
            {"no token", address, {}, 401},
            {"a forged token", address, "a.b.c", 401},
            {"another account's token", address, stranger.idToken.toLatin1(), 403},
            {"another folder", withName("secrets/checked.m4a"), token, 403},
            {"another object in the folder", withName("voice-cues/other.m4a"), token, 404},
            {"an unknown session", unknown, token, 404},
        };
        const std::pair<QByteArray, QByteArray> steps[] = {{"query", {}},
                                                           {"upload", bytes.mid(400, 100)},
                                                           {"upload, finalize", bytes.mid(400)},
                                                           {"cancel", {}}};
        for (const Variant &variant : variants) {
            for (const auto &[command, body] : steps) {
                // Every step claims offset 400, so a correctly authorised one would be accepted.
                // Only the variant makes it fail.
                const Reply reply = resumableStep(server, variant.address, variant.token, command, body, 400);
                QVERIFY2(reply.status == variant.status,
                         qPrintable(QStringLiteral("%1, %2: %3")
                                        .arg(QLatin1String(variant.what), QLatin1String(command))
                                        .arg(reply.status)));
            }
        }
        // None of the 24 refused steps, including cancel, changed the session.
        QCOMPARE(resumableStep(server, address, token, "query").header("X-Goog-Upload-Size-Received"),
                 QByteArray("400"));
        const Reply finished = resumableStep(server, address, token, "upload, finalize", bytes.mid(400), 400);
        QCOMPARE(finished.status, 200);
        QCOMPARE(finished.json().value("size").toString(), QStringLiteral("1000"));
    }

    // A session lasts a day; then its steps find nothing, its parts are gone and its reservation
    // no longer counts against the quota.
    void resumableSessionExpires() {
        // Quota of 1 MB, so one 700 KiB reservation fits but two do not.
        TestServer server([](zelvora::server::ServerSettings &s) { s.storageQuotaMegabytes = 1; });
        QVERIFY(server.isRunning());
        const Session who = server.signUpAnonymous();
        const QByteArray token = who.idToken.toLatin1();
        const int size = 700 * 1024;
        const QUrl address = QUrl::fromEncoded(
            startResumable(server, who, "uploads/late.mp4", size).header("X-Goog-Upload-URL"));
        QCOMPARE(resumableStep(server, address, token, "upload", pattern(1000), 0).status, 200);
        QVERIFY(!filesUnder(server.dataDir() + "/storage/sessions").isEmpty());
        // Its declared size is reserved: a second session of the same size does not fit.
        QCOMPARE(startResumable(server, who, "uploads/second.mp4", size).status, 402);

        // Moves the server's clock past the session lifetime without waiting.
        server.advanceClock(UploadSessions::lifetimeMs + 1);
        // A fresh token: the first one has expired too.
        const QByteArray fresh =
            server
                .postForm("/securetoken.googleapis.com/v1/token?key=test-key",
                          QUrlQuery{{"grant_type", "refresh_token"}, {"refresh_token", who.refreshToken}})
                .json()
                .value("id_token")
                .toString()
                .toLatin1();
        QVERIFY(!fresh.isEmpty());
        QCOMPARE(resumableStep(server, address, fresh, "query").status, 404);
        QCOMPARE(resumableStep(server, address, fresh, "upload", pattern(1000), 1000).status, 404);
        // The expired session's part files are gone as well.
        QVERIFY(filesUnder(server.dataDir() + "/storage/sessions").isEmpty());
        // The same 700 KiB start now succeeds, so the expired reservation no longer counts.
        QCOMPARE(startResumable(server, Session{who.uid, QString::fromLatin1(fresh), {}},
                                "uploads/second.mp4", size)
                     .status,
                 200);
    }

    // The multipart form: JSON metadata, then the bytes; the stored object is exactly the bytes
    // part, whatever it holds, with the metadata's type.
    void multipartUpload() {
        // The bytes part is stored exactly as sent and takes the type from the JSON metadata, not
        // from its own part header. The rows after it are each refused with 400.
        TestServer &server = *m_shared;
        const QString name = QStringLiteral("uploads/multipart.png");
        const QByteArray boundary = "zelvora-boundary-42";
        // Bytes that look like the body's own structure.
        const QByteArray bytes = pattern(70'000) + "\r\n--" + boundary + "\r\n\r\n--" + boundary + "--";
        const QByteArray metadata =
            QJsonDocument(QJsonObject{{"name", name}, {"contentType", "image/png"}}).toJson();
        const Headers headers{{"Authorization", "Bearer " + m_owner.idToken.toLatin1()},
                              {"X-Goog-Upload-Protocol", "multipart"}};
        const QString address = collection() + "?name=" + encoded(name);
        const Reply stored =
            server.post(address, multipartBody(boundary, metadata, bytes, "application/octet-stream"),
                        "multipart/related; boundary=" + boundary, headers);
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.json().value("contentType").toString(), QStringLiteral("image/png"));
        QCOMPARE(stored.json().value("size").toString(), QString::number(bytes.size()));
        QCOMPARE(server
                     .get(objectPath(name) +
                          "?alt=media&token=" + stored.json().value("downloadTokens").toString())
                     .body,
                 bytes);

        struct Bad {
            const char *what;
            QByteArray contentType;
            QByteArray body;
        };
        // Well-formed body for the first three bad rows, whose name and bytes type match the
        // request.
        const QByteArray good = multipartBody(boundary, metadata, "x");
        // In order: the boundary parameter is missing; it differs from the body's; the closing
        // "--" is cut off; the metadata is not JSON; it names a different object than ?name=; the
        // content type holds the control character U+0001. The last row's metadata has no name, so
        // its content type is what is under test.
        const Bad bad[] = {
            {"no boundary", "multipart/related", good},
            {"another boundary", "multipart/related; boundary=other", good},
            {"no closing boundary", "multipart/related; boundary=" + boundary, good.chopped(2)},
            {"metadata that is not JSON", "multipart/related; boundary=" + boundary,
             multipartBody(boundary, "{not json", "x")},
            {"metadata naming another object", "multipart/related; boundary=" + boundary,
             multipartBody(boundary, R"({"name":"uploads/other.png"})", "x")},
            {"an unsafe content type", "multipart/related; boundary=" + boundary,
             multipartBody(boundary, R"({"contentType":"text/html\u0001"})", "x")},
        };
        for (const Bad &b : bad)
            QVERIFY2(server.post(address, b.body, b.contentType, headers).status == 400, b.what);
    }

    // Each row is a request path appended to the collection. media() encodes a whole name, while
    // path() takes text already encoded, so rows can send exact sequences such as %2E%2E, %00 or
    // %FF%FE.
    void pathTricks_data() {
        QTest::addColumn<QString>("request"); // path and query after the bucket's collection
        const auto media = [](const QString &name) { return QStringLiteral("?name=") + encoded(name); };
        const auto path = [](const QString &encodedName) {
            return u'/' + encodedName + QStringLiteral("?alt=media");
        };
        QTest::newRow("parent segment") << media("voice-cues/../../escape.m4a");
        QTest::newRow("leading parent") << media("../escape.m4a");
        QTest::newRow("absolute") << media("/tmp/escape.m4a");
        QTest::newRow("backslash") << media("voice-cues\\..\\..\\escape.m4a");
        QTest::newRow("NUL") << media(QStringLiteral("voice-cues/a") + QChar(0) + QStringLiteral(".m4a"));
        QTest::newRow("line break") << media("voice-cues/a\nb.m4a");
        QTest::newRow("empty segment") << media("voice-cues//a.m4a");
        QTest::newRow("dot segment") << media("voice-cues/./a.m4a");
        QTest::newRow("trailing slash") << media("voice-cues/");
        QTest::newRow("empty name") << media("");
        QTest::newRow("encoded parents in the path") << path("voice-cues%2F%2E%2E%2F%2E%2E%2Fescape.m4a");
        QTest::newRow("percent-encoded NUL in the path") << path("voice-cues%2Fa%00.m4a");
        QTest::newRow("invalid UTF-8") << path("voice-cues%2F%FF%FE.m4a");
        // 8 + 1100 = 1108 characters, refused for length alone.
        QTest::newRow("too long") << media(QStringLiteral("uploads/") + QString(1100, u'a'));
    }
    // Each row gets a fresh server whose data folder sits inside an otherwise empty temporary
    // parent. A write that escaped the data folder would therefore show in the parent's file list.
    void pathTricks() {
        QFETCH(QString, request);
        QTemporaryDir parent;
        const QString data = parent.path() + QStringLiteral("/data");
        QDir().mkpath(data);
        TestServer server({}, data);
        const Session session = server.signUpAnonymous();
        // Taken after sign-up, so only files created by the upload attempt would differ.
        const QStringList before = filesUnder(parent.path());

        const Reply reply = server.post(collection() + request, "payload", "audio/mp4",
                                        {{"Authorization", "Bearer " + session.idToken.toLatin1()}});
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.json().value("error").toObject().value("message").toString().startsWith(
            "Invalid object name"));
        QCOMPARE(filesUnder(parent.path()), before);
        // The parent must hold nothing but the data folder, which catches new folders as well as
        // files.
        QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"data"});
        // The server keeps serving.
        QCOMPARE(upload(server, session.idToken, "voice-cues/after.m4a", "ok").status, 200);
    }

    // Names with spaces, non-ASCII letters, ".." inside a segment, URL-reserved characters and
    // several levels must all be stored and served.
    void unusualNamesRoundTrip_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks and accents") << QStringLiteral("voice-cues/Ünïcode name (1).m4a");
        QTest::newRow("dots inside a segment") << QStringLiteral("uploads/a..b.png");
        QTest::newRow("reserved characters") << QStringLiteral("uploads/a?b#c&d=e%20f+g.png");
        QTest::newRow("deep") << QStringLiteral("uploads/x/y/z/w.png");
    }
    void unusualNamesRoundTrip() {
        QFETCH(QString, name);
        TestServer &server = *m_shared;
        // The object's content is its own name, so the download proves that the right object was
        // found.
        const Reply uploaded = upload(server, m_owner.idToken, name, name.toUtf8());
        QCOMPARE(uploaded.status, 200);
        QCOMPARE(uploaded.json().value("name").toString(), name);
        // Looks the object up directly and downloads from the address the emulation builds. The
        // encoding of characters such as '?', '#' and '%' must survive the trip back.
        const auto object = server.emulation().storage().find(kBucket, name);
        QVERIFY(object);
        const Reply downloaded = server.send("GET", server.emulation().storage().downloadUrl(*object));
        QCOMPARE(downloaded.status, 200);
        QCOMPARE(downloaded.body, name.toUtf8());
    }

    // Rows pair an address with the name and token the parser should extract, or an empty name for
    // rejection. The "{port}" placeholder is used by the other-scheme row.
    void downloadAddressCheck_data() {
        QTest::addColumn<QString>("address"); // "{origin}" stands for this server's origin
        QTest::addColumn<QString>("name");    // empty: not a download address of this server
        QTest::addColumn<QString>("token");
        const QString object = QStringLiteral("{origin}/v0/b/zelvora-local.appspot.com/o/voice-cues%2Fa.m4a");
        // voice-cues/a.m4a is never uploaded here, so parsing does not require the object to
        // exist.
        QTest::newRow("ours") << object + "?alt=media&token=t1"
                              << "voice-cues/a.m4a"
                              << "t1";
        QTest::newRow("without token") << object + "?alt=media"
                                       << "voice-cues/a.m4a"
                                       << "";
        // Unencoded slashes in the object part are also accepted and give the same name.
        QTest::newRow("plain slashes")
            << QStringLiteral("{origin}/v0/b/zelvora-local.appspot.com/o/voice-cues/a.m4a")
            << "voice-cues/a.m4a"
            << "";
        QTest::newRow("another host")
            << QStringLiteral("http://example.com/v0/b/b1/o/voice-cues%2Fa.m4a") << ""
            << "";
        QTest::newRow("another port")
            << QStringLiteral("http://127.0.0.1:1/v0/b/b1/o/voice-cues%2Fa.m4a") << ""
            << "";
        // Same host and port but https, so the scheme is part of the check.
        QTest::newRow("another scheme")
            << QString(object).replace("{origin}", "https://127.0.0.1:{port}") << ""
            << "";
        QTest::newRow("not storage") << QStringLiteral("{origin}/download") << ""
                                     << "";
        QTest::newRow("collection only") << QStringLiteral("{origin}/v0/b/zelvora-local.appspot.com/o") << ""
                                         << "";
        // An encoded ".." segment in the name is rejected rather than normalised.
        QTest::newRow("parent segment")
            << QStringLiteral("{origin}/v0/b/zelvora-local.appspot.com/o/voice-cues%2F..%2Fx") << ""
            << "";
        QTest::newRow("bad bucket") << QStringLiteral("{origin}/v0/b/..%2F/o/voice-cues%2Fa.m4a") << ""
                                    << "";
    }
    void downloadAddressCheck() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QString, token);
        TestServer &server = *m_shared;
        address.replace("{origin}", QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        address.replace("{port}", QString::number(server.port()));
        const auto ref = server.emulation().storage().parseDownloadUrl(QUrl(address));
        // A non-empty expected name means the parse must succeed, and an empty one means it must
        // fail. Name and token are compared only on success; an absent token parses as an empty
        // string.
        QCOMPARE(bool(ref), !name.isEmpty());
        if (ref) {
            QCOMPARE(ref->name, name);
            QCOMPARE(ref->token, token);
        }
    }
};

QTEST_GUILESS_MAIN(TestStorage)
#include "tst_server_storage.moc"
