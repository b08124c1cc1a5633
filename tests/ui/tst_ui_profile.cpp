// The profile menu in the real window against a real zelvora-server: the floating button opens
// the menu; a new name goes through the prompt and comes back as the prompt's initial text; a
// blank name changes nothing; Discord is linked through the server's link page from the address
// the menu opened and disconnected again through the menu (which restarts the app); log out
// leaves the anonymous account for a new one on an empty groups screen; a group page that needs
// Discord first sends the person back to the groups screen with the menu open; a new picture is
// picked in the file dialog, which cancels with nothing changed.

#include "applinks.h"
#include "core/theme.h"
#include "media/filedialogrequests.h"
#include "preferencesstore.h"
#include "securekeystore.h"
#include "serverharness.h"
#include "uiharness.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// Remembers every address the app asked the browser to open.
class RecordingOpener : public ExternalOpener {
public:
    explicit RecordingOpener(QStringList *opened)
        : m_opened(opened) {}
    bool openUrl(const QUrl &url) override {
        m_opened->append(url.toString());
        return true;
    }

private:
    QStringList *m_opened;
};

/// Presses the floating button and waits for the menu's entries.
bool openMenu(UiApp &app) {
    return app.click(QStringLiteral("profileMenuButton")) &&
           app.waitForItem(QStringLiteral("profileMenuItem_logOut"));
}

bool choose(UiApp &app, const char *key) {
    return openMenu(app) && app.click(QStringLiteral("profileMenuItem_") + QLatin1String(key)) &&
           app.waitUntilGone(QStringLiteral("profileMenu"));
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

/// Opens the newest link the server's outbox holds for `email`, as the person's browser does;
/// returns the page the identity service sends the browser on to, or nothing.
QUrl openNewestLinkInOutbox(ServerProcess &server, const QString &email) {
    const HttpReply outbox =
        server.get("/dev/outbox?email=" + QString::fromLatin1(QUrl::toPercentEncoding(email)));
    const QJsonArray messages = outbox.json().value("messages").toArray();
    if (messages.isEmpty())
        return {};
    const QUrl link(messages.last().toObject().value("link").toString());
    const HttpReply opened = server.get(link.path() + u'?' + link.query(QUrl::FullyEncoded));
    return opened.status == 303 ? QUrl(QString::fromUtf8(opened.location)) : QUrl();
}

/// The person in the browser: opens the sign-in page the app opened, asks for the link, opens
/// the link the server's outbox holds and finishes. Returns the page's hand-back app link.
QUrl switchInBrowser(ServerProcess &server, const QUrl &start) {
    if (server.get(start.path() + u'?' + start.query()).status != 200)
        return {};
    const QString email = QUrlQuery(start.fragment()).queryItemValue("email", QUrl::FullyDecoded);
    if (server
            .post(start.path(), form({{"mode", "send"}, {"email", email}}), {},
                  "application/x-www-form-urlencoded")
            .status != 200)
        return {};
    const QUrl finishPage = openNewestLinkInOutbox(server, email);
    if (finishPage.isEmpty())
        return {};
    const QString oobCode = QUrlQuery(finishPage).queryItemValue("oobCode", QUrl::FullyDecoded);
    const HttpReply done =
        server.post(finishPage.path(), form({{"mode", "finish"}, {"oobCode", oobCode}, {"email", email}}), {},
                    "application/x-www-form-urlencoded");
    return done.status == 303 ? QUrl(QString::fromUtf8(done.location)) : QUrl();
}

/// The person opens the newest sign-in link the server's outbox holds for `email` in the browser
/// and follows it to the web page that hands it to the app. Returns that app link.
QUrl openSignInLinkInBrowser(ServerProcess &server, const QString &email) {
    const QUrl page = openNewestLinkInOutbox(server, email);
    if (page.isEmpty())
        return {};
    const HttpReply shown = server.get(page.path() + u'?' + page.query(QUrl::FullyEncoded));
    static const QRegularExpression appLink(QStringLiteral("href=\"(zelvora://email-link\\?[^\"]*)\""));
    const QRegularExpressionMatch found = appLink.match(QString::fromUtf8(shown.body));
    if (shown.status != 200 || !found.hasMatch())
        return {};
    return QUrl(found.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
}

/// Waits for the tree that a restart builds and its groups screen.
bool restarted(UiApp &app, int generationBefore) {
    QDeadlineTimer deadline(30000);
    while (app.tree()->generation() == generationBefore && !deadline.hasExpired())
        QTest::qWait(20);
    return app.tree()->generation() > generationBefore && app.waitForGroupsScreen();
}

} // namespace

class TestUiProfile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Theme::loadFonts();
        QVERIFY(m_server.start());
    }

    // The button shows on the ready groups screen at the bottom right and opens the entries of
    // an anonymous account; a new name is kept, a blank one changes nothing.
    void changeNameThroughTheMenu() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QQuickItem *button = app.waitForItem(QStringLiteral("profileMenuButton"));
        QVERIFY(button);
        const QPointF corner = button->mapToScene(QPointF(button->width(), button->height()));
        QCOMPARE(corner, QPointF(app.window()->width() - 16, app.window()->height() - 16));

        QVERIFY(openMenu(app));
        QCOMPARE(textOf(app.item(QStringLiteral("profileMenuTitle_switchAccount"))),
                 QStringLiteral("Sign In with Another Email"));
        QCOMPARE(textOf(app.item(QStringLiteral("profileMenuTitle_linkDiscord"))),
                 QStringLiteral("Connect Discord"));
        QVERIFY(app.item(QStringLiteral("profileMenuItem_attachEmail")));
        QVERIFY(!app.item(QStringLiteral("profileMenuItem_disconnectEmail")));
        QVERIFY(app.click(QStringLiteral("profileMenuItem_changeName")));
        QVERIFY(app.waitForDialog(QStringLiteral("Name")));
        QVERIFY(!app.item(QStringLiteral("profileMenuButton"))); // hidden under the dialog
        QCOMPARE(textOf(app.item(QStringLiteral("alertButton1"))), QStringLiteral("Confirm"));
        QTRY_VERIFY(app.item(QStringLiteral("alertField0"))->hasActiveFocus());
        app.press(Qt::Key_A, Qt::ControlModifier);
        app.type(QStringLiteral("  Night Ann  "));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Success")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))),
                 QStringLiteral("Full name changed successfully"));
        QVERIFY(acknowledge(app, QStringLiteral("Success")));
        QCOMPARE(app.tree()->userProvider()->fullName(), QStringLiteral("Night Ann"));

        // The prompt opens with the new name; blanks change nothing and show nothing.
        QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
        QVERIFY(choose(app, "changeName"));
        QVERIFY(app.waitForDialog(QStringLiteral("Name")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertField0"))), QStringLiteral("Night Ann"));
        QTRY_VERIFY(app.item(QStringLiteral("alertField0"))->hasActiveFocus());
        app.press(Qt::Key_A, Qt::ControlModifier);
        app.type(QStringLiteral("   "));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));
        QTest::qWait(300);
        QVERIFY(!app.item(QStringLiteral("alertTitle")));
        QCOMPARE(app.tree()->userProvider()->fullName(), QStringLiteral("Night Ann"));
    }

    // "Connect Discord" opens the server's link page; once the link comes back the menu offers
    // to disconnect that name, and disconnecting restarts with Discord gone.
    void linkAndDisconnectDiscord() {
        QStringList opened;
        UiStores stores;
        stores.opener = std::make_unique<RecordingOpener>(&opened);
        UiApp app(m_server.origin(), std::move(stores));
        QVERIFY(app.waitForGroupsScreen());

        QVERIFY(choose(app, "linkDiscord"));
        QTRY_COMPARE(opened.size(), 1);
        const QUrl page(opened.first());
        const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        QVERIFY(!state.isEmpty());
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        form.addQueryItem(QStringLiteral("username"), QStringLiteral("ann"));
        const HttpReply reply = m_server.post(page.path(), form.query(QUrl::FullyEncoded).toUtf8(), {},
                                              "application/x-www-form-urlencoded");
        app.links()->deliver(QUrl(QString::fromUtf8(reply.location)));
        QVERIFY(acknowledge(app, QStringLiteral("Discord Linked")));

        QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
        QVERIFY(openMenu(app));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("profileMenuTitle_disconnectDiscord"))),
                     QStringLiteral("Disconnect ann"));
        QVERIFY(!app.item(QStringLiteral("profileMenuItem_linkDiscord")));
        QVERIFY(app.click(QStringLiteral("profileMenuItem_disconnectDiscord")));
        QVERIFY(app.waitForDialog(QStringLiteral("Disconnect Discord Account")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertButton1"))), QStringLiteral("Yes"));
        const int generation = app.tree()->generation();
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Discord Disconnected")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))),
                 QStringLiteral("Your Discord account has been disconnected."));
        QVERIFY(app.click(QStringLiteral("alertButton0")));
        QVERIFY(restarted(app, generation));

        QVERIFY(openMenu(app));
        QCOMPARE(textOf(app.item(QStringLiteral("profileMenuTitle_linkDiscord"))),
                 QStringLiteral("Connect Discord"));
    }

    // An anonymous account is warned before it is given up; Yes leaves it for a fresh anonymous
    // account on an empty groups screen.
    void logOutOfAnAnonymousAccount() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(app.click(QStringLiteral("createGroupCell")));
        QVERIFY(app.waitForDialog(QStringLiteral("Create Group")));
        app.type(QStringLiteral("Left Behind"));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(acknowledge(app, QStringLiteral("Success")));
        QVERIFY(app.waitForItem(QStringLiteral("groupCell0")));
        const QString uid = app.services()->firebaseAuth()->currentUser()->uid;

        QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
        QVERIFY(choose(app, "logOut"));
        QVERIFY(app.waitForDialog(QStringLiteral("Log Out")));
        QVERIFY(textOf(app.item(QStringLiteral("alertMessage")))
                    .startsWith(QStringLiteral("You are only signed in anonymously.")));
        const int generation = app.tree()->generation();
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(restarted(app, generation));
        QVERIFY(app.services()->firebaseAuth()->currentUser());
        QVERIFY(app.services()->firebaseAuth()->currentUser()->isAnonymous);
        QVERIFY(app.services()->firebaseAuth()->currentUser()->uid != uid);
        QVERIFY(!app.item(QStringLiteral("groupCell0")));
        QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
    }

    // "Change Profile Picture" opens the file dialog over the window (made with the first pick);
    // Escape cancels it with nothing changed, and the next pick opens it again.
    void changePictureCancelledInTheFileDialog() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(!app.window()->findChild<QObject *>(QStringLiteral("fileDialog")));
        const QString before = app.tree()->userProvider()->picture();
        for (int round = 0; round < 2; ++round) {
            QVERIFY(choose(app, "changePicture"));
            QTRY_VERIFY_WITH_TIMEOUT(app.showsText(QStringLiteral("Choose a picture")), 15000);
            QVERIFY(app.tree()->filePicker()->isOpen());
            app.press(Qt::Key_Escape);
            QTRY_VERIFY(!app.showsText(QStringLiteral("Choose a picture")));
            QTRY_VERIFY(!app.tree()->filePicker()->isOpen());
            QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
        }
        QTest::qWait(300);
        QVERIFY(!app.item(QStringLiteral("alertTitle")));
        QCOMPARE(app.tree()->userProvider()->picture(), before);
    }

    // A group page's "Connect Discord to Propose" returns to the groups screen and the menu opens
    // by itself, once: the next return from the page leaves it closed. The button also shows
    // over the group page.
    void groupPageAsksForTheMenu() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(app.click(QStringLiteral("createGroupCell")));
        QVERIFY(app.waitForDialog(QStringLiteral("Create Group")));
        app.type(QStringLiteral("Solo"));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(acknowledge(app, QStringLiteral("Success")));
        QVERIFY(app.click(QStringLiteral("groupCell0")));
        QQuickItem *propose = app.waitForItem(QStringLiteral("action_propose"));
        QVERIFY(propose);
        QTRY_COMPARE(propose->property("title").toString(), QStringLiteral("Connect Discord to Propose"));
        QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));

        QVERIFY(app.click(QStringLiteral("action_propose")));
        QVERIFY(app.waitUntilGone(QStringLiteral("groupTitle")));
        QVERIFY(app.waitForItem(QStringLiteral("profileMenuItem_linkDiscord")));
        QVERIFY(!app.tree()->profileMenuOpenRequested());
        app.press(Qt::Key_Escape);
        QVERIFY(app.waitUntilGone(QStringLiteral("profileMenu")));

        QVERIFY(app.click(QStringLiteral("groupCell0")));
        QVERIFY(app.waitForItem(QStringLiteral("groupTitle")));
        QVERIFY(app.click(QStringLiteral("backButton")));
        QVERIFY(app.waitUntilGone(QStringLiteral("groupTitle")));
        QTest::qWait(300);
        QVERIFY(!app.item(QStringLiteral("profileMenu")));
        QVERIFY(app.item(QStringLiteral("profileMenuButton")));
    }

    // "Attach Email" asks the identity service for a sign-in link; the link from the server's
    // outbox, opened in the browser, comes back to the app and attaches the address to this same
    // anonymous account, which the menu then shows. The same link again is ignored.
    void attachAnEmailThroughTheOutbox() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        const QString uid = app.services()->firebaseAuth()->currentUser()->uid;
        QVERIFY(choose(app, "attachEmail"));
        QVERIFY(app.waitForDialog(QStringLiteral("Attach Email")));
        QTRY_VERIFY(app.item(QStringLiteral("alertField0"))->hasActiveFocus());
        app.type(QStringLiteral("Erin@Example.com"));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Check Your Email")));
        QVERIFY(
            textOf(app.item(QStringLiteral("alertMessage"))).contains(QStringLiteral("Erin@Example.com")));
        QVERIFY(acknowledge(app, QStringLiteral("Check Your Email")));

        const QUrl handBack = openSignInLinkInBrowser(m_server, QStringLiteral("erin@example.com"));
        QCOMPARE(handBack.host(), QStringLiteral("email-link"));
        app.links()->deliver(handBack);
        QVERIFY(app.waitForDialog(QStringLiteral("Email Attached")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))),
                 QStringLiteral("Email attached successfully: erin@example.com"));
        QVERIFY(acknowledge(app, QStringLiteral("Email Attached")));
        QCOMPARE(app.services()->firebaseAuth()->currentUser()->uid, uid);

        QVERIFY(choose(app, "viewAttachedEmail"));
        QVERIFY(app.waitForDialog(QStringLiteral("Attached Email")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))), QStringLiteral("erin@example.com"));
        QVERIFY(acknowledge(app, QStringLiteral("Attached Email")));

        app.links()->deliver(handBack);
        QTest::qWait(500);
        QVERIFY(!app.item(QStringLiteral("alertTitle")));
    }

    // "Sign In with Another Email" through the browser and the server's outbox: the anonymous
    // account is given up for carol's, whose address the menu then shows; switching to dana and
    // back to carol returns carol's own account.
    void switchAccountAndBack() {
        QStringList opened;
        UiStores stores;
        stores.opener = std::make_unique<RecordingOpener>(&opened);
        UiApp app(m_server.origin(), std::move(stores));
        QVERIFY(app.waitForGroupsScreen());

        const auto switchTo = [&](const QString &address, bool warned) {
            QVERIFY(choose(app, "switchAccount"));
            if (warned) {
                QVERIFY(app.waitForDialog(QStringLiteral("Anonymous Account Will Be Deleted")));
                QVERIFY(app.click(QStringLiteral("alertButton1")));
            }
            QVERIFY(app.waitForDialog(QStringLiteral("Sign In with Another Email")));
            QTRY_VERIFY(app.item(QStringLiteral("alertField0"))->hasActiveFocus());
            app.type(address);
            QVERIFY(app.click(QStringLiteral("alertButton1")));
            QVERIFY(app.waitForDialog(QStringLiteral("Check Your Email")));
            QTRY_COMPARE(opened.size(), 1);
            const QUrl handBack = switchInBrowser(m_server, QUrl(opened.takeFirst()));
            QCOMPARE(handBack.host(), QStringLiteral("email-link-complete"));
            QVERIFY(acknowledge(app, QStringLiteral("Check Your Email")));
            const int generation = app.tree()->generation();
            app.links()->deliver(handBack);
            QVERIFY(restarted(app, generation));
            QVERIFY(acknowledge(app, QStringLiteral("Signed In")));
            QCOMPARE(app.services()->firebaseAuth()->currentUser()->email, address);
        };

        switchTo(QStringLiteral("carol@example.com"), true);
        if (QTest::currentTestFailed())
            return;
        const QString carol = app.services()->firebaseAuth()->currentUser()->uid;
        QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
        QVERIFY(openMenu(app));
        snapshot(app, QStringLiteral("profile-menu-with-email"));
        app.press(Qt::Key_Escape);
        QVERIFY(app.waitUntilGone(QStringLiteral("profileMenu")));
        QVERIFY(choose(app, "viewAttachedEmail"));
        QVERIFY(app.waitForDialog(QStringLiteral("Attached Email")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))), QStringLiteral("carol@example.com"));
        QVERIFY(acknowledge(app, QStringLiteral("Attached Email")));

        switchTo(QStringLiteral("dana@example.com"), false);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.services()->firebaseAuth()->currentUser()->uid != carol);
        switchTo(QStringLiteral("carol@example.com"), false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(app.services()->firebaseAuth()->currentUser()->uid, carol);
    }

    // An address that is no e-mail ends the switch with "Invalid Email"; the menu opens again
    // after it (twice), with every entry's icon drawn.
    void reopenAfterAnInvalidEmail() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(choose(app, "switchAccount"));
        QVERIFY(app.waitForDialog(QStringLiteral("Anonymous Account Will Be Deleted")));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Sign In with Another Email")));
        QTRY_VERIFY(app.item(QStringLiteral("alertField0"))->hasActiveFocus());
        app.type(QStringLiteral("not-an-address"));
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Invalid Email")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))),
                 QStringLiteral("Enter a valid email address."));
        QVERIFY(acknowledge(app, QStringLiteral("Invalid Email")));

        for (int round = 0; round < 2; ++round) {
            QVERIFY(app.waitForItem(QStringLiteral("profileMenuButton")));
            QVERIFY(openMenu(app));
            QVERIFY(app.waitForFrame());
            QVERIFY(app.item(QStringLiteral("profileMenuItem_switchAccount")));
            if (round == 1)
                snapshot(app, QStringLiteral("profile-menu-anonymous"));
            app.press(Qt::Key_Escape);
            QVERIFY(app.waitUntilGone(QStringLiteral("profileMenu")));
            QVERIFY(app.waitForFrame());
        }
    }

private:
    ServerProcess m_server;
};

QTEST_MAIN(TestUiProfile)
#include "tst_ui_profile.moc"
