// Provider rules that need no server: byte labels, delay minutes, name order, the identity
// account operations over a scripted identity client, the deferred notice, the alert timing of
// a failed group operation, and an installer download without a Content-Length.

#include "core/qmluiservices.h"
#include "core/server_auth_key_provider.h"
#include "firebaseauthexception.h"
#include "preferencesstore.h"
#include "providers/accountprovider.h"
#include "providers/groupprovider.h"
#include "providers/userprovider.h"
#include "providers/versioncontrolprovider.h"
#include "providertestsupport.h"
#include "securekeystore.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using platform::FirebaseAuthException;
using platform::FirebaseUser;
using platform::FirebaseUserInfo;

// Registers the user type and its optional with the meta-type system so the data columns below can
// hold them through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(zelvora::platform::FirebaseUser)
Q_DECLARE_METATYPE(std::optional<zelvora::platform::FirebaseUser>)

namespace {

/// An identity client whose answers the test sets; records the calls made on it.
class ScriptedAuth : public platform::FirebaseAuth {
public:
    // Every sign-in method returns *user, so a test must set this before any sign-in is awaited.
    // Tests that need "nobody signed in" leave it empty, and only currentUser or
    // holdCurrentSession are reached then.
    std::optional<FirebaseUser> user;
    // Keys are the names passed to step(). The code "silent" throws an identity error with an
    // empty message, which drives the provider's fallback texts.
    QHash<QString, QString> failWith; ///< operation → error code ("" = another kind of failure)
    // The session is cleared before the throw, so a provider that checks currentUser after the
    // failure sees no user.
    bool failureEndsSession = false;  ///< a failing operation also drops the session, as a refused token does
    // Operation names in call order. Only the methods that go through step() are recorded, so
    // sign-in, idToken and session holding never appear here.
    QStringList calls;

    // Hands back the scripted user as it stands, so whatever the test assigned, or a step cleared,
    // is what the provider sees.
    std::optional<FirebaseUser> currentUser() const override { return user; }
    QCoro::Task<FirebaseUser> signInAnonymously() override { co_return *user; }
    QCoro::Task<FirebaseUser> signInWithEmailAndPassword(QString, QString) override { co_return *user; }
    QCoro::Task<> verifyPassword(QString, QString) override { co_return; }
    QCoro::Task<FirebaseUser> signInWithCustomToken(QString) override { co_return *user; }
    QCoro::Task<FirebaseUser> signInWithEmailLink(QString, QString) override { co_return *user; }
    bool isSignInWithEmailLink(const QString &) const override { return false; }
    QCoro::Task<> sendSignInLinkToEmail(QString, QUrl) override {
        step(QStringLiteral("sendSignInLinkToEmail"));
        co_return;
    }
    QCoro::Task<FirebaseUser> linkWithEmailLink(QString, QString) override { co_return *user; }
    // step() runs first and may throw before anything changes. On success, every provider entry
    // with the given id is removed, so unlinking "password" leaves a user with no password entry.
    QCoro::Task<FirebaseUser> unlink(QString providerId) override {
        step(QStringLiteral("unlink"));
        user->providerData.removeIf([&](const FirebaseUserInfo &i) { return i.providerId == providerId; });
        co_return *user;
    }
    // Fails only as scripted through step(). Otherwise it returns the current user unchanged,
    // including changes made by an earlier unlink.
    QCoro::Task<FirebaseUser> reload() override {
        step(QStringLiteral("reload"));
        co_return *user;
    }
    QCoro::Task<QString> idToken(bool) override { co_return QStringLiteral("token"); }
    // Both deleteUser and signOut clear the user after recording, so a logOut test can see that
    // the session ended.
    QCoro::Task<> deleteUser() override {
        step(QStringLiteral("deleteUser"));
        user.reset();
        co_return;
    }
    QCoro::Task<> signOut() override {
        step(QStringLiteral("signOut"));
        user.reset();
        co_return;
    }
    // Gives a held session with fixed token strings while a user exists, and nullopt otherwise.
    std::optional<platform::HeldFirebaseSession> holdCurrentSession() const override {
        if (!user)
            return std::nullopt;
        return platform::HeldFirebaseSession{
            *user, QStringLiteral("held-id"), QStringLiteral("held-refresh"), {}};
    }
    // Restores the user carried by the held session, after step() has had its chance to fail.
    QCoro::Task<> resumeSession(platform::HeldFirebaseSession held) override {
        step(QStringLiteral("resumeSession"));
        user = held.user;
        co_return;
    }
    QCoro::Task<> deleteHeldAccount(platform::HeldFirebaseSession) override {
        step(QStringLiteral("deleteHeldAccount"));
        co_return;
    }

private:
    // The name is recorded before any throw, so a failing operation still shows in calls. For
    // example, failWith{"reload": ""} throws std::runtime_error; failWith{"unlink": "silent"}
    // throws an identity error with an empty message; failWith{"unlink": "too-many-requests"}
    // throws one whose message is "msg:too-many-requests". That "msg:" prefix lets the tests see
    // that the provider passes the message through.
    void step(const QString &name) {
        calls << name;
        if (!failWith.contains(name))
            return;
        const QString code = failWith.value(name);
        if (failureEndsSession)
            user.reset();
        if (code.isEmpty())
            throw std::runtime_error("disk on fire");
        throw FirebaseAuthException(code, code == QLatin1String("silent") ? QString()
                                                                          : QStringLiteral("msg:") + code);
    }
};

// Builds a user with the fixed uid "uid-1". With withPassword it adds one "password" provider
// entry that carries passwordEmail, kept apart from the account's own email so the tests can tell
// the two sources apart. account(true) is anonymous with no email and no provider entries.
FirebaseUser account(bool anonymous, const QString &email = {}, const QString &passwordEmail = {},
                     bool withPassword = false) {
    FirebaseUser u;
    u.uid = QStringLiteral("uid-1");
    u.isAnonymous = anonymous;
    u.email = email;
    if (withPassword)
        u.providerData.append({QStringLiteral("password"), u.uid, passwordEmail, {}, {}});
    return u;
}

/// The process-wide pieces an AccountProvider is built over, and the tree's UserProvider.
struct UserFixture {
    ScriptedAuth auth;
    platform::MemoryPreferencesStore preferences;
    platform::MemorySecureKeyStore secure;
    // Members are built in declaration order, so each pointer handed over here points at a member
    // that already exists. Destruction runs in reverse, so the provider goes before the stores it
    // holds. Moving a member above one it depends on would pass an unconstructed object.
    ServerAuthKeyProvider keys{&secure, &preferences};
    // Points the client at loopback port 1, where the group test notes nothing listens, so these
    // tests never depend on server answers.
    Client client{QStringLiteral("http://127.0.0.1:1/"), &keys};
    PhoenixProvider phoenix;
    FakeUi ui;
    UserProvider users{&client, &phoenix, &ui};
    AccountProvider provider{&users, &auth, &preferences, &keys};
};

/// Answers the version check with false and serves the installer with no Content-Length,
/// ending the body by closing the connection.
class NoLengthServer : public QTcpServer {
public:
    // One newConnection signal may cover several sockets, so the loop drains every pending
    // connection. Each socket is answered from its own readyRead and deleted once the peer
    // disconnects.
    explicit NoLengthServer(QByteArray installer)
        : m_installer(std::move(installer)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                // Using s as the context object drops this connection when the socket is
                // destroyed.
                connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    // Bytes are collected per socket until the blank line ending the headers arrives, so a request
    // split across reads just waits for more.
    void answer(QTcpSocket *s) {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // A POST is the version check. The server waits for the whole body by Content-Length,
        // searching lower-cased headers, where 15 is the length of "content-length:". It then
        // answers with the 5-byte JSON body false and keeps the connection open. For
        // "Content-Length: 12" it waits until the buffer holds headEnd + 4 + 12 bytes.
        if (buffer.startsWith("POST")) {
            const QByteArray head = buffer.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0 : head.mid(at + 15).split('\r').first().trimmed().toLongLong();
            if (buffer.size() < headEnd + 4 + length)
                return;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\nfalse");
            buffer.clear();
            return;
        }
        // Any other request gets the installer with no length header. Connection: close plus
        // disconnectFromHost mark the end of the body, so the client can learn the size only by
        // reading to end of stream.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        s->write(m_installer);
        s->disconnectFromHost();
        buffer.clear();
    }

    QByteArray m_installer;
    // Partial request bytes per socket, cleared after each answer so a later request on the same
    // socket starts fresh.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

class ProvidersUnit : public QObject {
    Q_OBJECT
private slots:
    // The rows pin the unit boundaries. Below 1024 whole bytes are shown; under 10 of a unit there
    // is one decimal, and none from 10 up. 10239 / 1024 = 9.999, and the expected "10.0 KB" shows
    // the decimal choice follows the unrounded value. Negative input reads "0 B". 5 × 1024⁴ stays
    // in GB as 5120.
    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("bytes") << qint64(512) << "512 B";
        QTest::newRow("just below a KB") << qint64(1023) << "1023 B";
        QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
        QTest::newRow("rounds up to 10.0") << qint64(10239) << "10.0 KB";
        QTest::newRow("no decimals from 10") << qint64(10240) << "10 KB";
        QTest::newRow("15 MB") << qint64(15) * 1024 * 1024 << "15 MB";
        QTest::newRow("GB is the largest unit") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120 GB";
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(zelvora::formatBytes(bytes), text);
    }

    // 1536 of 3072 bytes reads "1.5 KB of 3.0 KB" with fraction 0.5. A total of zero, or no total,
    // switches to the "downloaded" wording with no fraction, which is what an indeterminate bar
    // needs.
    void progressLabelAndBar() {
        WindowsUpdateProgress p{QStringLiteral("t"), QStringLiteral("m"), 1536, 3072};
        QCOMPARE(p.progressLabel(), QStringLiteral("1.5 KB of 3.0 KB"));
        QCOMPARE(p.fraction(), std::optional<double>(0.5));
        p.totalBytes = 0; // a zero total counts as unknown
        QCOMPARE(p.progressLabel(), QStringLiteral("1.5 KB downloaded"));
        QCOMPARE(p.fraction(), std::nullopt);
        p.totalBytes.reset();
        // 3.2 × 1024 × 1024 = 3355443.2, which truncates to 3355443 bytes and still reads as 3.2
        // MB.
        p.receivedBytes = qint64(3.2 * 1024 * 1024);
        QCOMPARE(p.progressLabel(), QStringLiteral("3.2 MB downloaded"));
        // Also pins the printed form of the status enum, which includes the type name.
        QCOMPARE(toString(VersionCheckStatus::updateRequired),
                 QStringLiteral("VersionCheckStatus.updateRequired"));
    }

    // Minutes truncate toward zero, not down. -450,000,000 µs is -7.5 min and gives -7, where
    // flooring would give -8. -59.999 s gives 0, not -1. -6,900,000,000 µs is exactly -115 min.
    void delayMinutesTruncateTowardZero_data() {
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<qint64>("minutes");
        QTest::newRow("-7 min 30 s") << qint64(-450'000'000) << qint64(-7);
        QTest::newRow("+7 min 30 s") << qint64(450'000'000) << qint64(7);
        QTest::newRow("-59.999 s") << qint64(-59'999'999) << qint64(0);
        QTest::newRow("-115 min") << qint64(-6'900'000'000) << qint64(-115);
    }
    void delayMinutesTruncateTowardZero() {
        QFETCH(qint64, microseconds);
        QFETCH(qint64, minutes);
        QCOMPARE(GroupProvider::delayMinutes(Duration(microseconds)), minutes);
    }

    // Names compare lower-cased and the sort is stable. "Alpha" and "ALPHA" are equal, so they
    // stay in input order, and "alpha" sorts before "alpha2", which sorts before "beta".
    void groupsSortCaseInsensitively() {
        QList<Group> groups;
        for (const char *name : {"beta", "Alpha", "alpha2", "ALPHA"}) {
            Group g;
            g.name = QString::fromLatin1(name);
            groups.append(g);
        }
        GroupProvider::sortByName(groups);
        QStringList names;
        for (const Group &g : groups)
            names << g.name;
        // Equal names (lower-cased) keep their order.
        QCOMPARE(names, (QStringList{"Alpha", "ALPHA", "alpha2", "beta"}));
    }

    // A password entry whose email is blank falls back to the account's own email, trimmed. A
    // non-blank password-entry email wins over the account's own email and is trimmed too. An
    // anonymous user with neither yields nothing.
    void attachedEmail_data() {
        QTest::addColumn<FirebaseUser>("user");
        QTest::addColumn<QString>("email");
        QTest::newRow("blank password entry, padded account e-mail")
            << account(false, QStringLiteral("  me@example.com "), QStringLiteral("   "), true)
            << "me@example.com";
        QTest::newRow("password entry wins")
            << account(false, QStringLiteral("own@example.com"), QStringLiteral(" link@example.com"), true)
            << "link@example.com";
        QTest::newRow("anonymous without any") << account(true) << QString();
    }
    void attachedEmail() {
        QFETCH(FirebaseUser, user);
        QFETCH(QString, email);
        const auto found = AccountProvider::attachedEmailForUser(user);
        QCOMPARE(found.value_or(QString()), email);
        // Ties presence to a non-empty expected text, so "no email" must come back as nullopt,
        // never as an empty string.
        QCOMPARE(found.has_value(), !email.isEmpty());
        QCOMPARE(AccountProvider::attachedEmailForUser(std::nullopt), std::nullopt);
    }

    // Not found and disabled lose the account, so the provider signs out. When the client itself
    // ended the session (refused token with failureEndsSession), the result is empty but signOut
    // is never called. Offline and non-identity failures keep the account. Each row logs exactly
    // one line, carrying the error code, or the exception text for a non-identity failure.
    void refreshFirebaseUser_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("endsSession");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<bool>("signOutCalled");
        QTest::addColumn<QString>("line");
        QTest::newRow("account gone")
            << "user-not-found" << false << true << true << "(1) Firebase user reload failed: user-not-found";
        QTest::newRow("account disabled")
            << "user-disabled" << false << true << true << "(1) Firebase user reload failed: user-disabled";
        QTest::newRow("token refused, session ended by the client")
            << "invalid-refresh-token" << true << true << false
            << "(1) Firebase user reload failed: invalid-refresh-token";
        QTest::newRow("offline keeps the account")
            << "network-request-failed" << false << false << false
            << "(1) Firebase user reload failed: network-request-failed";
        QTest::newRow("another failure keeps it")
            << "" << false << false << false << "(1) Firebase user reload failed: disk on fire";
    }
    void refreshFirebaseUser() {
        QFETCH(QString, code);
        QFETCH(bool, endsSession);
        QFETCH(bool, signedOut);
        QFETCH(bool, signOutCalled);
        QFETCH(QString, line);
        LogCapture log;
        UserFixture f;
        f.auth.user = account(true);
        f.auth.failWith.insert(QStringLiteral("reload"), code);
        f.auth.failureEndsSession = endsSession;
        const auto result = value(f.provider.refreshFirebaseUser());
        QCOMPARE(result.has_value(), !signedOut);
        QCOMPARE(f.auth.calls.contains(QStringLiteral("signOut")), signOutCalled);
        QCOMPARE(log.lines, QStringList{line});

        // With the script cleared and no user, a refresh returns nullopt without touching the
        // client's failing paths.
        f.auth.failWith.clear();
        f.auth.user.reset();
        QCOMPARE(value(f.provider.refreshFirebaseUser()), std::nullopt); // nobody signed in
    }

    // Only an anonymous account with no password entry would be lost on sign-out, so it alone is
    // deleted before signOut. An anonymous account with a linked email, and a permanent one, are
    // just signed out.
    void logOutDeletesOnlyAnAccountThatWouldBeLost_data() {
        QTest::addColumn<FirebaseUser>("user");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("anonymous, no e-mail") << account(true) << QStringList{"deleteUser", "signOut"};
        QTest::newRow("anonymous with e-mail")
            << account(true, {}, QStringLiteral("me@example.com"), true) << QStringList{"signOut"};
        QTest::newRow("permanent account")
            << account(false, QStringLiteral("me@example.com")) << QStringList{"signOut"};
    }
    void logOutDeletesOnlyAnAccountThatWouldBeLost() {
        QFETCH(FirebaseUser, user);
        QFETCH(QStringList, calls);
        UserFixture f;
        f.auth.user = user;
        // Seeds every pending-link and deferred-notice key, an unrelated consumed-links key and a
        // stored server key, so the checks after logOut can tell what logout clears from what it
        // keeps.
        for (const char *key :
             {AccountProvider::kPendingEmailLinkKey, AccountProvider::kPendingEmailLinkFlowKey,
              AccountProvider::kDeferredNoticeTitleKey, AccountProvider::kDeferredNoticeMessageKey})
            f.preferences.setString(QString::fromLatin1(key), QStringLiteral("x"));
        f.preferences.setString(QStringLiteral("zelvora_consumed_email_links"), QStringLiteral("kept"));
        QCoro::waitFor(f.keys.saveAuthKey(QStringLiteral("server-key")));
        User u;
        u.uid = QStringLiteral("uid-1");
        f.users.setUser(u);

        // nullopt means success. After it, the local user and the server key are gone, the four
        // seeded keys are removed, and the consumed-links entry survives.
        QCOMPARE(value(f.provider.logOut()), std::nullopt);
        QCOMPARE(f.auth.calls, calls);
        QVERIFY(!f.users.user());
        QCOMPARE(value(f.keys.authHeaderValue()), std::nullopt);
        for (const char *key :
             {AccountProvider::kPendingEmailLinkKey, AccountProvider::kPendingEmailLinkFlowKey,
              AccountProvider::kDeferredNoticeTitleKey, AccountProvider::kDeferredNoticeMessageKey})
            QVERIFY2(!f.preferences.contains(QString::fromLatin1(key)), key);
        QVERIFY(f.preferences.contains(QStringLiteral("zelvora_consumed_email_links")));
    }

    // requires-recent-login gets its own sentence. Any other identity error passes its message
    // through. An identity error with an empty message and a non-identity exception each get a
    // distinct fallback text.
    void logOutFailuresBecomeTexts_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("recent login") << "deleteUser"
                                      << "requires-recent-login"
                                      << "Please sign in again before logging out.";
        QTest::newRow("identity error") << "signOut"
                                        << "network-request-failed"
                                        << "msg:network-request-failed";
        QTest::newRow("identity error without message") << "signOut"
                                                        << "silent"
                                                        << "Could not log out right now.";
        QTest::newRow("other failure") << "deleteUser"
                                       << ""
                                       << "Could not log out right now. Please try again.";
    }
    void logOutFailuresBecomeTexts() {
        QFETCH(QString, step);
        QFETCH(QString, code);
        QFETCH(QString, text);
        UserFixture f;
        f.auth.user = account(true);
        // The failure may be scripted on deleteUser, which comes before signOut for an anonymous
        // account, or on signOut itself.
        f.auth.failWith.insert(step, code);
        User u;
        f.users.setUser(u);
        QCOMPARE(value(f.provider.logOut()), std::optional<QString>(text));
        // The local user is still present after a failure, so logout is not half done on the app's
        // side.
        QVERIFY(f.users.user()); // not logged out locally
    }

    // "-" in the code column means no failure is scripted. The success row expects empty text.
    void disconnectAttachedEmail_data() {
        QTest::addColumn<std::optional<FirebaseUser>>("user");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        const FirebaseUser linked = account(false, {}, QStringLiteral("me@example.com"), true);
        QTest::newRow("success") << std::optional(linked) << "-" << QString();
        QTest::newRow("no session") << std::optional<FirebaseUser>() << "-"
                                    << "No Firebase session found. Restart Zelvora and try again.";
        // An account with its own email but no password entry counts as having nothing attached.
        QTest::newRow("nothing linked")
            << std::optional(account(false, QStringLiteral("me@example.com"))) << "-"
            << "No attached email is currently connected.";
        QTest::newRow("already gone") << std::optional(linked) << "no-such-provider"
                                      << "Email sign-in is already disconnected.";
        QTest::newRow("recent login") << std::optional(linked) << "requires-recent-login"
                                      << "Please sign in again before disconnecting this email.";
        QTest::newRow("not enabled") << std::optional(linked) << "operation-not-allowed"
                                     << "Email sign-in is not enabled in Firebase Auth.";
        QTest::newRow("other code") << std::optional(linked) << "too-many-requests"
                                    << "msg:too-many-requests";
        QTest::newRow("other code, no message") << std::optional(linked) << "silent"
                                                << "Could not disconnect email right now.";
        QTest::newRow("other failure") << std::optional(linked) << ""
                                       << "Could not disconnect email right now. Please try again.";
    }
    void disconnectAttachedEmail() {
        QFETCH(std::optional<FirebaseUser>, user);
        QFETCH(QString, code);
        QFETCH(QString, text);
        UserFixture f;
        f.auth.user = user;
        if (code != QLatin1String("-"))
            f.auth.failWith.insert(QStringLiteral("unlink"), code);
        const auto result = value(f.provider.disconnectAttachedEmail());
        QCOMPARE(result.value_or(QString()), text);
        if (text.isEmpty()) {
            // Success unlinks and then reloads. Because unlink removed the password entry, the
            // provider no longer reports an attached email.
            QCOMPARE(f.auth.calls, (QStringList{"unlink", "reload"}));
            QVERIFY(!f.provider.hasAttachedEmail());
        }
    }

    // An attach link is asked for only for a signed-in account without an e-mail; the pending
    // address and flow stay only while a sent link can come back.
    void sendAttachEmailLink_data() {
        // The "already attached" text quotes the address found through the password entry, and
        // invalid-email maps to its own sentence.
        QTest::addColumn<std::optional<FirebaseUser>>("user");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        const auto anonymous = std::optional(account(true));
        QTest::newRow("sent") << anonymous << "-" << QString();
        QTest::newRow("no session") << std::optional<FirebaseUser>() << "-"
                                    << "No Firebase session found. Restart Zelvora and try again.";
        QTest::newRow("already attached")
            << std::optional(account(false, {}, QStringLiteral("me@example.com"), true)) << "-"
            << "This account already has an attached email: me@example.com.";
        QTest::newRow("refused address") << anonymous << "invalid-email"
                                         << "That email address is invalid.";
        QTest::newRow("other failure") << anonymous << ""
                                       << "Could not send the email link right now. Please try again.";
    }
    void sendAttachEmailLink() {
        QFETCH(std::optional<FirebaseUser>, user);
        QFETCH(QString, code);
        QFETCH(QString, text);
        UserFixture f;
        f.auth.user = user;
        f.provider.setEmailLinkSettings({QUrl(QStringLiteral("https://web.example")), {}, nullptr});
        if (code != QLatin1String("-"))
            f.auth.failWith.insert(QStringLiteral("sendSignInLinkToEmail"), code);
        // The padded, mixed-case input must be stored trimmed and lower-cased. Both pending keys
        // are set only when sending succeeded; every refusal leaves them absent.
        QCOMPARE(
            value(f.provider.sendAttachEmailLink(QStringLiteral(" New@Example.com "))).value_or(QString()),
            text);
        const bool sent = text.isEmpty();
        QCOMPARE(f.preferences.getString(QStringLiteral("zelvora_pending_email_link")),
                 sent ? std::optional<QString>(QStringLiteral("new@example.com")) : std::nullopt);
        QCOMPARE(f.preferences.getString(QStringLiteral("zelvora_pending_email_link_flow")),
                 sent ? std::optional<QString>(QStringLiteral("attach")) : std::nullopt);
    }

    // A title alone is not a complete notice, so consuming yields nothing and keeps the stored
    // title. A whitespace-only message also counts as incomplete. Of two queued notices, the later
    // one wins, with its message kept untrimmed. A second consume then finds nothing, because the
    // first removed the notice. queueDeferredEmailNotice takes the message first and the title
    // second, while EmailLinkNotice lists the title first.
    void deferredNoticeIsConsumedOnceAndOnlyWhenComplete() {
        UserFixture f;
        const QString titleKey = QString::fromLatin1(AccountProvider::kDeferredNoticeTitleKey);
        f.preferences.setString(titleKey, QStringLiteral("Signed in"));
        QCOMPARE(f.provider.consumeDeferredEmailNotice(), std::nullopt);
        QVERIFY(f.preferences.contains(titleKey)); // kept for a later complete notice

        f.provider.queueDeferredEmailNotice(QStringLiteral("   "), QStringLiteral("Signed in"));
        QCOMPARE(f.provider.consumeDeferredEmailNotice(), std::nullopt);

        f.provider.queueDeferredEmailNotice(QStringLiteral("first"), QStringLiteral("One"));
        f.provider.queueDeferredEmailNotice(QStringLiteral(" Welcome back "), QStringLiteral("Signed in"));
        QCOMPARE(
            f.provider.consumeDeferredEmailNotice(),
            std::optional(EmailLinkNotice{QStringLiteral("Signed in"), QStringLiteral(" Welcome back ")}));
        QCOMPARE(f.provider.consumeDeferredEmailNotice(), std::nullopt);
    }

    // holdAlerts keeps the alert unanswered. Before the user answers, the operation flag is
    // already clear, the one overlay is closed, one haptic tick has fired, groups are still not
    // loaded and no rebirth is requested. statusCode = -1 marks a failure that never got an HTTP
    // status.
    void failedGroupOperationFreesTheAppBeforeTheAlertIsAnswered() {
        // Nothing listens on port 1: the call fails as a connection error.
        LogCapture log;
        FakeUi ui;
        ui.holdAlerts = true;
        PhoenixProvider phoenix;
        Client client(QStringLiteral("http://127.0.0.1:1/"), nullptr);
        GroupProvider provider(&client, &phoenix, ui.services());
        QObject screen;

        QVERIFY(!value(provider.createGroup(&screen, QStringLiteral("Night owls"))));
        QCOMPARE(ui.heldAlerts, 1);
        QCOMPARE(ui.alertTitles(), QStringList{"Connection error"});
        QVERIFY(ui.alerts[0].message.startsWith(QStringLiteral("ServerCallException: ")));
        QVERIFY(ui.alerts[0].message.endsWith(QStringLiteral(", statusCode = -1")));
        QVERIFY(!provider.operationInProgress());
        QVERIFY(ui.openOverlays.isEmpty());
        QCOMPARE(ui.overlaysShown, 1);
        QCOMPARE(ui.hapticTicks, 1);
        QVERIFY(!provider.groupsLoaded());
        QVERIFY(!phoenix.rebirthRequested()); // only after OK
        QCOMPARE(log.lines, QStringList{"creating group..."});

        ui.release();
        // Answering the alert triggers the rebirth request later, so the event loop is spun until
        // it appears. The log line then carries the alert's message.
        QTRY_VERIFY(phoenix.rebirthRequested());
        QCOMPARE(log.lines.last(),
                 QStringLiteral("Phoenix rebirth requested: group provider connection error "
                                "acknowledged: ") +
                     ui.alerts[0].message);
    }

    // The silent server keeps the request open, so the call is still waiting when the provider and
    // phoenix are deleted. Aborting the sockets afterwards lets the task end with a failure that
    // must raise no alert, leave the overlay as it was and log nothing more.
    void operationEndingAfterItsTreeIsGoneTouchesNothing() {
        // A server that accepts and stays silent until told to hang up.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> sockets;
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { sockets << silent.nextPendingConnection(); });
        LogCapture log;
        FakeUi ui;
        auto *phoenix = new PhoenixProvider;
        Client client(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()), nullptr);
        auto *provider = new GroupProvider(&client, phoenix, ui.services());
        QObject screen;
        auto task = provider->createGroup(&screen, QStringLiteral("Night owls"));
        QTRY_COMPARE(sockets.size(), 1);
        QCOMPARE(ui.openOverlays.size(), 1);

        // Deleting before the abort is the point. In the other order, the call would fail while
        // the tree still existed and would raise the usual alert.
        delete provider; // the tree is torn down while the call waits
        delete phoenix;
        for (QTcpSocket *s : std::as_const(sockets))
            s->abort();
        QVERIFY(!value(std::move(task)));
        QVERIFY(ui.alerts.isEmpty());        // no alert from a tree that is gone
        QCOMPARE(ui.openOverlays.size(), 1); // its overlay went with it, never touched again
        QCOMPARE(log.lines, QStringList{"creating group..."});
    }

    // An absent fraction is published as -1.0 to mark the bar indeterminate. Open, update and
    // close each emit progressDialogChanged once, for three signals in all.
    void qmlProgressDialogPublishesItsStateUntilClosed() {
        QmlUiServices ui;
        QSignalSpy changed(&ui, &QmlUiServices::progressDialogChanged);
        ui.openProgress({QStringLiteral("Downloading Update"), QStringLiteral("m"), std::nullopt,
                         QStringLiteral("0 B downloaded")});
        QVERIFY(ui.progressDialog().open);
        QCOMPARE(ui.progressDialog().fraction, -1.0); // indeterminate
        ui.updateProgress({QStringLiteral("Downloading Update"), QStringLiteral("m"), 0.25,
                           QStringLiteral("1 KB of 4 KB")});
        QCOMPARE(ui.progressDialog().fraction, 0.25);
        QCOMPARE(ui.progressDialog().label, QStringLiteral("1 KB of 4 KB"));
        QCoro::waitFor(ui.closeProgress());
        QVERIFY(!ui.progressDialog().open);
        QCOMPARE(changed.count(), 3);
    }

    void downloadWithoutLengthRunsAnIndeterminateBar() {
        QTemporaryDir temp;
        // The download is expected under this temporary directory, since the launched path must
        // start with it.
        qputenv("TMPDIR", temp.path().toUtf8());
        // 200 × 1024 bytes, so the final label reads exactly "200 KB downloaded".
        const QByteArray installer(200 * 1024, 'z');
        NoLengthServer server(installer);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());

        LogCapture log;
        FakeUi ui;
        Client client(origin, nullptr);
        QString launched;
        // Stores the path it is asked to launch instead of starting anything, so the test can read
        // the downloaded file.
        struct Recorder : InstallerLauncher {
            QString *file;
            void launch(const QString &f, const QString &) override { *file = f; }
        };
        auto launcher = std::make_shared<Recorder>();
        launcher->file = &launched;
        QList<int> exits;
        // The package info reports version 0.1.0. The exit callback records each requested exit
        // code instead of ending the test process.
        VersionControlProvider provider(
            &client, ui.services(), &ui, UpdateSettings{QUrl(origin), QStringLiteral("Zelvora"), {}},
            {[] {
                 return platform::PackageInfo{QStringLiteral("Zelvora"), QStringLiteral("0.1.0")};
             },
             launcher, [&exits](int code) { exits << code; }, UpdateKind::windowsInstaller});
        QObject screen;
        // The server answers the check with false, which the provider reports as updateRequired.
        // It then shows the "Update Required" alert, downloads the installer, launches it and
        // requests exit code 0.
        const auto status = outcome(provider.checkVersionAllowed(&screen));
        QCOMPARE(toString(status.value.value_or(VersionCheckStatus::failed)),
                 QStringLiteral("VersionCheckStatus.updateRequired"));

        QCOMPARE(ui.alertTitles(), QStringList{"Update Required"});
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(ui.progress.size() >= 3);
        // With no length header, no progress state may carry a fraction; each one must leave the
        // bar indeterminate.
        for (const ProgressDialogState &s : std::as_const(ui.progress))
            QCOMPARE(s.fraction, std::nullopt);
        const ProgressDialogState last = ui.progress.last();
        QCOMPARE(last.title, QStringLiteral("Opening Installer"));
        QCOMPARE(last.label, QStringLiteral("200 KB downloaded"));
        QVERIFY(!ui.progressOpen);

        // The launcher receives a native-separator path, so the expected prefix is converted the
        // same way.
        QVERIFY(
            launched.startsWith(QDir::toNativeSeparators(temp.path() + QStringLiteral("/zelvora_update_"))));
        QVERIFY(launched.endsWith(QStringLiteral("zelvora-windows-latest.exe")));
        QFile file(launched);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), installer);
        // No ".partial" file with the same stem remains beside the installer once it is launched.
        QVERIFY(!QFile::exists(launched.chopped(4) + QStringLiteral(".partial")));
        // Restores the environment so later tests use the default temporary directory.
        qunsetenv("TMPDIR");
    }
};

// Runs on QCoreApplication without a display; sockets, timers and coroutines still use its event
// loop.
QTEST_GUILESS_MAIN(ProvidersUnit)
#include "tst_providers_unit.moc"
