// AccountProvider's e-mail sign-in flows against a real zelvora-server: the switch through the web
// page and its hand-back (presented by the link coordinator, with the restart and the deferred
// notice), forged and mismatched hand-backs, completing a pending attach link once, and the
// review account's password sign-in.

#include "applinks.h"
#include "clock.h"
#include "core/deeplinkguards.h"
#include "preferencesstore.h"
#include "providertreefixture.h"
#include "restfirebaseauth.h"
#include "securekeystore.h"
#include "serverharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

const QString kReviewEmail = QStringLiteral("review@zelvora.test");
const QString kOtherDevice =
    QStringLiteral("This link was opened on a different device. Request a new link from this device.");
const QString kDifferentEmail = QStringLiteral(
    "This sign-in link was opened for a different email address. Request a new link from this device.");

using State = EmailLinkCompletionState;
using Action = EmailLinkAction;

EmailLinkCompletionOutcome outcomeOf(State state, Action action, const QString &message,
                                     bool restart = false) {
    return EmailLinkCompletionOutcome{state, message, action, restart};
}

QString query(const QUrl &url, const QString &key) {
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

QUrl withQueryItem(QUrl url, const QString &key, const QString &value) {
    QUrlQuery q(url);
    q.removeAllQueryItems(key);
    q.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    url.setQuery(q);
    return url;
}

QByteArray form(const QList<std::pair<QString, QString>> &fields) {
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += key.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

/// What outlives a UI tree on one device: the identity session, preferences and link guards.
struct Device {
    explicit Device(const ServerProcess &server)
        : auth(config(server), secure, clock, &network) {}
    static platform::FirebaseAuthConfig config(const ServerProcess &server) {
        platform::FirebaseAuthConfig config;
        config.apiKey = QStringLiteral("e2e-key");
        config.identityToolkitUrl = server.url(QStringLiteral("/identitytoolkit.googleapis.com"));
        config.secureTokenUrl = server.url(QStringLiteral("/securetoken.googleapis.com"));
        return config;
    }
    QString pending(const char *key) const {
        return preferences.getString(QString::fromLatin1(key)).value_or(QStringLiteral("(none)"));
    }
    QString uid() const { return auth.currentUser() ? auth.currentUser()->uid : QString(); }

    platform::SystemClock clock;
    QNetworkAccessManager network;
    platform::MemorySecureKeyStore secure;
    platform::RestFirebaseAuth auth;
    platform::MemoryPreferencesStore preferences;
    platform::MemoryAppLinks links;
    DeepLinkGuards guards{&preferences, &clock};
};

/// One UI tree on a device; its AccountProvider completes the coordinator's e-mail links.
struct Tree : ProviderTree {
    Tree(Member &member, Device &device, const ServerProcess &server)
        : ProviderTree({.client = member.client.get(),
                        .auth = &device.auth,
                        .preferences = &device.preferences,
                        .links = &device.links,
                        .guards = &device.guards,
                        .emailLinks = {server.origin(), kReviewEmail, nullptr}}) {}
};

} // namespace

namespace zelvora {
char *toString(const EmailLinkCompletionOutcome &o) {
    const char *states[] = {"notEmailLink", "success", "failure"};
    const QString text = QStringLiteral("%1 %2 \"%3\" restart=%4")
                             .arg(QLatin1String(states[int(o.state)]))
                             .arg(!o.action                                   ? QStringLiteral("-")
                                  : *o.action == EmailLinkAction::attachEmail ? QStringLiteral("attach")
                                                                              : QStringLiteral("switch"))
                             .arg(o.message.value_or(QStringLiteral("(none)")))
                             .arg(o.requiresRestart);
    return qstrdup(text.toUtf8().constData());
}
} // namespace zelvora

class EmailLinksEndToEnd : public QObject {
    Q_OBJECT

    ServerProcess m_server;
    std::unique_ptr<Member> m_member; // only lends its server client to the trees

    // The newest sign-in link the server e-mailed to the address.
    QUrl mailedLink(const QString &email) {
        const auto reply =
            m_server.get("/dev/outbox?email=" + QString::fromLatin1(QUrl::toPercentEncoding(email)));
        const QJsonArray messages = reply.json().value("messages").toArray();
        return messages.isEmpty() ? QUrl() : QUrl(messages.last().toObject().value("link").toString());
    }

    // Opens an e-mailed link in the "browser": the address its redirect leads to.
    QUrl followMailedLink(const QString &email) {
        const QUrl link = mailedLink(email);
        const HttpReply reply = m_server.get(link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded));
        return reply.status == 303 ? QUrl(QString::fromUtf8(reply.location)) : QUrl();
    }

    // The person in the browser: opens the switch page the app opened, asks for the link with the
    // address from the fragment, opens the e-mailed link and confirms `confirmedEmail` on the
    // finish page. Returns the page's hand-back link.
    QUrl switchInBrowser(const QUrl &start, const QString &confirmedEmail = {}) {
        const QString path = start.path();
        if (m_server.get(path + QLatin1Char('?') + start.query()).status != 200)
            return {};
        const QString email = QUrlQuery(start.fragment()).queryItemValue("email", QUrl::FullyDecoded);
        if (m_server
                .post(path, form({{"mode", "send"}, {"email", email}}), {},
                      "application/x-www-form-urlencoded")
                .status != 200)
            return {};
        const QUrl finishPage = followMailedLink(email);
        const QString oobCode = query(finishPage, "oobCode");
        const HttpReply done =
            m_server.post(finishPage.path(),
                          form({{"mode", "finish"},
                                {"oobCode", oobCode},
                                {"email", confirmedEmail.isEmpty() ? email : confirmedEmail}}),
                          {}, "application/x-www-form-urlencoded");
        return done.status == 303 ? QUrl(QString::fromUtf8(done.location)) : QUrl();
    }

    // A sign-in link from the web site's e-mail link page, as the page hands it to the app.
    QUrl emailLinkForApp(const QString &email) {
        const HttpReply sent = m_server.post("/auth/email-link", form({{"mode", "send"}, {"email", email}}),
                                             {}, "application/x-www-form-urlencoded");
        if (sent.status != 200)
            return {};
        const QUrl page = followMailedLink(email);
        QUrl app(QStringLiteral("zelvora://email-link"));
        app.setQuery(page.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return app;
    }

    void createPasswordUser(const QString &email, const QString &password) {
        const QJsonObject body{{"email", email}, {"password", password}};
        QCOMPARE(m_server.post("/dev/users", QJsonDocument(body).toJson()).status, 200);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        m_member = std::make_unique<Member>(signUp(m_server));
    }

    // The whole switch: the app opens the web page with the address in the fragment, the page
    // hands the account back, the coordinator queues the notice and restarts, and the next tree
    // shows it. A second arrival of the hand-back signs nothing in.
    void switchesThroughTheWebPageAndRestartsWithTheNotice() {
        Device device(m_server);
        const platform::FirebaseUser anonymous = value(device.auth.signInAnonymously());
        Tree tree(*m_member, device, m_server);

        QCOMPARE(value(tree.accounts.sendSwitchAccountEmailLink(QStringLiteral("  Carol@Example.COM "))),
                 std::nullopt);
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("carol@example.com"));
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkFlowKey), QStringLiteral("switch"));
        QCOMPARE(tree.ui.opened.size(), 1);
        const QUrl start = tree.ui.opened.first();
        QCOMPARE(start.toString(QUrl::FullyEncoded),
                 m_server.url("/auth/windows-email-link").toString() +
                     "?desktop=windows&flow=switch&mode=start#email=carol%40example.com");

        QUrl handBack = switchInBrowser(start);
        QCOMPARE(handBack.host(), QStringLiteral("email-link-complete"));
        QCOMPARE(query(handBack, "email"), QStringLiteral("carol@example.com"));
        handBack = withQueryItem(handBack, "email", QStringLiteral(" CAROL@example.com ")); // case and blanks

        QVERIFY(tree.handle(handBack));
        QVERIFY(tree.ui.alerts.isEmpty()); // shown after the restart
        QVERIFY(tree.phoenix.rebirthRequested());
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("(none)"));
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkFlowKey), QStringLiteral("(none)"));
        QVERIFY(device.auth.currentUser());
        QVERIFY(!device.auth.currentUser()->isAnonymous);
        QCOMPARE(device.auth.currentUser()->email, QStringLiteral("carol@example.com"));
        QVERIFY(device.uid() != anonymous.uid);
        const QString carol = device.uid();

        Tree next(*m_member, device, m_server);
        QVERIFY(finish(next.coordinator.initialize(&next.screen)).isEmpty());
        QCOMPARE(next.ui.alertTitles(), QStringList{"Signed In"});
        QCOMPARE(next.ui.alerts.first().message,
                 QStringLiteral("Signed in as carol@example.com. Your anonymous account was deleted."));

        QCOMPARE(next.complete(handBack), outcomeOf(State::failure, Action::switchAccount, kOtherDevice));
        QCOMPARE(device.uid(), carol);

        // Switching on from an account with an e-mail deletes nothing; without a browser nothing
        // stays pending.
        QCOMPARE(value(next.accounts.sendSwitchAccountEmailLink(QStringLiteral("carol@example.com"))),
                 QStringLiteral("You are already signed in with that email."));
        next.accounts.setEmailLinkSettings(EmailLinkSettings{m_server.origin(), kReviewEmail, nullptr});
        QCOMPARE(value(next.accounts.sendSwitchAccountEmailLink(QStringLiteral("dora@example.com"))),
                 QStringLiteral("Could not open the browser to start Windows email sign-in."));
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("(none)"));
        next.accounts.setEmailLinkSettings(EmailLinkSettings{m_server.origin(), kReviewEmail, &next.ui});
        QCOMPARE(value(next.accounts.sendSwitchAccountEmailLink(QStringLiteral("dora@example.com"))),
                 std::nullopt);
        QCOMPARE(next.complete(switchInBrowser(next.ui.opened.last())),
                 outcomeOf(State::success, Action::switchAccount, "Signed in as dora@example.com.", true));
        QCOMPARE(device.auth.currentUser()->email, QStringLiteral("dora@example.com"));
    }

    // Hand-backs that must not sign in: each leaves the account as it was, and says why.
    void refusesHandBacksThatDoNotMatchThisDevice() {
        Device device(m_server);
        const QString before = value(device.auth.signInAnonymously()).uid;
        Tree tree(*m_member, device, m_server);
        QCOMPARE(value(tree.accounts.sendSwitchAccountEmailLink(QStringLiteral("erin@example.com"))),
                 std::nullopt);

        // The person confirms another address on the finish page: the page refuses it outright.
        QCOMPARE(switchInBrowser(tree.ui.opened.last(), QStringLiteral("frank@example.com")), QUrl());

        // A genuine hand-back, but for another address than the one this device asked for.
        Device other(m_server);
        Tree otherTree(*m_member, other, m_server);
        QCOMPARE(value(otherTree.accounts.sendSwitchAccountEmailLink(QStringLiteral("gus@example.com"))),
                 std::nullopt);
        const QUrl gusHandBack = switchInBrowser(otherTree.ui.opened.last());
        QVERIFY(!query(gusHandBack, "token").isEmpty());

        const struct {
            const char *name;
            QUrl link;
            QString message;
        } cases[] = {
            {"flow attach", withQueryItem(gusHandBack, "flow", "attach"),
             "This Windows email-link action is not supported."},
            {"blank token", withQueryItem(gusHandBack, "token", "  "),
             "This sign-in link is missing its completion token. Request a new link and try again."},
            {"other address", gusHandBack, kDifferentEmail},
            {"missing address", withQueryItem(gusHandBack, "email", ""), kDifferentEmail},
        };
        for (const auto &c : cases) {
            QCOMPARE(tree.complete(c.link), outcomeOf(State::failure, Action::switchAccount, c.message));
            QVERIFY2(device.uid() == before, c.name);
            QVERIFY2(device.pending(AccountProvider::kPendingEmailLinkKey) ==
                         QLatin1String("erin@example.com"),
                     c.name);
        }

        // Gus's token under this device's address: the account behind the token is not the
        // requested one, so the device goes back to the account it had.
        QCOMPARE(tree.complete(withQueryItem(gusHandBack, "email", "erin@example.com")),
                 outcomeOf(State::failure, Action::switchAccount, kDifferentEmail));
        QCOMPARE(device.uid(), before);
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("erin@example.com"));

        // A token the identity service does not accept.
        QCOMPARE(tree.complete(withQueryItem(withQueryItem(gusHandBack, "email", "erin@example.com"), "token",
                                             "not-a-token")),
                 outcomeOf(State::failure, Action::switchAccount,
                           "This sign-in link is invalid or expired. Request a new one and try again."));
        // Still signed in as before, and that account still exists at the service.
        QCOMPARE(device.uid(), before);
        QCOMPARE(value(device.auth.reload()).uid, before);

        // The same hand-back on a device with nothing pending.
        other.preferences.remove(QString::fromLatin1(AccountProvider::kPendingEmailLinkKey));
        QCOMPARE(otherTree.complete(gusHandBack),
                 outcomeOf(State::failure, Action::switchAccount, kOtherDevice));
        QCOMPARE(other.pending(AccountProvider::kPendingEmailLinkFlowKey), QStringLiteral("(none)"));
        QVERIFY(!other.auth.currentUser());
    }

    // A pending address without a flow completes as an attach on the same account; the link is
    // then consumed, so its second arrival is no e-mail link at all. The consumed list keeps the
    // newest 20 keys.
    void completesAPendingAttachLinkOnce() {
        Device device(m_server);
        const QString uid = value(device.auth.signInAnonymously()).uid;
        Tree tree(*m_member, device, m_server);
        const QString consumedKey = QString::fromLatin1(AccountProvider::kConsumedEmailLinksKey);
        QStringList old;
        for (int i = 0; i < AccountProvider::kMaxConsumedEmailLinks; ++i)
            old << QStringLiteral("oobCode:old-%1").arg(i);
        device.preferences.setStringList(consumedKey, old);
        device.preferences.setString(QString::fromLatin1(AccountProvider::kPendingEmailLinkKey),
                                     " Hana@Example.com ");

        const QUrl link = emailLinkForApp(QStringLiteral("hana@example.com"));
        QVERIFY(!query(link, "oobCode").isEmpty());
        QCOMPARE(tree.complete(link), outcomeOf(State::success, Action::attachEmail,
                                                "Email attached successfully: hana@example.com"));
        QCOMPARE(device.uid(), uid);
        QCOMPARE(AccountProvider::attachedEmailForUser(device.auth.currentUser()),
                 QStringLiteral("hana@example.com"));
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("(none)"));
        const QStringList consumed = device.preferences.getStringList(consumedKey).value_or(QStringList());
        QCOMPARE(consumed.size(), AccountProvider::kMaxConsumedEmailLinks);
        QCOMPARE(consumed.first(), QStringLiteral("oobCode:old-1"));
        QCOMPARE(consumed.last(), "oobCode:" + query(link, "oobCode"));

        // Again, even with an address pending: ignored, and the coordinator shows nothing for it.
        device.preferences.setString(QString::fromLatin1(AccountProvider::kPendingEmailLinkKey),
                                     "hana@example.com");
        QCOMPARE(tree.complete(link), EmailLinkCompletionOutcome{});
        QVERIFY(!tree.handle(link));
        QVERIFY(tree.ui.alerts.isEmpty());
        // The same link wrapped by a redirect service is the same link.
        QUrl web = m_server.url("/auth/email-link");
        web.setQuery(link.query(QUrl::FullyEncoded), QUrl::StrictMode);
        QCOMPARE(tree.complete(withQueryItem(QUrl("https://links.example.net/r"), "link", web.toString())),
                 EmailLinkCompletionOutcome{});

        // A fresh link for an account that already has its e-mail changes nothing.
        QCOMPARE(tree.complete(emailLinkForApp(QStringLiteral("hana@example.com"))),
                 outcomeOf(State::success, Action::attachEmail,
                           "This account is already attached to hana@example.com."));
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("hana@example.com"));

        // Opened where nothing is pending: refused, and consumed all the same.
        Device elsewhere(m_server);
        value(elsewhere.auth.signInAnonymously());
        Tree elsewhereTree(*m_member, elsewhere, m_server);
        const QUrl ivo = emailLinkForApp(QStringLiteral("ivo@example.com"));
        QCOMPARE(elsewhereTree.complete(ivo), outcomeOf(State::failure, Action::attachEmail, kOtherDevice));
        QCOMPARE(elsewhereTree.complete(ivo), EmailLinkCompletionOutcome{});
        QCOMPARE(elsewhereTree.complete(QUrl("zelvora://invite?code=12")), EmailLinkCompletionOutcome{});
    }

    // A sign-in link with the switch flow pending signs in to that address's account.
    void completesASwitchThroughASignInLink() {
        Device device(m_server);
        value(device.auth.signInAnonymously());
        Tree tree(*m_member, device, m_server);
        device.preferences.setString(QString::fromLatin1(AccountProvider::kPendingEmailLinkKey),
                                     "jo@example.com");
        device.preferences.setString(QString::fromLatin1(AccountProvider::kPendingEmailLinkFlowKey),
                                     "switch");

        QCOMPARE(tree.complete(emailLinkForApp(QStringLiteral("jo@example.com"))),
                 outcomeOf(State::success, Action::switchAccount,
                           "Signed in as jo@example.com. Your anonymous account was deleted.", true));
        QCOMPARE(device.auth.currentUser()->email, QStringLiteral("jo@example.com"));
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkFlowKey), QStringLiteral("(none)"));
    }

    void reviewAccountSignsInWithItsPassword() {
        createPasswordUser(kReviewEmail, QStringLiteral("review-pass-1"));
        Device device(m_server);
        const QString anonymous = value(device.auth.signInAnonymously()).uid;
        Tree tree(*m_member, device, m_server);
        device.preferences.setString(QString::fromLatin1(AccountProvider::kPendingEmailLinkKey),
                                     "kim@example.com");

        QVERIFY(tree.accounts.isAppReviewEmailAddress(QStringLiteral(" Review@Zelvora.test ")));
        QVERIFY(!tree.accounts.isAppReviewEmailAddress(QStringLiteral("someone@example.com")));
        QCOMPARE(value(tree.accounts.signInWithReviewEmailPassword("someone@example.com", "review-pass-1")),
                 QStringLiteral("That account must sign in with an email link."));
        QCOMPARE(value(tree.accounts.signInWithReviewEmailPassword(kReviewEmail, "   ")),
                 QStringLiteral("Enter the review password."));
        QCOMPARE(device.uid(), anonymous);

        // A wrong password costs nothing: the anonymous account is only given up for a
        // password that signs in.
        QCOMPARE(value(tree.accounts.signInWithReviewEmailPassword(kReviewEmail, "wrong-pass")),
                 QStringLiteral("The review email or password is incorrect."));
        QCOMPARE(device.uid(), anonymous);
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("kim@example.com"));
        QCOMPARE(
            value(tree.accounts.signInWithReviewEmailPassword(" REVIEW@zelvora.test ", " review-pass-1 ")),
            std::nullopt);
        QCOMPARE(device.auth.currentUser()->email, kReviewEmail);
        QCOMPARE(device.pending(AccountProvider::kPendingEmailLinkKey), QStringLiteral("(none)"));
        QCOMPARE(value(tree.accounts.signInWithReviewEmailPassword(kReviewEmail, "review-pass-1")),
                 QStringLiteral("You are already signed in with that email."));
    }
};

QTEST_GUILESS_MAIN(EmailLinksEndToEnd)
#include "tst_email_links_e2e.moc"
