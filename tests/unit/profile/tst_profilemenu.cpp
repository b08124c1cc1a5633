// The profile menu's decisions: which top route lets the button show, the entries for each kind
// of account, the e-mail pattern, the log-out warnings, the button's opacity; the route observer
// over the navigator and the dialogs, and the one-shot open request taken only on a visible route.

#include "core/navigator.h"
#include "core/qmluiservices.h"
#include "profile/profilemenu.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;

namespace {

/// "title|icon" with a trailing "!" for a destructive entry, one entry per element.
QStringList describe(const QList<ProfileMenuEntry> &items) {
    // Order is kept, so comparing with the expected list checks entry order as well as title, icon
    // and the destructive flag.
    QStringList out;
    for (const ProfileMenuEntry &e : items)
        out << e.title + u'|' + e.icon + (e.destructive ? QStringLiteral("!") : QString());
    return out;
}

// A null QString argument, as passed by {}, leaves that member at its default, so rows can tell a
// value that was never set from a set but blank one such as "   ", a difference the Discord rows
// depend on.
ProfileMenuAccount makeAccount(bool anonymous, const QString &email, const QString &discordId,
                               const QString &discordName) {
    ProfileMenuAccount a;
    a.isAnonymous = anonymous;
    if (!email.isNull())
        a.attachedEmail = email;
    if (!discordId.isNull())
        a.discordUserId = discordId;
    if (!discordName.isNull())
        a.discordUsername = discordName;
    return a;
}

Route page(const QString &name) {
    // Every page uses the same screen, so the tests tell pages apart only by name.
    return Route{name, QStringLiteral("GroupInspectorScreen"), {}};
}

} // namespace

// Needed before an optional route can serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(std::optional<ProfileMenuRoute>)

class TestProfileMenu : public QObject {
    Q_OBJECT
private slots:
    // From the rows: the button shows for the menu itself, for the first route when it is a page,
    // and for a page whose name starts with "group-inspector:". Everything else hides it,
    // including having no route at all.
    void visibleRoutes_data() {
        QTest::addColumn<std::optional<ProfileMenuRoute>>("route");
        QTest::addColumn<bool>("visible");
        const auto r = [](const char *name, bool pageRoute, bool first) {
            // Arguments follow ProfileMenuRoute's order: name, whether it is a page, whether it is
            // the first route.
            return std::optional<ProfileMenuRoute>(
                ProfileMenuRoute{QString::fromLatin1(name), pageRoute, first});
        };
        QTest::newRow("no route") << std::optional<ProfileMenuRoute>() << false;
        QTest::newRow("the menu itself") << r("profile-menu", false, false) << true;
        QTest::newRow("home screen") << r("/", true, true) << true;
        QTest::newRow("group inspector") << r("group-inspector:42", true, false) << true;
        QTest::newRow("other page") << r("settings", true, false) << false;
        // The prefix has to begin the name; containing it further in is not enough.
        QTest::newRow("prefix only inside the name") << r("x-group-inspector:42", true, false) << false;
        QTest::newRow("dialog") << r("dialog", false, false) << false;
        // Same name as the visible inspector row but not a page, so a sheet or dialog named like
        // an inspector never shows the button.
        QTest::newRow("sheet named like an inspector") << r("group-inspector:42", false, false) << false;
        // The first flag alone is not enough; the first route must also be a page.
        QTest::newRow("first route that is no page") << r("/", false, true) << false;
    }
    void visibleRoutes() {
        QFETCH(std::optional<ProfileMenuRoute>, route);
        QFETCH(bool, visible);
        QCOMPARE(ProfileMenuRules::isVisibleRoute(route), visible);
    }

    void buttonShowsOnlyWhenEveryConditionHolds() {
        // Each of the 16 values of bits is one combination of the four flags, bit 0 for the first
        // argument through bit 3 for the fourth. Only 15, all four set, may show the button; for
        // example bits = 7 leaves the fourth false and must hide it.
        for (int bits = 0; bits < 16; ++bits) {
            const bool expected = bits == 15;
            QCOMPARE(ProfileMenuRules::showsButton(bits & 1, bits & 2, bits & 4, bits & 8), expected);
        }
        // When the first flag is true the opacity is 0.4 whatever the second; otherwise the second
        // picks 1.0 when true and 0.5 when false.
        QCOMPARE(ProfileMenuRules::buttonOpacity(true, true), 0.4);
        QCOMPARE(ProfileMenuRules::buttonOpacity(true, false), 0.4);
        QCOMPARE(ProfileMenuRules::buttonOpacity(false, true), 1.0);
        QCOMPARE(ProfileMenuRules::buttonOpacity(false, false), 0.5);
    }

    void menuEntries_data() {
        QTest::addColumn<ProfileMenuAccount>("account");
        QTest::addColumn<QStringList>("entries");
        // The three entries every account starts with, in this order.
        const QStringList head{QStringLiteral("Change Name|person"),
                               QStringLiteral("Change Profile Picture|image"),
                               QStringLiteral("Manage Sounds|queueMusic")};
        const QString attach = QStringLiteral("Attach Email|alternateEmail");
        const QString view = QStringLiteral("View Attached Email|emailRead");
        const QString switchSafe = QStringLiteral("Sign In with Another Email|switchAccount");
        // The same entry marked destructive. It is expected only for an anonymous account with no
        // e-mail, the case whose log-out message warns of lost access.
        const QString switchLoses = switchSafe + u'!';
        const QString connect = QStringLiteral("Connect Discord|discord");
        const QString disconnectEmail = QStringLiteral("Disconnect Email|linkOff!");
        const QString logOut = QStringLiteral("Log Out|logout!");

        // With nothing linked: Attach, the destructive switch, Connect and Log Out, with no
        // Disconnect Email because there is no e-mail to disconnect.
        QTest::newRow("anonymous, nothing linked")
            << makeAccount(true, {}, {}, {}) << head + QStringList{attach, switchLoses, connect, logOut};
        // An attached e-mail replaces Attach with View, removes the destructive mark from
        // switching, and adds Disconnect Email just before Log Out.
        QTest::newRow("anonymous with an e-mail: no warning")
            << makeAccount(true, QStringLiteral("a@b.io"), {}, {})
            << head + QStringList{view, switchSafe, connect, disconnectEmail, logOut};
        QTest::newRow("signed in, no e-mail")
            << makeAccount(false, {}, {}, {}) << head + QStringList{attach, switchSafe, connect, logOut};
        // A linked Discord account replaces Connect with "Disconnect <name>" under the same icon,
        // now destructive, and the name is trimmed: "  ann  " gives "Disconnect ann".
        QTest::newRow("Discord with a trimmed name")
            << makeAccount(false, {}, QStringLiteral("123"), QStringLiteral("  ann  "))
            << head + QStringList{attach, switchSafe, QStringLiteral("Disconnect ann|discord!"), logOut};
        // With an id but no usable name, null here and all spaces in the next row, the title falls
        // back to "Disconnect Discord".
        QTest::newRow("Discord id without a name")
            << makeAccount(false, {}, QStringLiteral("123"), {})
            << head + QStringList{attach, switchSafe, QStringLiteral("Disconnect Discord|discord!"), logOut};
        QTest::newRow("Discord id with a blank name")
            << makeAccount(false, {}, QStringLiteral("123"), QStringLiteral("   "))
            << head + QStringList{attach, switchSafe, QStringLiteral("Disconnect Discord|discord!"), logOut};
        // The id is trimmed too, so an all-space id counts as not linked; the name is then ignored
        // and Connect Discord is offered.
        QTest::newRow("blank Discord id counts as none")
            << makeAccount(false, {}, QStringLiteral("  "), QStringLiteral("ann"))
            << head + QStringList{attach, switchSafe, connect, logOut};
    }
    void menuEntries() {
        QFETCH(ProfileMenuAccount, account);
        QFETCH(QStringList, entries);
        // Beyond matching the rows, each produced action has to survive the key round trip, so no
        // two of these actions can share a key.
        const auto items = ProfileMenuRules::buildItems(account);
        QCOMPARE(describe(items), entries);
        for (const ProfileMenuEntry &e : items)
            QCOMPARE(ProfileMenuRules::actionFromKey(ProfileMenuRules::actionKey(e.action)), e.action);
    }

    // The rows pin the pattern: exactly one "@", a non-empty local part, a domain containing a dot
    // that is neither its first nor its last character, no inner space, and a match that covers
    // the whole text.
    void emailPattern_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "jo@example.com" << true;
        QTest::newRow("sub-domain") << "jo.x+tag@mail.example.co.uk" << true;
        QTest::newRow("shortest") << "a@b.c" << true;
        QTest::newRow("no at") << "jo.example.com" << false;
        QTest::newRow("two ats") << "jo@x@example.com" << false;
        QTest::newRow("no dot in domain") << "jo@localhost" << false;
        QTest::newRow("dot first in domain") << "jo@.com" << false;
        QTest::newRow("dot last in domain") << "jo@example." << false;
        QTest::newRow("empty local part") << "@example.com" << false;
        QTest::newRow("inner space") << "jo smith@example.com" << false;
        // Rejected, so the match has to end at the very end of the text, not just before a final
        // line break.
        QTest::newRow("trailing newline") << "jo@example.com\n" << false;
        QTest::newRow("empty") << "" << false;
    }
    void emailPattern() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ProfileMenuRules::isValidEmail(text), valid);
    }

    // The long warning appears only for an anonymous account with no e-mail; a signed-in account
    // gets a plain question, and an attached e-mail is quoted inside the question.
    void logOutWarnings_data() {
        QTest::addColumn<ProfileMenuAccount>("account");
        QTest::addColumn<QString>("message");
        QTest::newRow("anonymous without e-mail")
            << makeAccount(true, {}, {}, {})
            << "You are only signed in anonymously. Logging out will permanently remove access to this "
               "account "
               "and its data on this device. Attach or switch to an email first if you want to keep it.";
        QTest::newRow("signed in without e-mail")
            << makeAccount(false, {}, {}, {}) << "Log out of this account on this device?";
        QTest::newRow("anonymous with e-mail")
            << makeAccount(true, QStringLiteral("a@b.io"), {}, {})
            << "Log out of a@b.io on this device? You can sign back in anytime.";
    }
    void logOutWarnings() {
        QFETCH(ProfileMenuAccount, account);
        QFETCH(QString, message);
        QCOMPARE(ProfileMenuRules::logOutMessage(account), message);
    }

    // Pushes, pops and dialogs move the top route; equal tops do not notify.
    void observerFollowsNavigatorDialogsAndMenu() {
        Navigator navigator;
        QmlUiServices dialogs;
        // A fresh navigator starts on its home route, which the observer reports as the first page
        // named "/".
        ProfileMenuRouteObserver observer(&navigator, &dialogs);
        QSignalSpy spy(&observer, &ProfileMenuRouteObserver::topRouteChanged);
        QCOMPARE(observer.topRoute(), std::optional(ProfileMenuRoute{QStringLiteral("/"), true, true}));

        QVERIFY(navigator.push(page(QStringLiteral("group-inspector:7"))));
        QCOMPARE(observer.topRoute(),
                 std::optional(ProfileMenuRoute{QStringLiteral("group-inspector:7"), true, false}));
        // The two pushes and the pop each move the top once, giving the three emissions counted
        // below; the spy was connected after construction, so nothing from the constructor is
        // counted.
        QVERIFY(navigator.push(page(QStringLiteral("members"))));
        QVERIFY(!ProfileMenuRules::isVisibleRoute(observer.topRoute()));
        QVERIFY(navigator.pop());
        QVERIFY(ProfileMenuRules::isVisibleRoute(observer.topRoute()));
        QCOMPARE(spy.count(), 3);

        // While a dialog is open it is the top, which hides the button; answering it with choice 0
        // brings back the page underneath.
        auto alert = dialogs.showMessage(QStringLiteral("T"), QStringLiteral("M"));
        QVERIFY(!ProfileMenuRules::isVisibleRoute(observer.topRoute()));
        dialogs.answer(dialogs.currentDialog().id, 0);
        QCOMPARE(observer.topRoute()->name, QStringLiteral("group-inspector:7"));

        // Showing the menu puts "profile-menu" on top of the current page, and that route is
        // visible.
        observer.setMenuShowing(true);
        QCOMPARE(observer.topRoute()->name, QStringLiteral("profile-menu"));
        QVERIFY(ProfileMenuRules::isVisibleRoute(observer.topRoute()));
        const int before = int(spy.count());
        // The second true leaves the top equal to what it was, so the count stays the same.
        observer.setMenuShowing(true);
        QCOMPARE(spy.count(), before);
        // Hiding the menu brings back the page that was under it, not the home route.
        observer.setMenuShowing(false);
        QCOMPARE(observer.topRoute()->name, QStringLiteral("group-inspector:7"));
    }

    // The one-shot request waits while a hidden route is on top, is taken on the first visible
    // one, and only once.
    void openRequestTakenOnceOnAVisibleRoute() {
        Navigator navigator;
        // The stack is inspector then members, so the observer starts on a hidden route. It gets a
        // null dialog service and follows the navigator alone.
        QVERIFY(navigator.push(page(QStringLiteral("group-inspector:1"))));
        QVERIFY(navigator.push(page(QStringLiteral("members"))));
        ProfileMenuRouteObserver observer(&navigator, nullptr);
        // A pending open request: takeOpenRequest returns true the first time, clears the request
        // and counts the take, then returns false every time after.
        bool requested = true;
        int taken = 0;
        ProfileMenuFloatingButtonLayerState layer;
        ProfileMenuFloatingButtonLayerState::Dependencies deps;
        deps.observer = &observer;
        deps.takeOpenRequest = [&] {
            if (!requested)
                return false;
            requested = false;
            ++taken;
            return true;
        };
        layer.attach(std::move(deps));

        // Hiding a menu that was never shown leaves the top unchanged, so nothing asks for the
        // request yet.
        observer.setMenuShowing(false);
        QVERIFY(requested);       // nothing changed on top
        // The pop brings the inspector back to the top, which is visible, so the request is taken
        // right away.
        QVERIFY(navigator.pop()); // back on the inspector: visible
        QCOMPARE(taken, 1);
        // Going home and pushing the inspector again both reach visible routes, but the request is
        // already spent, so the count stays at 1.
        QVERIFY(navigator.pop());
        QVERIFY(navigator.push(page(QStringLiteral("group-inspector:1"))));
        QCOMPARE(taken, 1);
    }
};

QTEST_MAIN(TestProfileMenu)
#include "tst_profilemenu.moc"
