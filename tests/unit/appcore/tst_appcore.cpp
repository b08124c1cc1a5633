// The UI tree's restart, the alert and overlay services, and the hop stage rule.

#include "appservicesfixture.h"
#include "clock.h"
#include "core/apphost.h"
#include "core/applog.h"
#include "core/appmanager.h"
#include "core/navigator.h"
#include "core/qmluiservices.h"
#include "core/snackbarmanager.h"
#include "inspector/hop_session_stage.h"
#include "preferencesstore.h"
#include "providers/phoenixprovider.h"
#include "providertestsupport.h"
#include "restfirebaseauth.h"
#include "securekeystore.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

// Checks the rule that picks a group's hop stage from its last hop session and the clock, the
// restart of the whole UI tree through the phoenix provider, and the app manager's start-up on a
// fresh install. It also covers the queued dialogs and busy overlay of QmlUiServices and how the
// navigator's route stack is mirrored onto a view's page stack. Several tests capture log lines
// through setAppLogSink and clear the sink before returning, because the lambda holds a reference
// to a local list. The metatype declaration lets HopSessionStage be a QTest data column.
Q_DECLARE_METATYPE(zelvora::HopSessionStage)

namespace {

// Builds a hop session with fixed ids and the games agenda; an empty actual time makes it
// unconfirmed, and its creation date equals the proposed time.
HopSession hop(Instant proposed, std::optional<Instant> actual, bool ended) {
    HopSession h;
    h.id = 1;
    h.groupId = 1;
    h.createdById = 1;
    h.proposedTime = proposed;
    h.actualTime = actual;
    h.agenda = QStringLiteral("games");
    h.isEnded = ended;
    h.dateCreated = proposed;
    return h;
}

} // namespace

class TestAppCore : public QObject {
    Q_OBJECT
private slots:
    void stage_data() {
        QTest::addColumn<QList<HopSession>>("sessions");
        QTest::addColumn<Instant>("now");
        QTest::addColumn<HopSessionStage>("stage");
        // Every row is timed against 18:00 on one day. An unconfirmed hop lapses exactly 60 s
        // before its proposed time: at 17:58:59.999 the stage is still confirmHop, and at 17:59:00
        // it falls back to proposeHop. A confirmed hop is approaching up to one microsecond before
        // its actual time and is zelvora from that instant on, even 30 hours later.
        const Instant six = makeInstant(2026, 12, 15, 18, 0, 0);
        QTest::newRow("no hops") << QList<HopSession>{} << six << HopSessionStage::proposeHop;
        QTest::newRow("last ended") << QList<HopSession>{hop(six, six, true)} << six - minutes(10)
                                    << HopSessionStage::proposeHop;
        QTest::newRow("unconfirmed, just before lapse")
            << QList<HopSession>{hop(six, {}, false)} << six - seconds(60) - microseconds(1000)
            << HopSessionStage::confirmHop;
        QTest::newRow("unconfirmed, lapsed 60 s before")
            << QList<HopSession>{hop(six, {}, false)} << six - seconds(60) << HopSessionStage::proposeHop;
        QTest::newRow("confirmed, future") << QList<HopSession>{hop(six, six, false)} << six - microseconds(1)
                                           << HopSessionStage::zelvoraApproaching;
        QTest::newRow("confirmed, exactly now")
            << QList<HopSession>{hop(six, six, false)} << six << HopSessionStage::zelvora;
        QTest::newRow("confirmed, proposed long ago") << QList<HopSession>{hop(six - hours(48), six, false)}
                                                      << six + hours(30) << HopSessionStage::zelvora;
        // The earlier hop is confirmed and under way at 19:00, but the later unconfirmed one,
        // proposed for 23:00, decides the stage.
        QTest::newRow("only the last hop counts")
            << QList<HopSession>{hop(six, six, false), hop(six + hours(5), {}, false)} << six + hours(1)
            << HopSessionStage::confirmHop;
    }
    void stage() {
        QFETCH(QList<HopSession>, sessions);
        QFETCH(Instant, now);
        QFETCH(HopSessionStage, stage);
        Group g;
        g.name = QStringLiteral("g");
        // An empty list leaves the group's default sessions in place, which the first row expects
        // to yield proposeHop.
        if (!sessions.isEmpty())
            g.hopSessions = sessions;
        QCOMPARE(getHopSessionStage(g, now), stage);
    }

    void stageNamesAndProgress() {
        QCOMPARE(stageName(HopSessionStage::zelvoraApproaching), QStringLiteral("Zelvora\nApproaching"));
        // proposeHop fills a quarter of the progress bar and zelvora all of it.
        QCOMPARE(stageProgressFraction(HopSessionStage::proposeHop), 0.25);
        QCOMPARE(stageProgressFraction(HopSessionStage::zelvora), 1.0);
    }

    void rebirthReplacesWholeTreeOnce() {
        QStringList lines;
        setAppLogSink([&](const QString &l) { lines << l; });
        auto services = memoryAppServices();
        AppHost host(&services);
        // These QPointers become null once the old tree and its provider are deleted, which is how
        // the test sees that the rebirth happened.
        QPointer<AppTree> first = host.tree();
        QPointer<PhoenixProvider> phoenix = first->phoenixProvider();
        QCOMPARE(first->generation(), 1);

        QObject screen;
        phoenix->rebirth(&screen, QStringLiteral("first"));
        phoenix->rebirth(&screen, QStringLiteral("second")); // once per tree
        // The old tree is deleted later, so the check waits for it. Only the first request is
        // logged, and the generation moves from 1 to 2 exactly once.
        QTRY_VERIFY(first.isNull());
        QVERIFY(phoenix.isNull());
        QVERIFY(host.tree());
        QCOMPARE(host.tree()->generation(), 2);
        QCOMPARE(lines, QStringList{QStringLiteral("Phoenix rebirth requested: first")});

        // A screen that is gone cannot restart the new tree.
        auto *gone = new QObject;
        // The context is built while the object lives and outlasts it. The rebirth must notice
        // that its screen is gone and do nothing, which the 20 ms wait and the unchanged
        // generation confirm.
        Context context(gone);
        delete gone;
        host.tree()->phoenixProvider()->rebirth(context, QStringLiteral("late"));
        QTest::qWait(20);
        QCOMPARE(host.tree()->generation(), 2);
        // Resets the sink so it stops writing into the local list once that list goes out of
        // scope.
        setAppLogSink({});
    }

    // A fresh install: restoring found nothing, so the start-up signs in anonymously at once
    // instead of waiting out the restoration timeout (an hour here), whether restoration ended
    // before the start-up asked or while it waited.
    void freshInstallDoesNotWaitForRestoration_data() {
        QTest::addColumn<bool>("restoredFirst");
        QTest::newRow("restored before start-up") << true;
        QTest::newRow("restored while start-up waits") << false;
    }

    void freshInstallDoesNotWaitForRestoration() {
        QFETCH(bool, restoredFirst);
        QStringList lines;
        setAppLogSink([&](const QString &l) { lines << l; });
        static const platform::SystemClock clock;
        platform::MemorySecureKeyStore keys;
        platform::FirebaseAuthConfig config;
        config.apiKey = QStringLiteral("test");
        // Both identity endpoints point at port 1 on the loopback address, where no service
        // listens, so every sign-in request fails.
        config.identityToolkitUrl = QUrl(QStringLiteral("http://127.0.0.1:1/identitytoolkit.googleapis.com"));
        config.secureTokenUrl = QUrl(QStringLiteral("http://127.0.0.1:1/securetoken.googleapis.com"));
        platform::RestFirebaseAuth auth(config, keys, clock);
        // With restoredFirst, restoration has finished before start() is called; otherwise the
        // manager finds it still pending.
        if (restoredFirst)
            QCoro::waitFor(auth.restore());
        PhoenixProvider phoenix;
        FakeUi ui;
        AppManager::Dependencies deps;
        deps.phoenixProvider = &phoenix;
        deps.firebaseAuth = &auth;
        deps.dialogs = &ui;
        // An hour-long timeout means a pass cannot come from the timeout expiring; only the end of
        // restoration can move start-up on.
        deps.authRestoreTimeout = hours(1);
        AppManager manager(std::move(deps));
        manager.start();
        // One event-loop turn lets start-up run its first steps. The anonymous sign-in line should
        // be logged by now only if restoration ended first.
        QTest::qWait(0);
        QCOMPARE(lines.contains(QStringLiteral("(1) No Firebase user restored, signing in anonymously...")),
                 restoredFirst);
        if (!restoredFirst) {
            QCOMPARE(lines.last(), QStringLiteral("(1) Waiting for Firebase auth restoration..."));
            // Ending restoration now must release the waiting start-up at once.
            QCoro::waitFor(auth.restore());
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            lines.contains(QStringLiteral("(1) No Firebase user restored, signing in anonymously...")),
            10000);
        // The identity service is not there: the start-up ends in its alert.
        QTRY_COMPARE_WITH_TIMEOUT(manager.authReady(), std::optional(false), 30000);
        // The failed sign-in shows exactly one alert, titled Connection Issue, on the fake
        // dialogs.
        QTRY_COMPARE(ui.alertTitles(), QStringList{QStringLiteral("Connection Issue")});
        setAppLogSink({});
    }

    void alertCompletesAfterOkAndRunsOnOkay() {
        QmlUiServices ui;
        bool okayed = false;
        QObject screen;
        // The onOkay callback receives the screen's context. It must run only after the alert's
        // button is pressed, not on its own, as the 10 ms wait shows.
        auto task = SnackBarManager::showMessage(&ui, &screen, true, QStringLiteral("msg"),
                                                 QStringLiteral("Title"), [&](Context) { okayed = true; });
        QCOMPARE(ui.currentDialog().title, QStringLiteral("Title"));
        QCOMPARE(ui.currentDialog().message, QStringLiteral("msg"));
        QTest::qWait(10);
        QVERIFY(!okayed);
        ui.answer(ui.currentDialog().id, 0);
        QCoro::waitFor(std::move(task));
        QVERIFY(okayed);
        // Answering the only dialog empties the queue, so no dialog is current.
        QVERIFY(!ui.currentDialog().valid());
    }

    // Dialogs queue; a prompt hands back its texts only through its confirm button, and Enter
    // presses that button.
    void dialogsQueueAndPromptAnswers() {
        QmlUiServices ui;
        Dialogs::PromptOptions name;
        name.title = QStringLiteral("Name");
        // Each field is a label, a default text, a keyboard type, whether the text is hidden, and
        // a maximum length; the second field's 0 becomes 32767 in the built dialog.
        name.fields = {{QStringLiteral("x"), {}, PlatformTextPromptKeyboardType::text, false, 20},
                       {QStringLiteral("pw"), {}, PlatformTextPromptKeyboardType::emailAddress, true, 0}};
        auto first = ui.showMessage(QStringLiteral("A"), {});
        auto cancelled = ui.prompt(name);
        auto confirmed = ui.prompt(name);
        auto entered = ui.prompt(name);
        // Only the head of the queue is current: message A is shown while the three prompts wait
        // behind it in call order.
        QCOMPARE(ui.currentDialog().title, QStringLiteral("A"));
        ui.answer(ui.currentDialog().id, 0);
        QCoro::waitFor(std::move(first));

        const DialogRequest prompt = ui.currentDialog();
        QCOMPARE(prompt.kind, QStringLiteral("prompt"));
        QCOMPARE(prompt.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
        QCOMPARE(prompt.defaultButton, 1);
        QCOMPARE(prompt.fields.size(), 2);
        const DialogField plain = prompt.fields.at(0);
        const DialogField hidden = prompt.fields.at(1);
        QCOMPARE(plain.maxLength, 20);
        QCOMPARE(hidden.maxLength, 32767);
        QVERIFY(!plain.obscureText && hidden.obscureText);
        // The email keyboard type and the hidden text each add their own input method hint to the
        // same field.
        QVERIFY(hidden.inputMethodHints & Qt::ImhEmailCharactersOnly);
        QVERIFY(hidden.inputMethodHints & Qt::ImhSensitiveData);
        QCOMPARE(prompt.firstFieldGap(), 16.0);

        // Button 0 is Cancel, which yields no texts even though texts were passed.
        ui.answer(prompt.id, 0, {QStringLiteral("typed"), QStringLiteral("s")});
        QCOMPARE(QCoro::waitFor(std::move(cancelled)), std::nullopt);
        ui.answer(ui.currentDialog().id, 1, {QStringLiteral("typed")}); // a missing text is empty
        QCOMPARE(QCoro::waitFor(std::move(confirmed)), (QStringList{QStringLiteral("typed"), QString()}));
        // An out-of-range button leaves the prompt unanswered and still current.
        ui.answer(ui.currentDialog().id, 7, {}); // no such button: still waiting
        QVERIFY(ui.currentDialog().valid());
        // Answering with defaultButton is what Enter does; it confirms and hands back both texts.
        ui.answer(ui.currentDialog().id, ui.currentDialog().defaultButton,
                  {QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(QCoro::waitFor(std::move(entered)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(!ui.currentDialog().valid());
    }

    // When the window goes, waiting flows are answered "dismissed" (they must not wait forever)
    // and later asks are dismissed at once.
    void dismissedDialogsResumeTheirCallers() {
        auto ui = std::make_unique<QmlUiServices>();
        auto alert = ui->showMessage(QStringLiteral("A"), {});
        auto choice = ui->choose(QStringLiteral("B"), {}, {QStringLiteral("No"), QStringLiteral("Yes")});
        Dialogs::PromptOptions options;
        // One default-constructed field is enough to make a prompt.
        options.fields = {{}};
        auto prompt = ui->prompt(options);
        ui->dismissAll();
        QTRY_VERIFY(alert.isReady() && choice.isReady() && prompt.isReady());
        // A dismissed choice resolves to -1 and a dismissed prompt to no texts.
        QCOMPARE(QCoro::waitFor(std::move(choice)), -1);
        QCOMPARE(QCoro::waitFor(std::move(prompt)), std::nullopt);
        auto late = ui->showMessage(QStringLiteral("C"), {});
        // After dismissAll, a new message finishes at once and never becomes the current dialog.
        QVERIFY(late.isReady());
        QVERIFY(!ui->currentDialog().valid());
        // The same when the service is simply destroyed.
        ui = std::make_unique<QmlUiServices>();
        auto orphan = ui->choose(QStringLiteral("D"), {}, {QStringLiteral("OK")});
        // Destroying the service must also resolve the pending choice.
        ui.reset();
        QTRY_VERIFY(orphan.isReady());
    }

    // The view's page stack follows the route stack: the common prefix stays, the rest of the
    // view's pages go, the remaining routes are pushed. A page no view shows is never pushed,
    // so the two stacks cannot fall out of step.
    void pageStackFollowsRoutes_data() {
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QStringList>("pushed");
        // keep is the length of the common prefix of the routes and the shown pages, and the
        // routes after it are pushed. For routes a, c over shown pages a, b, the prefix is one
        // page long, so b goes and c is pushed.
        QTest::newRow("first page") << QStringList{"a"} << QStringList{} << 0 << QStringList{"a"};
        QTest::newRow("in step") << QStringList{"a", "b"} << QStringList{"a", "b"} << 2 << QStringList{};
        QTest::newRow("one popped") << QStringList{"a"} << QStringList{"a", "b"} << 1 << QStringList{};
        QTest::newRow("replaced on top")
            << QStringList{"a", "c"} << QStringList{"a", "b"} << 1 << QStringList{"c"};
        QTest::newRow("all replaced") << QStringList{"c"} << QStringList{"a", "b"} << 0 << QStringList{"c"};
        QTest::newRow("back home") << QStringList{} << QStringList{"a"} << 0 << QStringList{};
    }
    void pageStackFollowsRoutes() {
        QFETCH(QStringList, routes);
        QFETCH(QStringList, shown);
        QFETCH(int, keep);
        QFETCH(QStringList, pushed);
        Navigator navigator;
        for (const QString &name : routes)
            QVERIFY(navigator.push({name, QStringLiteral("GroupInspectorScreen"), name.at(0).unicode()}));
        const RouteSyncPlan plan = navigator.syncPlan(shown);
        QCOMPARE(plan.keep, keep);
        QStringList names;
        for (const Route &route : plan.push) {
            names << route.name;
            QCOMPARE(route.page, QStringLiteral("GroupInspectorScreen"));
            QCOMPARE(route.groupId, qint64(route.name.at(0).unicode()));
        }
        QCOMPARE(names, pushed);
    }

    void unknownPageIsRefused() {
        Navigator navigator;
        QSignalSpy changed(&navigator, &Navigator::routesChanged);
        // An unknown page name is refused: no route is added, routesChanged is not emitted, and
        // the sync plan has nothing to push.
        QVERIFY(!navigator.push({QStringLiteral("x"), QStringLiteral("NoSuchScreen"), {}}));
        QVERIFY(navigator.routes().isEmpty());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(navigator.syncPlan({}).push.size(), 0);
    }

    void overlayShownWhileAnyHandleIsOpen() {
        QmlUiServices ui;
        QSignalSpy changed(&ui, &QmlUiServices::overlayVisibleChanged);
        {
            LoadingIndicator a(&ui);
            LoadingIndicator b(&ui);
            // Visibility follows the open handles: the overlay stays after a is removed because b
            // is still deployed.
            a.deploy(nullptr);
            b.deploy(nullptr);
            QVERIFY(ui.overlayVisible());
            a.remove();
            QVERIFY(ui.overlayVisible());
        } // b removed by its destructor
        QVERIFY(!ui.overlayVisible());
        // Exactly two changes: shown on the first deploy and hidden on the last removal. The
        // second deploy and the first removal emit nothing.
        QCOMPARE(changed.count(), 2);
    }
};

QTEST_MAIN(TestAppCore)
#include "tst_appcore.moc"
