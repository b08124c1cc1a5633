// The groups screen and the dialogs in the real window against a real zelvora-server, clicked
// and typed as a person does: a new user's first screen and its geometry, Create Group through
// the prompt and its "Success", a cancelled prompt, a refusal, two different dialogs queued
// back to back, opening a group and coming back with the group's name flying between its cell
// and the page's title, an invite link handed to the running app, a restart while an alert is
// open, and a sign-in that survives a restart without a keyring.

#include "applinks.h"
#include "core/applog.h"
#include "core/apptextstyles.h"
#include "core/theme.h"
#include "preferencesstore.h"
#include "serverharness.h"
#include "systemsecurekeystore.h"
#include "uiharness.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineF>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// Captures the console lines of the app while it lives.
struct LogLines {
    QStringList lines;
    LogLines() {
        setAppLogSink([this](const QString &line) { lines << line; });
    }
    ~LogLines() { setAppLogSink({}); }
    int count(const QString &part) const {
        return int(
            std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(part); }));
    }
};

QPointF centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

/// The scene centres of the flying group name, one per turn of the event loop, from its take-off
/// until it lands. With ZELVORA_UI_SCREENSHOTS=<folder>, the window halfway through the flight is
/// saved as <folder>/<name>.png.
QList<QPointF> followNameFlight(UiApp &app, const QString &name) {
    QList<QPointF> path;
    QQuickItem *hero = app.waitForItem(QStringLiteral("heroGroupName"), 2000);
    if (!hero)
        return path;
    const QString folder = qEnvironmentVariable("ZELVORA_UI_SCREENSHOTS");
    bool saved = folder.isEmpty();
    QElapsedTimer clock;
    clock.start();
    while (hero->isVisible() && clock.elapsed() < 5000) {
        path << centreOf(hero);
        if (!saved && hero->parentItem()->property("progress").toReal() >= 0.4) {
            app.window()->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
            saved = true;
        }
        QTest::qWait(5);
    }
    return path;
}

/// How far along the straight way from `from` to `to` the point lies (0 at `from`, 1 at `to`),
/// and how far off that way it is.
std::pair<qreal, qreal> alongTheWay(QPointF point, QPointF from, QPointF to) {
    const QPointF way = to - from;
    const qreal length = std::hypot(way.x(), way.y());
    const QPointF offset = point - from;
    const qreal along = QPointF::dotProduct(offset, way) / (length * length);
    const qreal across = std::abs(offset.x() * way.y() - offset.y() * way.x()) / length;
    return {along, across};
}

/// The name flew from `from` to `to`: seen on the way, on the straight line between them, always
/// moving forward, and landing at `to`.
void verifyFlight(const QList<QPointF> &path, QPointF from, QPointF to) {
    QVERIFY2(path.size() >= 3, qPrintable(QStringLiteral("%1 samples").arg(path.size())));
    qreal previous = -1;
    bool seenMidway = false;
    for (const QPointF &point : path) {
        const auto [along, across] = alongTheWay(point, from, to);
        QVERIFY2(across < 8, qPrintable(QStringLiteral("%1 px off the way").arg(across)));
        QVERIFY2(along >= previous - 0.001, "the name moved backwards");
        QVERIFY(along > -0.01 && along < 1.01);
        seenMidway = seenMidway || (along > 0.05 && along < 0.95);
        previous = along;
    }
    QVERIFY(alongTheWay(path.first(), from, to).first < 0.9);
    QVERIFY(seenMidway);
}

} // namespace

class TestUiGroups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Theme::loadFonts();
        QVERIFY(m_server.start());
    }

    // A new user reaches the groups screen; the grid's columns sit centred with 24 on each side.
    void newUserReachesCentredGroupsScreen() {
        UiApp app(m_server.origin());
        QVERIFY(app.window());
        QVERIFY(app.waitForGroupsScreen());
        QQuickItem *create = app.item(QStringLiteral("createGroupCell"));
        QVERIFY(create);
        const qreal left = create->mapToScene(QPointF(0, 0)).x();
        const qreal columnsRight = left + 2 * create->width() + 14;
        QCOMPARE(left, 24.0);
        QCOMPARE(columnsRight, app.window()->width() - 24.0);
        QVERIFY(app.showsText(QStringLiteral("Create Group")));

        // Once the splash has faded, nothing on this screen moves: the window draws no more
        // frames (an animation left running under a hidden item would draw them all the time).
        QTest::qWait(600);
        int frames = 0;
        QObject::connect(app.window(), &QQuickWindow::afterRendering, app.window(), [&] { ++frames; });
        QTest::qWait(1000);
        QCOMPARE(frames, 0);
    }

    // The sequence that crashed: a text prompt answered, then the "Success" alert after it.
    void createGroupThroughPromptThenSuccess() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(app.click(QStringLiteral("createGroupCell")));
        QVERIFY(app.waitForDialog(QStringLiteral("Create Group")));
        QQuickItem *field = app.item(QStringLiteral("alertField0"));
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus()); // typing goes to the field at once
        QCOMPARE(textOf(app.item(QStringLiteral("alertButton1"))), QStringLiteral("Create"));
        QCOMPARE(field->property("font").value<QFont>().family(), AppTextStyles::bodyMedium().font.family());
        app.type(QStringLiteral("Friday Crew"));
        QVERIFY(app.click(QStringLiteral("alertButton1")));

        QVERIFY(app.waitForDialog(QStringLiteral("Success")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertMessage"))),
                 QStringLiteral("Group created successfully"));
        QVERIFY(!app.item(QStringLiteral("alertField0")));
        QVERIFY(app.click(QStringLiteral("alertButton0")));
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));

        QQuickItem *cell = app.waitForItem(QStringLiteral("groupCell0"));
        QVERIFY(cell);
        QTRY_VERIFY(app.showsText(QStringLiteral("Friday Crew")));
        QVERIFY(app.waitForItem(QStringLiteral("createGroupCell")));
    }

    // Cancel leaves nothing behind; Enter confirms like the button.
    void promptCancelledThenConfirmedWithEnter() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(app.click(QStringLiteral("createGroupCell")));
        QVERIFY(app.waitForDialog(QStringLiteral("Create Group")));
        app.type(QStringLiteral("Never"));
        QVERIFY(app.click(QStringLiteral("alertButton0")));
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));
        QTest::qWait(300);
        QVERIFY(!app.item(QStringLiteral("groupCell0")));
        QCOMPARE(app.tree()->groupProvider()->groupCount(), 0);

        // The next prompt starts empty; Enter creates.
        QVERIFY(app.click(QStringLiteral("createGroupCell")));
        QVERIFY(app.waitForDialog(QStringLiteral("Create Group")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertField0"))), QString());
        app.type(QStringLiteral("Enter Squad"));
        app.press(Qt::Key_Return);
        QVERIFY(app.waitForDialog(QStringLiteral("Success")));
        app.press(Qt::Key_Return);
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));
        QTRY_VERIFY(app.showsText(QStringLiteral("Enter Squad")));
    }

    // Two requests of different shapes queued back to back: each is drawn with its own buttons
    // and fields, and each answer goes to its own caller.
    void differentDialogsBackToBack() {
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        QmlUiServices *ui = app.tree()->ui();
        auto choice = ui->choose(QStringLiteral("Pick"), QStringLiteral("One of three"),
                                 {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        Dialogs::PromptOptions options;
        options.title = QStringLiteral("Sign in");
        options.okLabel = QStringLiteral("Go");
        options.fields = {
            {QStringLiteral("E-mail"), {}, PlatformTextPromptKeyboardType::emailAddress, false, 0},
            {QStringLiteral("Password"), {}, PlatformTextPromptKeyboardType::text, true, 8}};
        auto prompt = ui->prompt(options);

        QVERIFY(app.waitForDialog(QStringLiteral("Pick")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertButton2"))), QStringLiteral("C"));
        QVERIFY(!app.item(QStringLiteral("alertField0")));
        QVERIFY(app.click(QStringLiteral("alertButton2")));
        QTRY_VERIFY(choice.isReady());
        QCOMPARE(QCoro::waitFor(std::move(choice)), 2);

        QVERIFY(app.waitForDialog(QStringLiteral("Sign in")));
        QVERIFY(!app.item(QStringLiteral("alertButton2")));
        QCOMPARE(textOf(app.item(QStringLiteral("alertButton1"))), QStringLiteral("Go"));
        QQuickItem *password = app.item(QStringLiteral("alertField1"));
        QVERIFY(password);
        QCOMPARE(password->property("echoMode").toInt(), 2); // TextInput.Password
        QTRY_VERIFY(app.item(QStringLiteral("alertField0"))->hasActiveFocus());
        app.type(QStringLiteral("jo@example.com"));
        QVERIFY(app.click(QStringLiteral("alertField1")));
        app.type(QStringLiteral("secret-too-long"));
        QCOMPARE(textOf(password), QStringLiteral("secret-t")); // the field's limit
        app.press(Qt::Key_Return);
        QTRY_VERIFY(prompt.isReady());
        QCOMPARE(QCoro::waitFor(std::move(prompt)),
                 (QStringList{QStringLiteral("jo@example.com"), QStringLiteral("secret-t")}));
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));
    }

    // A cell opens the group's page, the group's name flying from the cell to the page's title
    // as the page slides in; the back button returns to the grid and the name flies back.
    void openGroupAndComeBack() {
        Member owner = signUp(m_server);
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        createThroughPrompt(app, QStringLiteral("Book Club"));
        QQuickItem *cell = app.waitForItem(QStringLiteral("groupCell0"));
        QVERIFY(cell);
        QVERIFY(app.waitForFrame());
        const QPointF cellCentre = centreOf(cell);
        QVERIFY(app.click(QStringLiteral("groupCell0")));
        const QList<QPointF> inbound = followNameFlight(app, QStringLiteral("group-name-flight"));
        QQuickItem *title = app.waitForItem(QStringLiteral("groupTitle"));
        QVERIFY(title);
        QTRY_COMPARE(textOf(title), QStringLiteral("Book Club"));
        QTRY_COMPARE(title->opacity(), 1.0); // shown again once the name has landed
        QVERIFY(!app.item(QStringLiteral("heroGroupName")));
        const QPointF titleCentre = centreOf(title);
        verifyFlight(inbound, cellCentre, titleCentre);
        QVERIFY(QLineF(inbound.last(), titleCentre).length() < QLineF(inbound.last(), cellCentre).length());

        QVERIFY(app.click(QStringLiteral("backButton")));
        const QList<QPointF> outbound = followNameFlight(app, QStringLiteral("group-name-flight-back"));
        QVERIFY(app.waitUntilGone(QStringLiteral("groupTitle")));
        QVERIFY(app.waitForItem(QStringLiteral("groupCell0")));
        verifyFlight(outbound, titleCentre, cellCentre);
        QTRY_VERIFY(!cell->property("nameHidden").toBool());
        Q_UNUSED(owner);
    }

    // An invite link handed to the running app joins the group and opens its page; a code the
    // server refuses is shown as its refusal, and OK dismisses it.
    void inviteLinksHandedToTheRunningApp() {
        Member owner = signUp(m_server);
        const Group group = sync(owner.client->group.createGroup(QStringLiteral("Invited")));
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());

        app.links()->deliver(QUrl(QStringLiteral("zelvora://invite?code=%1").arg(group.code)));
        QQuickItem *title = app.waitForItem(QStringLiteral("groupTitle"));
        QVERIFY(title);
        QTRY_COMPARE(textOf(title), QStringLiteral("Invited"));
        QVERIFY(app.click(QStringLiteral("backButton")));
        QVERIFY(app.waitUntilGone(QStringLiteral("groupTitle")));
        QVERIFY(app.waitForItem(QStringLiteral("groupCell0")));

        app.links()->deliver(QUrl(QStringLiteral("zelvora://invite?code=1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Operation not allowed")));
        QVERIFY(!textOf(app.item(QStringLiteral("alertMessage"))).isEmpty());
        QVERIFY(app.click(QStringLiteral("alertButton0")));
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));
        QVERIFY(!app.item(QStringLiteral("groupTitle")));
    }

    // A restart while an alert is open: the new tree comes up clean, and the flow that waited
    // on the alert is answered, so the link it held is free again.
    void restartWhileAnAlertIsOpen() {
        LogLines log;
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        const QUrl discord(QStringLiteral("zelvora://discord?status=success"));
        app.links()->deliver(discord);
        QVERIFY(app.waitForDialog(QStringLiteral("Discord Linked")));

        app.host()->rebuild();
        QVERIFY(app.waitForGroupsScreen());
        QVERIFY(!app.item(QStringLiteral("alertTitle")));
        app.links()->deliver(discord);
        QTRY_VERIFY(log.count(QStringLiteral("Skipping")) > 0);
        QCOMPARE(log.count(QStringLiteral("in-flight")), 0);
    }

    // Without a keyring the sign-in is kept in a private file: a second run is the same account
    // with its groups.
    void signInSurvivesRestartWithoutKeyring() {
        QTemporaryDir data;
        const QString keyFile = data.filePath(QStringLiteral("keystore/secrets.json"));
        const QString preferences = data.filePath(QStringLiteral("preferences.ini"));
        auto stores = [&] {
            UiStores s;
            s.secure = std::make_unique<platform::SystemSecureKeyStore>(QStringLiteral("zelvora-ui-test"),
                                                                        keyFile, [] { return false; });
            s.preferences = std::make_unique<platform::SettingsPreferencesStore>(preferences);
            return s;
        };
        QString uid;
        {
            UiApp app(m_server.origin(), stores());
            QVERIFY(app.waitForGroupsScreen());
            createThroughPrompt(app, QStringLiteral("Kept"));
            uid = app.services()->firebaseAuth()->currentUser()->uid;
        }
        QVERIFY(QFileInfo::exists(keyFile));
        const QFileDevice::Permissions userBits =
            QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFileInfo(keyFile).permissions() & ~userBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QFileDevice::Permissions dirMode = QFileInfo(QFileInfo(keyFile).absolutePath()).permissions();
        QVERIFY(!(dirMode & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)));

        UiApp again(m_server.origin(), stores());
        QVERIFY(again.waitForGroupsScreen());
        QCOMPARE(again.services()->firebaseAuth()->currentUser()->uid, uid);
        QTRY_VERIFY(again.showsText(QStringLiteral("Kept")));
    }

private:
    void createThroughPrompt(UiApp &app, const QString &name) {
        QVERIFY(app.click(QStringLiteral("createGroupCell")));
        QVERIFY(app.waitForDialog(QStringLiteral("Create Group")));
        app.type(name);
        QVERIFY(app.click(QStringLiteral("alertButton1")));
        QVERIFY(app.waitForDialog(QStringLiteral("Success")));
        QVERIFY(app.click(QStringLiteral("alertButton0")));
        QVERIFY(app.waitUntilGone(QStringLiteral("alertTitle")));
        QTRY_VERIFY(app.showsText(name));
    }

    ServerProcess m_server;
};

QTEST_MAIN(TestUiGroups)
#include "tst_ui_groups.moc"
