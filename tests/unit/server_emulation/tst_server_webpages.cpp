// The browser pages: the e-mail sign-in pages with the Windows hand-back, the sign-in link
// forwarder, the download and invite pages, the installer, and the simulated Discord link.

#include "testserver.h"

#include "emulation/discordlinkflow.h"
#include "emulation/identityservice.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

using namespace zelvora::server::emulation;
using namespace std::chrono_literals;

namespace {

QUrlQuery form(std::initializer_list<std::pair<QString, QString>> fields) {
    QUrlQuery query;
    for (const auto &[key, value] : fields)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query;
}

// Matches only the exact `name="…" value="…"` attribute order, and the name is placed into the
// pattern as is. With no match it returns an empty string, which callers test for.
QString hiddenField(const QByteArray &page, const QString &name) {
    const QRegularExpression pattern(QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(name));
    return pattern.match(QString::fromUtf8(page)).captured(1);
}

QString pathAndQuery(const QUrl &url) {
    return url.path(QUrl::FullyEncoded) + (url.hasQuery() ? u'?' + url.query(QUrl::FullyEncoded) : QString());
}

} // namespace

// One server is started for the whole class in initTestCase, so sent mail, spent codes and files
// under the data directory carry over from test to test; each test uses its own address, state or
// user id, or removes its files first.
class TestWebPages : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestServer> m_server;

    // The address is appended to the query raw, so callers pass it already percent-encoded (e.g.
    // "attach%40example.com"). The newest message is last, and at least one must exist.
    QUrl lastOutboxLink(const QString &email) {
        const QJsonArray messages =
            m_server->get(QStringLiteral("/dev/outbox?email=") + email).json().value("messages").toArray();
        return QUrl(messages.last().toObject().value("link").toString());
    }

    // Opens the page behind the e-mailed link as a browser would: through the forwarder.
    Reply openEmailedLink(const QString &email) {
        // The e-mailed link points at the forwarder. A 303 means it accepted the code, and its
        // Location is followed once. Any other status is handed back so the caller sees the
        // refusal.
        const Reply forwarded = m_server->get(pathAndQuery(lastOutboxLink(email)));
        if (forwarded.status != 303)
            return forwarded;
        // Location may be absolute; pathAndQuery drops scheme and host so the same test server
        // serves it.
        return m_server->get(pathAndQuery(QUrl(QString::fromUtf8(forwarded.header("location")))));
    }

private slots:
    // The invite lookup the pages consult: 4821337 is found as a group whose name holds markup and
    // an ampersand, for the escaping checks; 777 is Throttled. Every other code keeps the
    // default-constructed outcome, which invitePage and invitePicture expect to render as 404.
    void initTestCase() {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
        // The app server's side of invites: one group, and one code past the address's limit.
        m_server->emulation().setInviteLookup([](qint64 code, const QString &) {
            InviteLookup lookup;
            if (code == 4821337) {
                lookup.outcome = InviteLookup::Outcome::Found;
                // The braces leave the second field empty; the 1 is what invitePage expects to see
                // rendered as "1 member".
                lookup.group = {QStringLiteral("<b>Crew</b> & co"), {}, 1};
            } else if (code == 777) {
                lookup.outcome = InviteLookup::Outcome::Throttled;
            }
            return lookup;
        });
    }

    // Follows the switch flow end to end: start page, send, open the e-mailed link, finish with a
    // wrong and then a right address, redeem the returned token, then replay the spent code.
    void windowsSwitchHandsBackACustomToken() {
        TestServer &server = *m_server;
        // The address the app opens; the e-mail travels in the fragment, so the page fills it in.
        const Reply start = server.get("/auth/windows-email-link?desktop=windows&flow=switch&mode=start");
        QCOMPARE(start.status, 200);
        QVERIFY(start.body.contains("data-fill-from-fragment=\"email\""));
        // The finish step hands back to the app's scheme, so the policy's form-action lists it
        // beside 'self'.
        QVERIFY(start.header("content-security-policy").contains("form-action 'self' zelvora:"));

        // Sent with spaces and capitals; the page echoes it trimmed and lower-cased, the form the
        // outbox is then queried by on the next lookup.
        const Reply sent = server.postForm("/auth/windows-email-link",
                                           form({{"mode", "send"}, {"email", " Switch+Me@Example.com "}}));
        QCOMPARE(sent.status, 200);
        QVERIFY(sent.body.contains("switch+me@example.com"));

        const Reply finishPage = openEmailedLink("switch%2Bme%40example.com");
        QCOMPARE(finishPage.status, 200);
        // The finish page carries the one-time code in a hidden field; an empty capture means the
        // page lacked it.
        const QString oobCode = hiddenField(finishPage.body, "oobCode");
        QVERIFY(!oobCode.isEmpty());

        // The wrong address gets a 400 without spending the code, as the successful finish with
        // the same code right after shows.
        const Reply wrongEmail =
            server.postForm("/auth/windows-email-link",
                            form({{"mode", "finish"}, {"oobCode", oobCode}, {"email", "x@example.com"}}));
        QCOMPARE(wrongEmail.status, 400);
        QVERIFY(wrongEmail.body.contains("different email address"));

        // This address differs from the sent one only in case, so the comparison ignores case;
        // success is a 303 to the app's email-link-complete host carrying flow, email and token.
        const Reply finished = server.postForm(
            "/auth/windows-email-link",
            form({{"mode", "finish"}, {"oobCode", oobCode}, {"email", "Switch+Me@example.com"}}));
        QCOMPARE(finished.status, 303);
        const QUrl handBack(QString::fromUtf8(finished.header("location")));
        QCOMPARE(handBack.scheme(), QStringLiteral("zelvora"));
        QCOMPARE(handBack.host(), QStringLiteral("email-link-complete"));
        const QUrlQuery query(handBack);
        QCOMPARE(query.queryItemValue("flow"), QStringLiteral("switch"));
        // Decoding fully must give back the lower-cased address with its '+' intact.
        QCOMPARE(query.queryItemValue("email", QUrl::FullyDecoded), QStringLiteral("switch+me@example.com"));
        // The hand-back address appears in the page body as well as in Location.
        QVERIFY(finished.body.contains("zelvora://email-link-complete"));

        // The token signs the app into the e-mail's account.
        const Reply signedIn =
            server.identity("signInWithCustomToken", {{"token", query.queryItemValue("token")}});
        QCOMPARE(signedIn.status, 200);
        // The idToken from the sign-in is what lookup identifies the user by.
        const Reply lookup = server.identity("lookup", {{"idToken", signedIn.json().value("idToken")}});
        QCOMPARE(lookup.json().value("users").toArray().first().toObject().value("email").toString(),
                 QStringLiteral("switch+me@example.com"));

        // The link is spent.
        const Reply again = server.postForm(
            "/auth/windows-email-link",
            form({{"mode", "finish"}, {"oobCode", oobCode}, {"email", "switch+me@example.com"}}));
        // Replaying the spent code is refused with 400 even with the right address.
        QCOMPARE(again.status, 400);
        QVERIFY(again.body.contains("already used"));
    }

    // The e-mail link page that is not the Windows one: the stored continueUrl names
    // /auth/email-link, and the page reached through the forwarder offers an app link with mode
    // signIn, the e-mailed oobCode and apiKey local.
    void emailLinkPageHandsTheLinkToTheApp() {
        TestServer &server = *m_server;
        QCOMPARE(
            server.postForm("/auth/email-link", form({{"mode", "send"}, {"email", "attach@example.com"}}))
                .status,
            200);
        const QUrl link = lastOutboxLink("attach%40example.com");
        const QUrl continueUrl(QUrlQuery(link).queryItemValue("continueUrl", QUrl::FullyDecoded));
        QCOMPARE(continueUrl.path(), QStringLiteral("/auth/email-link"));

        const Reply page = openEmailedLink("attach%40example.com");
        QCOMPARE(page.status, 200);
        const QRegularExpression appLink(QStringLiteral("href=\"(zelvora://email-link\\?[^\"]+)\""));
        // The href is HTML-escaped, so "&amp;" is turned back into "&" first; otherwise every item
        // after the first would be read under a name like "amp;oobCode" and not be found.
        const QString href = appLink.match(QString::fromUtf8(page.body)).captured(1).replace("&amp;", "&");
        const QUrlQuery handed{QUrl(href)};
        QCOMPARE(handed.queryItemValue("mode"), QStringLiteral("signIn"));
        QCOMPARE(handed.queryItemValue("oobCode"), QUrlQuery(link).queryItemValue("oobCode"));
        QCOMPARE(handed.queryItemValue("apiKey"), QStringLiteral("local"));
    }

    // Every row must be refused with 400 and no Location header, so the forwarder redirects
    // nowhere.
    void forwarderRefusals_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown code") << "/emulator/action?mode=signIn&oobCode=unknown";
        QTest::newRow("other mode") << "/emulator/action?mode=resetPassword&oobCode=x";
        // A continue URL in the request is never followed: only the one stored with the code.
        QTest::newRow("foreign continue URL")
            << "/emulator/action?mode=signIn&oobCode=x&continueUrl=https%3A%2F%2Fevil.example";
    }
    void forwarderRefusals() {
        QFETCH(QString, path);
        const Reply reply = m_server->get(path);
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.header("location").isEmpty());
    }

    // Each row pairs a query and a browser's User-Agent with the expected status, app link and
    // download button.
    void invitePage_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("agent");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("appLink");
        QTest::addColumn<QString>("download"); // the visitor's download button; empty: none
        const QByteArray linux =
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
        const QByteArray windows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0 Safari/537.36";
        // The phone's agent also contains "Linux", so the page must tell it from the desktop one;
        // the phone row expects no download button.
        const QByteArray android =
            "Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/120.0 Mobile Safari/537.36";
        QTest::newRow("code, Linux") << "code=4821337" << linux << 200 << "zelvora://invite?code=4821337"
                                     << "/download#linux";
        QTest::newRow("code, Windows") << "code=4821337" << windows << 200 << "zelvora://invite?code=4821337"
                                       << "/download#windows";
        QTest::newRow("code, phone") << "code=4821337" << android << 200 << "zelvora://invite?code=4821337"
                                     << "";
        // An unknown code still offers the download; a throttled address gets neither app link nor
        // button.
        QTest::newRow("unknown code") << "code=4821338" << linux << 404 << ""
                                      << "/download#linux";
        QTest::newRow("too many wrong codes") << "code=777" << linux << 429 << ""
                                              << "";
        QTest::newRow("no code") << "" << linux << 400 << ""
                                 << "/download#linux";
        QTest::newRow("not digits") << "code=12ab" << linux << 400 << ""
                                    << "/download#linux";
        // A code holding script markup is refused with 400 and, as the body check below shows,
        // never echoed raw.
        QTest::newRow("markup") << "code=%3Cscript%3Ealert(1)%3C%2Fscript%3E" << linux << 400 << ""
                                << "/download#linux";
    }
    void invitePage() {
        QFETCH(QString, query);
        QFETCH(QByteArray, agent);
        QFETCH(int, status);
        QFETCH(QString, appLink);
        QFETCH(QString, download);
        // The page picks the download button from the User-Agent header sent here.
        const Reply reply = m_server->get("/invite?" + query, {{"User-Agent", agent}});
        QCOMPARE(reply.status, status);
        // When appLink is empty this only checks that no empty href appears.
        QCOMPARE(reply.body.contains("href=\"" + appLink.toUtf8() + "\""), !appLink.isEmpty());
        QVERIFY(!reply.body.contains("<script>alert"));
        // Captures only the /download#platform tail of the first button-class link, so its href
        // may be absolute; with no match the capture is empty, which is what rows without a button
        // expect.
        const QRegularExpression button(
            QStringLiteral("<a class=\"button[^\"]*\" href=\"[^\"]*(/download#[a-z]+)\""));
        QCOMPARE(button.match(QString::fromUtf8(reply.body)).captured(1), download);
        // The group is named (escaped) on its own invite only.
        const bool found = status == 200;
        QCOMPARE(reply.body.contains("<h1>&lt;b&gt;Crew&lt;/b&gt; &amp; co</h1>"), found);
        QCOMPARE(reply.body.contains(
                     "property=\"og:title\" content=\"Join &lt;b&gt;Crew&lt;/b&gt; &amp; co on Zelvora\""),
                 found);
        // Besides the escaped heading and og:title, the name must appear nowhere at all on any
        // page but the found invite.
        QCOMPARE(reply.body.contains("Crew"), found);
        QCOMPARE(reply.body.contains(">1 member<"), found);
        if (status == 404)
            QVERIFY(reply.body.contains("This invite is no longer valid."));
    }

    // The preview is a fixed-size PNG for a group's invite (its stand-in when the group has no
    // picture) and nothing for any other code.
    void invitePicture_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("group") << "code=4821337" << 200;
        QTest::newRow("unknown") << "code=1" << 404;
        QTest::newRow("too many wrong codes") << "code=777" << 429;
        QTest::newRow("not a code") << "code=x" << 400;
    }
    void invitePicture() {
        QFETCH(QString, query);
        QFETCH(int, status);
        const Reply reply = m_server->get("/invite/picture?" + query);
        QCOMPARE(reply.status, status);
        // Refusals are checked by status only.
        if (status != 200)
            return;
        QCOMPARE(reply.header("content-type"), QByteArray("image/png"));
        QVERIFY(reply.body.startsWith("\x89PNG"));
        // The width and height of the PNG's header chunk.
        QCOMPARE(qFromBigEndian<quint32>(reply.body.constData() + 16), 600u);
        QCOMPARE(qFromBigEndian<quint32>(reply.body.constData() + 20), 600u);
    }

    // Markup entered as the address is refused with 400, and the echoed value comes back escaped.
    void enteredTextIsEscaped() {
        const Reply reply = m_server->postForm(
            "/auth/windows-email-link", form({{"mode", "send"}, {"email", "\"><script>alert(1)</script>"}}));
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.body.contains("<script>alert"));
        QVERIFY(reply.body.contains("&lt;script&gt;"));
    }

    void downloadPageAndInstaller() {
        TestServer &server = *m_server;
        const QString installer = server.dataDir() + "/downloads/windows/zelvora-windows-latest.exe";
        // Removes any installer left from an earlier run so the page first reports Windows as not
        // available and the file itself answers 404.
        QFile::remove(installer);
        Reply page = server.get("/download");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("id=\"windows\""));
        QVERIFY(page.body.contains("not available"));
        QCOMPARE(server.get("/downloads/windows/zelvora-windows-latest.exe").status, 404);

        // On a fresh data directory the downloads folder does not exist yet.
        QDir().mkpath(QFileInfo(installer).path());
        QFile file(installer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "MZ installer " is 13 bytes, so the file is 1,300,000 bytes; Content-Length and the body
        // must match that exactly.
        const QByteArray bytes = QByteArray("MZ installer ").repeated(100000);
        file.write(bytes);
        file.close();

        // Asked again, the page now links the installer by its absolute server URL.
        page = server.get("/download");
        QVERIFY(page.body.contains(
            "href=\"" + server.url("/downloads/windows/zelvora-windows-latest.exe").toEncoded() + "\""));
        const Reply download = server.get("/downloads/windows/zelvora-windows-latest.exe");
        QCOMPARE(download.status, 200);
        QCOMPARE(download.header("content-length").toLongLong(), bytes.size());
        QCOMPARE(download.body, bytes);
    }

    // The package is listed only once its signature is there too; both download as attachments.
    void linuxPackageAndSignature() {
        TestServer &server = *m_server;
        const QString package = server.dataDir() + "/downloads/linux/zelvora-linux-latest.deb";
        const QString signature = package + ".sig";
        QFile::remove(package);
        QFile::remove(signature);
        QCOMPARE(server.get("/downloads/linux/zelvora-linux-latest.deb").status, 404);
        QCOMPARE(server.get("/downloads/linux/zelvora-linux-latest.deb.sig").status, 404);

        // 22 bytes repeated 50,000 times: a 1,100,000-byte package.
        const QByteArray bytes = QByteArray("!<arch>\ndebian-binary ").repeated(50000);
        QDir().mkpath(QFileInfo(package).path());
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        Reply page = server.get("/download");
        QVERIFY(page.body.contains("id=\"linux\""));
        // With the package present but no signature yet, the Linux section is shown without a link
        // to the package.
        QVERIFY(!page.body.contains(server.url("/downloads/linux/zelvora-linux-latest.deb").toEncoded()));

        QFile sig(signature);
        QVERIFY(sig.open(QIODevice::WriteOnly));
        sig.write("-----BEGIN PGP SIGNATURE-----\n");
        sig.close();
        page = server.get("/download");
        QVERIFY(page.body.contains(
            "href=\"" + server.url("/downloads/linux/zelvora-linux-latest.deb").toEncoded() + "\""));
        QVERIFY(page.body.contains(
            "href=\"" + server.url("/downloads/linux/zelvora-linux-latest.deb.sig").toEncoded() + "\""));

        const Reply download = server.get("/downloads/linux/zelvora-linux-latest.deb");
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, bytes);
        QCOMPARE(download.header("content-type"), QByteArray("application/vnd.debian.binary-package"));
        // Both files are served as attachments, each with its own content type.
        QVERIFY(download.header("content-disposition").startsWith("attachment"));
        const Reply detached = server.get("/downloads/linux/zelvora-linux-latest.deb.sig");
        QCOMPARE(detached.status, 200);
        QCOMPARE(detached.body, QByteArray("-----BEGIN PGP SIGNATURE-----\n"));
        QCOMPARE(detached.header("content-type"), QByteArray("application/pgp-signature"));
    }

    void discordLink_data() {
        // Each row's fields are already URL-encoded; the test prepends the state.
        QTest::addColumn<QString>("fields");   // the form, state added by the test
        QTest::addColumn<QString>("verdict");  // the app server's answer; empty: success
        QTest::addColumn<QString>("result");   // the link the browser is sent to
        QTest::addColumn<QString>("username"); // what the app server learnt; empty: not asked
        // " Hopper.One " is trimmed and lower-cased to "hopper.one" before the app server sees it.
        QTest::newRow("typed") << "decision=authorize&username=%20Hopper.One%20"
                               << ""
                               << "zelvora://discord?status=success"
                               << "hopper.one";
        // With the typed name empty, the picked name is used.
        QTest::newRow("picked") << "pick=night_owl&username="
                                << ""
                                << "zelvora://discord?status=success"
                                << "night_owl";
        // Cancelling never reaches the app server, so the handler does not run and seen stays
        // empty.
        QTest::newRow("cancelled") << "decision=cancel&username=someone"
                                   << ""
                                   << "zelvora://discord?status=error&code=access_denied"
                                   << "";
        // The handler is asked with the name, and its failure code passes into the redirect
        // unchanged.
        QTest::newRow("refused by the app server") << "decision=authorize&username=taken.name"
                                                   << "already_linked"
                                                   << "zelvora://discord?status=error&code=already_linked"
                                                   << "taken.name";
    }
    void discordLink() {
        QFETCH(QString, fields);
        QFETCH(QString, verdict);
        QFETCH(QString, result);
        QFETCH(QString, username);
        DiscordLinkFlow &flow = m_server->emulation().discord();
        std::optional<DiscordLinkCompletion> seen;
        // The handler waits 20 ms before recording, so the check of seen right after the POST
        // holds only if the server awaits the handler before answering 303.
        flow.setCompletionHandler([&](DiscordLinkCompletion completion) -> QCoro::Task<DiscordLinkOutcome> {
            co_await QCoro::sleepFor(20ms); // the app server answers after its own awaits
            seen = completion;
            co_return verdict.isEmpty() ? DiscordLinkOutcome::success()
                                        : DiscordLinkOutcome::failure(verdict);
        });
        // User 7 is what the completion must carry, as checked below.
        const DiscordLinkStart start = flow.startLink(7);
        QCOMPARE(start.authorizationUrl.path(), QStringLiteral("/discord/authorize"));

        const Reply page = m_server->get(pathAndQuery(start.authorizationUrl));
        QCOMPARE(page.status, 200);
        // The authorization page embeds the state from startLink in a hidden field.
        QCOMPARE(hiddenField(page.body, "state"), start.state);

        const Reply submitted =
            m_server->post("/discord/authorize", ("state=" + start.state + u'&' + fields).toUtf8(),
                           "application/x-www-form-urlencoded");
        QCOMPARE(submitted.status, 303);
        QCOMPARE(QString::fromUtf8(submitted.header("location")), result);
        QCOMPARE(seen.has_value(), !username.isEmpty());
        if (seen) {
            QCOMPARE(seen->userId, 7);
            QCOMPARE(seen->discordUsername, username);
            // The Discord id is derived from the name alone and is 18 characters long.
            QCOMPARE(seen->discordUserId, DiscordLinkFlow::discordUserIdFor(username));
            QCOMPARE(seen->discordUserId.size(), 18);
        }
        // A state is good for one answer only.
        const Reply replay = m_server->get(pathAndQuery(start.authorizationUrl));
        // Every row, cancelled and refused ones included, spends the state, so even a GET of the
        // same page now redirects with invalid_state.
        QCOMPARE(QString::fromUtf8(replay.header("location")),
                 QStringLiteral("zelvora://discord?status=error&code=invalid_state"));
        // The handler captures seen and verdict by reference; clearing it keeps later rows and
        // tests from calling into locals that are gone.
        flow.setCompletionHandler({});
    }

    // location posts a state with authorize fields (a valid name by default) and returns only the
    // Location header.
    void discordStates() {
        DiscordLinkFlow &flow = m_server->emulation().discord();
        const auto location = [this](const QString &state,
                                     const QByteArray &extra = "decision=authorize&username=valid.name") {
            return QString::fromUtf8(m_server
                                         ->post("/discord/authorize", "state=" + state.toUtf8() + '&' + extra,
                                                "application/x-www-form-urlencoded")
                                         .header("location"));
        };
        QCOMPARE(location("made-up"), QStringLiteral("zelvora://discord?status=error&code=invalid_state"));

        // A name Discord would not allow keeps the state usable.
        const DiscordLinkStart start = flow.startLink(8);
        // A one-character name gets a 400 with no redirect and leaves the state usable, so the
        // same state then succeeds.
        const Reply invalid =
            m_server->post("/discord/authorize", "state=" + start.state.toUtf8() + "&username=a",
                           "application/x-www-form-urlencoded");
        QCOMPARE(invalid.status, 400);
        QCOMPARE(location(start.state), QStringLiteral("zelvora://discord?status=success"));

        const DiscordLinkStart late = flow.startLink(9);
        // Moving the clock a second past the lifetime makes the state report expired_state rather
        // than invalid_state.
        m_server->advanceClock(DiscordLinkFlow::stateLifetimeMs + 1000);
        QCOMPARE(location(late.state), QStringLiteral("zelvora://discord?status=error&code=expired_state"));
    }
};

QTEST_GUILESS_MAIN(TestWebPages)
#include "tst_server_webpages.moc"
