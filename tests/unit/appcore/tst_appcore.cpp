// The UI tree's restart, the alert and overlay services, and the hop stage rule.

#include "apphost.h"
#include "appservicesfixture.h"
#include "applog.h"
#include "hop_session_stage.h"
#include "preferencesstore.h"
#include "qmluiservices.h"
#include "securekeystore.h"
#include "snackbarmanager.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

Q_DECLARE_METATYPE(zelvora::HopSessionStage)

namespace {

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
        const Instant six = makeInstant(2026, 12, 15, 18, 0, 0);
        QTest::newRow("no hops") << QList<HopSession>{} << six << HopSessionStage::proposeHop;
        QTest::newRow("last ended") << QList<HopSession>{hop(six, six, true)} << six - minutes(10)
                                    << HopSessionStage::proposeHop;
        QTest::newRow("unconfirmed, just before lapse")
            << QList<HopSession>{hop(six, {}, false)} << six - seconds(60) - microseconds(1000)
            << HopSessionStage::confirmHop;
        QTest::newRow("unconfirmed, lapsed 60 s before") << QList<HopSession>{hop(six, {}, false)} << six - seconds(60)
                                                         << HopSessionStage::proposeHop;
        QTest::newRow("confirmed, future") << QList<HopSession>{hop(six, six, false)} << six - microseconds(1)
                                           << HopSessionStage::zelvoraApproaching;
        QTest::newRow("confirmed, exactly now") << QList<HopSession>{hop(six, six, false)} << six
                                                << HopSessionStage::zelvora;
        QTest::newRow("confirmed, proposed long ago")
            << QList<HopSession>{hop(six - hours(48), six, false)} << six + hours(30) << HopSessionStage::zelvora;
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
        if (!sessions.isEmpty())
            g.hopSessions = sessions;
        QCOMPARE(getHopSessionStage(g, now), stage);
    }

    void stageNamesAndProgress() {
        QCOMPARE(stageName(HopSessionStage::zelvoraApproaching), QStringLiteral("Zelvora\nApproaching"));
        QCOMPARE(stageProgressFraction(HopSessionStage::proposeHop), 0.25);
        QCOMPARE(stageProgressFraction(HopSessionStage::zelvora), 1.0);
    }

    void rebirthReplacesWholeTreeOnce() {
        QStringList lines;
        setAppLogSink([&](const QString &l) { lines << l; });
        auto services = memoryAppServices();
        AppHost host(&services);
        QPointer<AppTree> first = host.tree();
        QPointer<PhoenixProvider> phoenix = first->phoenixProvider();
        QCOMPARE(first->generation(), 1);

        QObject screen;
        phoenix->rebirth(&screen, QStringLiteral("first"));
        phoenix->rebirth(&screen, QStringLiteral("second")); // once per tree
        QTRY_VERIFY(first.isNull());
        QVERIFY(phoenix.isNull());
        QVERIFY(host.tree());
        QCOMPARE(host.tree()->generation(), 2);
        QCOMPARE(lines, QStringList{QStringLiteral("Phoenix rebirth requested: first")});

        // A screen that is gone cannot restart the new tree.
        auto *gone = new QObject;
        Context context(gone);
        delete gone;
        host.tree()->phoenixProvider()->rebirth(context, QStringLiteral("late"));
        QTest::qWait(20);
        QCOMPARE(host.tree()->generation(), 2);
        setAppLogSink({});
    }

    void alertCompletesAfterOkAndRunsOnOkay() {
        QmlUiServices ui;
        bool okayed = false;
        QObject screen;
        auto task = SnackBarManager::showMessage(&ui, &screen, true, QStringLiteral("msg"), QStringLiteral("Title"),
                                                 [&](Context) { okayed = true; });
        QCOMPARE(ui.currentDialog().value(QStringLiteral("title")).toString(), QStringLiteral("Title"));
        QCOMPARE(ui.currentDialog().value(QStringLiteral("message")).toString(), QStringLiteral("msg"));
        QTest::qWait(10);
        QVERIFY(!okayed);
        ui.answer(ui.currentDialog().value(QStringLiteral("id")).toInt(), 0, {}, true);
        QCoro::waitFor(std::move(task));
        QVERIFY(okayed);
        QVERIFY(ui.currentDialog().isEmpty());
    }

    void dialogsQueueAndPromptCancel() {
        QmlUiServices ui;
        auto first = ui.showMessage(QStringLiteral("A"), {});
        auto second = ui.prompt({QStringLiteral("Name"), {}, QStringLiteral("x"), {}, 20});
        QCOMPARE(ui.currentDialog().value(QStringLiteral("title")).toString(), QStringLiteral("A"));
        ui.answer(ui.currentDialog().value(QStringLiteral("id")).toInt(), 0, {}, true);
        QCoro::waitFor(std::move(first));
        QCOMPARE(ui.currentDialog().value(QStringLiteral("kind")).toString(), QStringLiteral("prompt"));
        QCOMPARE(ui.currentDialog().value(QStringLiteral("maxLength")).toInt(), 20);
        ui.answer(ui.currentDialog().value(QStringLiteral("id")).toInt(), 0, QStringLiteral("typed"), false);
        QCOMPARE(QCoro::waitFor(std::move(second)), std::nullopt);
    }

    void overlayShownWhileAnyHandleIsOpen() {
        QmlUiServices ui;
        QSignalSpy changed(&ui, &QmlUiServices::overlayVisibleChanged);
        {
            LoadingIndicator a(&ui);
            LoadingIndicator b(&ui);
            a.deploy(nullptr);
            b.deploy(nullptr);
            QVERIFY(ui.overlayVisible());
            a.remove();
            QVERIFY(ui.overlayVisible());
        } // b removed by its destructor
        QVERIFY(!ui.overlayVisible());
        QCOMPARE(changed.count(), 2);
    }
};

QTEST_MAIN(TestAppCore)
#include "tst_appcore.moc"
