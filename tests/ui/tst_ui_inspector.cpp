// A whole hop between two people, each in their own window against one zelvora-server, acting
// only through the windows: A creates a group and shares its invite, B joins, A proposes with an
// agenda, B confirms, B reports 10 minutes late, the hop time comes, A joins the voice channel and
// fires the flare, A ends the hop — and after each step both windows show the new stage through
// the realtime refresh. B then reports the group, and the report reaches the server's list.

#include "applinks.h"
#include "clock.h"
#include "core/theme.h"
#include "core/wallclock.h"
#include "inspector/groupinspectorscreen.h"
#include "preferencesstore.h"
#include "securekeystore.h"
#include "serverharness.h"
#include "uiharness.h"

#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

/// Links a Discord name to the window's account through the simulated link page, then hands the
/// page's answer to the app as the browser would.
bool linkDiscord(ServerProcess &server, UiApp &app, const QString &username) {
    app.links()->deliver(zelvora::test::linkDiscord(server, *app.services()->client(), username));
    return acknowledge(app, QStringLiteral("Discord Linked"));
}

/// Notches of a mouse wheel over the part of the item inside the window: downwards (or
/// rightwards) for a positive `notches`. False when none of the item is in the window.
bool wheel(UiApp &app, QQuickItem *item, int notches, Qt::Orientation orientation = Qt::Vertical) {
    const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                             .intersected(QRectF(QPointF(0, 0), app.window()->size()));
    if (shown.isEmpty())
        return false;
    const QPointF at = shown.center();
    const QPoint delta = orientation == Qt::Vertical ? QPoint(0, -120 * notches) : QPoint(-120 * notches, 0);
    QWheelEvent event(at, app.window()->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(app.window(), &event);
    return true;
}

/// One finished online hop: `owner` proposes, `other` confirms, at the hop time the owner joins
/// the voice channel, `other` joins `otherLateBy` later, and the owner ends the hop (scoring it).
void playFinishedHop(ServerProcess &server, Member &owner, Member &other, qint64 groupId,
                     seconds otherLateBy) {
    const Instant proposed = serverNow(server) + minutes(2);
    const Group proposedGroup = sync(owner.client->group.createNewHopSession(
        groupId, proposed, QStringLiteral("Regular hop"), false, std::nullopt, std::nullopt, std::nullopt));
    const qint64 hopId = *proposedGroup.hopSessions->constLast().id;
    const Group confirmed = sync(other.client->group.confirmProposedTime(hopId));
    const QString channel = confirmed.hopSessions->constLast().discordVoiceChannelId.value_or(QString());
    advanceClock(server, 120);
    voice(server, owner, channel);
    advanceClock(server, double(otherLateBy.count()));
    voice(server, other, channel);
    sync(owner.client->group.endHopSession(hopId));
    voice(server, owner, {}, channel);
    voice(server, other, {}, channel);
}

} // namespace

class TestUiInspector : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Theme::loadFonts();
        QVERIFY(m_server.start());
    }

    void aWholeHopBetweenTwoWindows() {
        // A view reading a state that is already gone (a sheet closing) fails the flow.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError")));
        UiApp a(m_server.origin());
        QVERIFY(a.waitForGroupsScreen());
        UiApp b(m_server.origin());
        QVERIFY(b.waitForGroupsScreen());
        QVERIFY(linkDiscord(m_server, a, QStringLiteral("ann")));
        QVERIFY(linkDiscord(m_server, b, QStringLiteral("bob")));

        // A creates the group and opens it: one member cannot propose yet.
        QVERIFY(a.click(QStringLiteral("createGroupCell")));
        QVERIFY(a.waitForDialog(QStringLiteral("Create Group")));
        a.type(QStringLiteral("Night Owls"));
        QVERIFY(a.click(QStringLiteral("alertButton1")));
        QVERIFY(acknowledge(a, QStringLiteral("Success")));
        QVERIFY(a.click(QStringLiteral("groupCell0")));
        QVERIFY(showsStage(a, QStringLiteral("Propose Hop")));
        QTRY_COMPARE(propertyOf(a, "action_propose", "title").toString(), QStringLiteral("Need More Users"));

        // "Add Members" shows the invitation; B opens its link.
        QVERIFY(a.click(QStringLiteral("addMembers")));
        QVERIFY(a.waitForDialog(QStringLiteral("Invite Link Copied")));
        const QString invitation = textOf(a.item(QStringLiteral("alertMessage")));
        QVERIFY2(invitation.startsWith(QStringLiteral("Join my group on Zelvora: ")), qPrintable(invitation));
        QVERIFY(acknowledge(a, QStringLiteral("Invite Link Copied")));
        b.links()->deliver(QUrl(invitation.section(QLatin1Char(' '), -1)));
        QVERIFY(showsStage(b, QStringLiteral("Propose Hop")));
        QTRY_COMPARE_WITH_TIMEOUT(propertyOf(a, "action_propose", "title").toString(),
                                  QStringLiteral("Propose"), kRefreshMs);
        snapshot(a, QStringLiteral("inspector-propose"));

        // A proposes with an agenda; both windows move to "Confirm Hop".
        QVERIFY(a.click(QStringLiteral("agendaField")));
        a.type(QStringLiteral("Raid night"));
        QVERIFY(a.click(QStringLiteral("action_propose")));
        QVERIFY(showsStage(a, QStringLiteral("Confirm Hop")));
        QVERIFY(showsStage(b, QStringLiteral("Confirm Hop")));
        QVERIFY(b.showsText(QStringLiteral("Raid night")));
        snapshot(b, QStringLiteral("inspector-confirm"));
        QCOMPARE(propertyOf(a, "action_confirm", "title").toString(),
                 QStringLiteral("Another User Has to Confirm"));

        // B confirms: the hop is approaching for both.
        QVERIFY(b.click(QStringLiteral("action_confirm")));
        QVERIFY(showsStage(b, QStringLiteral("Zelvora\nApproaching")));
        QVERIFY(showsStage(a, QStringLiteral("Zelvora\nApproaching")));
        snapshot(a, QStringLiteral("inspector-approaching"));

        // B says 10 minutes late through the delay editor.
        QVERIFY(b.click(QStringLiteral("action_delay")));
        QQuickItem *minutes = b.waitForItem(QStringLiteral("delayMinutesWheel"));
        QVERIFY(minutes);
        for (int i = 0;
             i < 4 && textOf(b.item(QStringLiteral("delayLabel"))) != QStringLiteral("10 min late"); ++i) {
            QVERIFY(wheel(b, minutes, 1));
            QTest::qWait(400);
        }
        QCOMPARE(textOf(b.item(QStringLiteral("delayLabel"))), QStringLiteral("10 min late"));
        snapshot(b, QStringLiteral("inspector-delay"));
        QVERIFY(!b.item(QStringLiteral("profileMenuButton"))); // under the sheet, not over its buttons
        QVERIFY(b.click(QStringLiteral("delaySave")));
        QVERIFY(acknowledge(b, QStringLiteral("Success")));
        GroupInspectorScreenState *pageA = inspectorOf(a);
        GroupInspectorScreenState *pageB = inspectorOf(b);
        QVERIFY(pageA && pageB);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const InspectorMemberRow &row : pageA->memberRows())
                    if (!row.isSelf && row.delayMinutes == 10)
                        return true;
                return false;
            }(),
            kRefreshMs);

        // The hop time comes, on the server and in both windows.
        const auto hopTime = pageA->currentBuild().currentHopSession->actualTime.value();
        const auto lead = hopTime - platform::SystemClock().now() + seconds(5);
        advanceClock(m_server, duration_cast<milliseconds>(lead).count() / 1000.0);
        platform::ManualClock later(platform::SystemClock().now() + lead);
        pageA->setClock(&later, QTimeZone::systemTimeZone());
        pageB->setClock(&later, QTimeZone::systemTimeZone());
        QVERIFY(showsStage(a, QStringLiteral("Zelvora")));
        QVERIFY(showsStage(b, QStringLiteral("Zelvora")));
        snapshot(b, QStringLiteral("inspector-zelvora"));

        // A joins the hop's voice channel: present for both; A fires the flare at B.
        Member annInVoice;
        annInVoice.user = sync(a.services()->client()->user.getCurrentUser());
        const QString channel =
            pageA->currentBuild().currentHopSession->discordVoiceChannelId.value_or(QString());
        QVERIFY(!channel.isEmpty());
        voice(m_server, annInVoice, channel);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const InspectorScheduleRow &row : pageB->scheduleRows())
                    if (row.isMember && row.presence.text == QStringLiteral("ON"))
                        return true;
                return false;
            }(),
            kRefreshMs);
        QTRY_VERIFY_WITH_TIMEOUT(propertyOf(a, "action_flare", "tappable").toBool(), kRefreshMs);
        QVERIFY(a.click(QStringLiteral("action_flare")));
        QVERIFY(acknowledge(a, QStringLiteral("Success")));
        QTRY_COMPARE_WITH_TIMEOUT(propertyOf(b, "action_flare", "subtitle").toString(),
                                  QStringLiteral("Flare gun already sent"), kRefreshMs);

        // In the voice channel without sounds: sound and outro say why they are off.
        QCOMPARE(propertyOf(a, "action_sound", "subtitle").toString(),
                 QStringLiteral("Upload custom sounds in your profile first"));
        QCOMPARE(propertyOf(a, "action_outro", "subtitle").toString(),
                 QStringLiteral("Upload an outro sound in your profile first"));
        QVERIFY(!propertyOf(a, "action_outro", "tappable").toBool());

        // A, who created the hop, mutes the one member in voice (A) through the mute sheet.
        QVERIFY(!propertyOf(b, "action_mute", "tappable").toBool());
        QVERIFY(a.click(QStringLiteral("action_mute")));
        QVERIFY(a.waitForItem(QStringLiteral("muteOption0")));
        QVERIFY(!a.item(QStringLiteral("muteOption1"))); // B attends but is not in the voice channel
        QVERIFY(a.click(QStringLiteral("muteOption0")));
        QVERIFY(a.waitForDialog(QStringLiteral("Success")));
        QVERIFY2(textOf(a.item(QStringLiteral("alertMessage")))
                     .endsWith(QStringLiteral(" has been muted for 2 minutes.")),
                 qPrintable(textOf(a.item(QStringLiteral("alertMessage")))));
        QVERIFY(acknowledge(a, QStringLiteral("Success")));

        // A ends the hop: both are back to proposing.
        QVERIFY(a.click(QStringLiteral("action_end")));
        QVERIFY(showsStage(a, QStringLiteral("Propose Hop")));
        QVERIFY(showsStage(b, QStringLiteral("Propose Hop")));

        // B reports the group; the thanks come once the server has it.
        QVERIFY(b.click(QStringLiteral("settingsButton")));
        QVERIFY(b.waitForItem(QStringLiteral("menu_ReportGroup")));
        snapshot(b, QStringLiteral("inspector-settings"));
        QVERIFY(b.click(QStringLiteral("menu_ReportGroup")));
        QVERIFY(b.waitForDialog(QStringLiteral("Report Group")));
        QVERIFY(b.click(QStringLiteral("alertButton1")));
        QVERIFY(acknowledge(b, QStringLiteral("Group Reported")));
        const CommandRun reports =
            runServerCommand({QStringLiteral("reports"), QStringLiteral("--data"), m_server.dataDir()});
        QCOMPARE(reports.exitCode, 0);
        QVERIFY2(reports.out.contains("Night Owls"), reports.out.constData());
    }

    // A dozen finished hops, made through the server over two months: the leaderboard ranks the
    // punctual member first, a tap shows a member's history, and the calendar pages to the
    // next month and back.
    void leaderboardAndCalendarOfFinishedHops() {
        Member olga = signUp(m_server);
        sync(olga.client->user.changeUserFullName(QStringLiteral("Olga")));
        linkDiscord(m_server, olga, QStringLiteral("olga"));
        const Group group = sync(olga.client->group.createGroup(QStringLiteral("Regulars")));
        Member pat = signUp(m_server);
        sync(pat.client->user.changeUserFullName(QStringLiteral("Pat")));
        linkDiscord(m_server, pat, QStringLiteral("pat"));
        sync(pat.client->group.joinGroup(group.code));

        for (int i = 0; i < 12; ++i) {
            if (i == 6) {
                // The second half lands on the second day of the next month.
                const QDate today =
                    WallClock::toLocal(serverNow(m_server), QTimeZone::systemTimeZone()).date();
                const QDate target = QDate(today.year(), today.month(), 1).addMonths(1).addDays(1);
                advanceClock(m_server, double(today.daysTo(target)) * 86400);
            }
            playFinishedHop(m_server, olga, pat, *group.id, seconds(i % 2 == 0 ? 0 : 180));
        }

        // The window belongs to a third member who watches.
        UiApp app(m_server.origin());
        QVERIFY(app.waitForGroupsScreen());
        Client *viewer = app.services()->client();
        sync(viewer->group.joinGroup(group.code));
        QVERIFY(app.click(QStringLiteral("groupCell0"), 20000));
        QVERIFY(app.waitForItem(QStringLiteral("stageName")));

        QVERIFY(app.waitForItem(QStringLiteral("punctualityRow1")));
        QCOMPARE(propertyOf(app, "punctualityRow1", "name").toString(), QStringLiteral("Olga"));
        QCOMPARE(propertyOf(app, "punctualityRow2", "name").toString(), QStringLiteral("Pat"));
        QVERIFY(app.click(QStringLiteral("punctualityRow2")));
        QTRY_VERIFY(propertyOf(app, "punctualityRow2", "expanded").toBool());
        QVERIFY(app.waitForItem(QStringLiteral("scrollingHistory"))); // 12 hops: the history scrolls
        snapshot(app, QStringLiteral("inspector-leaderboard"));

        // The calendar is drawn across the tile (it once collapsed to nothing on the page).
        QCOMPARE(propertyOf(app, "calendarPages", "width").toReal(),
                 propertyOf(app, "calendarTile", "width").toReal());
        // The later month is offered once the calendar knows its range (the group's hops have
        // reached it): a click before that lands on a disabled chevron.
        QVERIFY(app.waitForItem(QStringLiteral("nextMonth")));
        QTRY_VERIFY_WITH_TIMEOUT(propertyOf(app, "nextMonth", "enabled").toBool(), 20000);
        const QString thisMonth = textOf(app.waitForItem(QStringLiteral("visibleMonthTitle")));
        QVERIFY(!thisMonth.isEmpty());
        QVERIFY(app.click(QStringLiteral("nextMonth")));
        QTRY_VERIFY(textOf(app.item(QStringLiteral("visibleMonthTitle"))) != thisMonth);
        snapshot(app, QStringLiteral("inspector-calendar"));
        QVERIFY(app.click(QStringLiteral("previousMonth")));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("visibleMonthTitle"))), thisMonth);

        // An upright wheel over the calendar scrolls the page on (it once stuck there, turning
        // months); a sideways one pages the months.
        QQuickItem *page = app.item(QStringLiteral("inspectorScroll"));
        QQuickItem *calendar = app.item(QStringLiteral("calendarPages"));
        QVERIFY(page && calendar);
        // The person scrolls the month to the upper third of the window first.
        const auto monthToUpperThird = [&] {
            const qreal top = calendar->mapToScene(QPointF(0, 0)).y();
            const qreal bottom = std::max(0.0, page->property("contentHeight").toReal() - page->height());
            const qreal wanted = page->property("contentY").toReal() + top - app.window()->height() / 3.0;
            page->setProperty("contentY", std::clamp(wanted, 0.0, bottom));
            app.waitForFrame();
        };
        monthToUpperThird();
        const qreal scrolled = page->property("contentY").toReal();
        QVERIFY(scrolled > 0);
        QVERIFY(wheel(app, calendar, -2));
        QTRY_VERIFY(page->property("contentY").toReal() < scrolled);
        QTest::qWait(300);
        QCOMPARE(textOf(app.item(QStringLiteral("visibleMonthTitle"))), thisMonth);
        monthToUpperThird();
        QVERIFY(wheel(app, calendar, 1, Qt::Horizontal));
        QTRY_VERIFY(textOf(app.item(QStringLiteral("visibleMonthTitle"))) != thisMonth);
    }

private:
    ServerProcess m_server;
};

QTEST_MAIN(TestUiInspector)
#include "tst_ui_inspector.moc"
