// The inspector page's decisions as tables: which stage card and tiles a member sees, their texts,
// whether a tap does anything and what; the settings menu; member order; the picker's bounds.

#include "inspector/inspectorbuild.h"
#include "rulesfixtures.h"

#include <QTest>

using namespace zelvora;
using namespace rulesfixtures;

namespace {

// Used both for the build inputs and for the direct formatter and picker calls, so built instants
// and rendered clock texts always agree on one zone.
const QTimeZone kZone = QTimeZone::systemTimeZone();

/// Two members (1 = me, "Ann"; 2 = "Bob") and a hop created by `creator`.
struct Scene {
    // The defaults describe an online, confirmed hop proposed by member 2 that has not started
    // yet. Member 1 is linked to Discord and has no attendance of its own. Each test overrides
    // only the fields it probes, using designated initializers.
    bool iCreatedHop = false;
    bool irl = false;
    bool discord = true;
    bool confirmed = true;
    bool hopStarted = false;
    // Member 1's own attendance row, appended after member 2's. When it is empty, member 1 has no
    // attendance row at all, which is different from declining.
    std::optional<Attendance> mine;
    // Read only for an online, confirmed hop. In the same way, destination is read only when irl
    // is set.
    bool voiceChannel = true;
    bool destination = true;
};

// Every scene's hop is at 20:00 local time. The confirmed flag decides whether the hop fixture
// receives that time or no time at all.
InspectorBuildInputs inputs(const Scene &scene) {
    const Instant hopTime = local(20, 0);
    HopSession h = hop(scene.confirmed ? std::optional<Instant>(hopTime) : std::nullopt);
    // Member ids 1 and 2 double as creator ids here, so this flag alone decides whether the
    // signed-in member is the proposer.
    h.createdById = scene.iCreatedHop ? 1 : 2;
    h.isIrl = scene.irl;
    // The coordinates only need to be present. A pin exists only for an IRL scene that asks for a
    // destination.
    if (scene.irl && scene.destination) {
        h.destinationLatitude = 50.08;
        h.destinationLongitude = 14.42;
    }
    // A voice channel exists only for an online, confirmed hop. IRL and unconfirmed scenes
    // therefore never carry one, whatever voiceChannel says.
    if (!scene.irl && scene.voiceChannel && scene.confirmed)
        h.discordVoiceChannelId = QStringLiteral("555");
    // Member 2 always attends, so the schedule and member rows always have at least one attending
    // member.
    QList<Attendance> attendances{attendance(2, true)};
    if (scene.mine)
        attendances.append(*scene.mine);
    h.attendances = attendances;

    InspectorBuildInputs in;
    // An empty Discord id on member 1 stands for an unlinked account. Member 2 is always linked.
    in.group = group({member(1, QStringLiteral("Ann"), scene.discord ? QStringLiteral("d1") : QString()),
                      member(2, QStringLiteral("Bob"), QStringLiteral("d2"))},
                     h);
    // The signed-in member is taken from the first group user, member 1, before any test reorders
    // or replaces the member list.
    in.me = *in.group.groupUsers->at(0).user;
    in.zone = kZone;
    // With the 20:00 hop, now is either 20:01 or 19:30. That choice is what moves the builder
    // between the zelvora and zelvoraApproaching stages.
    in.now = scene.hopStarted ? hopTime + minutes(1) : hopTime - minutes(30);
    in.voiceCuePlaybackEnabled = true;
    return in;
}

/// "name:title:action" of each tile, for compact expectations.
QStringList describe(const QList<InspectorActionTile> &tiles) {
    QStringList out;
    for (const InspectorActionTile &t : tiles)
        out << QStringLiteral("%1:%2:%3").arg(t.name, t.title, QVariant::fromValue(t.action).toString());
    return out;
}

// When no tile has the name, a default-constructed tile is returned. A missing tile therefore
// shows up as a wrong title or action rather than a crash.
InspectorActionTile tileNamed(const InspectorBuild &b, const QString &name) {
    for (const InspectorActionTile &t : b.actionTiles)
        if (t.name == name)
            return t;
    return {};
}

} // namespace

class InspectorBuildTest : public QObject {
    Q_OBJECT

private slots:
    // Every row uses an unconfirmed hop. The rows show that, for online hops, a missing Discord
    // link outranks the check that the proposer cannot confirm their own hop. IRL hops skip the
    // Discord check entirely.
    void confirmStageTiles_data() {
        QTest::addColumn<bool>("iCreatedHop");
        QTest::addColumn<bool>("irl");
        QTest::addColumn<bool>("discord");
        QTest::addColumn<QString>("confirmTile");
        QTest::newRow("another member")
            << false << false << true << "confirm:Confirm Hop and Auto-Attend:confirm";
        QTest::newRow("the proposer") << true << false << true << "confirm:Another User Has to Confirm:none";
        QTest::newRow("online without Discord")
            << false << false << false << "confirm:Connect Discord to Confirm:openProfileMenu";
        QTest::newRow("proposer without Discord")
            << true << false << false << "confirm:Connect Discord to Confirm:openProfileMenu";
        QTest::newRow("IRL needs no Discord")
            << false << true << false << "confirm:Confirm Hop and Auto-Attend:confirm";
    }
    void confirmStageTiles() {
        QFETCH(bool, iCreatedHop);
        QFETCH(bool, irl);
        QFETCH(bool, discord);
        QFETCH(QString, confirmTile);
        // Leaving the hop unconfirmed is what puts the builder in the confirmHop stage.
        Scene scene{.iCreatedHop = iCreatedHop, .irl = irl, .discord = discord, .confirmed = false};
        const InspectorBuild b = InspectorBuilder::build(inputs(scene));
        QCOMPARE(b.stage, HopSessionStage::confirmHop);
        QCOMPARE(describe(b.actionTiles),
                 QStringList({confirmTile, "proposeDifferent:Propose Different Hop:proposeDifferent"}));
        QCOMPARE(b.cardCreatorText,
                 iCreatedHop ? QStringLiteral("Proposed by Ann") : QStringLiteral("Proposed by Bob"));
        // The word Today comes from now being 19:30 on the same day as the 20:00 hop.
        QCOMPARE(b.cardTimeText, QStringLiteral("Today, 8:00 PM"));
        // No schedule is built before the hop is confirmed.
        QVERIFY(b.scheduleRows.isEmpty());
    }

    // Member 1 has no attendance in these rows, so most tiles carry no action. Only attend,
    // decline and agenda act for a plain member. The creator of a running hop also gets mute and
    // endHop. IRL hops replace the Discord, sound, outro, mute and flare tiles with a single
    // map-pin tile.
    void runningHopTiles_data() {
        QTest::addColumn<bool>("irl");
        QTest::addColumn<bool>("hopStarted");
        QTest::addColumn<bool>("iCreatedHop");
        QTest::addColumn<QStringList>("tiles");
        const QString attend = "hopping:Hopping:attend";
        const QString decline = "notHopping:Not Hopping:notHopping";
        const QString delay = "delay:Set Late or Early Status:none";
        const QString discordTile = "discord:Join Discord Channel:none";
        const QString sound = "sound:Play Sound:none";
        const QString outro = "outro:Play Outro & Leave:none";
        const QString agenda = "agenda:Edit Agenda:editAgenda";
        const QString mute = "mute:Mute / Unmute User:none";
        const QString flare = "flare:Send Flare Gun:none";
        QTest::newRow("online, approaching, member")
            << false << false << false
            << QStringList{attend, decline, delay, discordTile, sound,
                           outro,  agenda,  mute,  flare,       "end:Cancel Hop:none"};
        QTest::newRow("online, running, hop creator")
            << false << true << true << QStringList{attend, decline,
                                                    delay,  discordTile,
                                                    sound,  outro,
                                                    agenda, "mute:Mute / Unmute User:mute",
                                                    flare,  "end:End Hop:endHop"};
        QTest::newRow("IRL, approaching, member")
            << true << false << false << QStringList{attend, decline,
                                                     delay,  "mapPin:Open Pin in Google Maps:openMapPin",
                                                     agenda, "end:Cancel Hop:none"};
    }
    void runningHopTiles() {
        QFETCH(bool, irl);
        QFETCH(bool, hopStarted);
        QFETCH(bool, iCreatedHop);
        QFETCH(QStringList, tiles);
        Scene scene{.iCreatedHop = iCreatedHop, .irl = irl, .hopStarted = hopStarted};
        const InspectorBuild b = InspectorBuilder::build(inputs(scene));
        QCOMPARE(b.stage, hopStarted ? HopSessionStage::zelvora : HopSessionStage::zelvoraApproaching);
        QCOMPARE(describe(b.actionTiles), tiles);
        // The schedule: Bob on time, the hop-time marker, the automatic end.
        QCOMPARE(b.scheduleRows.size(), 3);
        QCOMPARE(b.scheduleRows.last().name, QStringLiteral("Auto-End"));
        // 10:00 PM is two hours after the 20:00 hop time.
        QCOMPARE(b.scheduleRows.last().timeText, QStringLiteral("10:00 PM"));
    }

    // Member 1 attends an online hop without a Discord link, so both the join tile and the channel
    // tile send the tap to the profile menu instead.
    void onlineWithoutDiscordAsksForTheLink() {
        Scene scene{.discord = false, .mine = attendance(1, true)};
        const InspectorBuild b = InspectorBuilder::build(inputs(scene));
        QCOMPARE(tileNamed(b, "hopping").title, QStringLiteral("Connect Discord to Join"));
        QCOMPARE(tileNamed(b, "hopping").action, InspectorAction::openProfileMenu);
        QCOMPARE(tileNamed(b, "discord").title, QStringLiteral("Connect Discord to Join Channel"));
        QCOMPARE(tileNamed(b, "discord").action, InspectorAction::openProfileMenu);
    }

    // Being in the voice channel locks the decline and delay tiles. The flare tile needs both
    // voice presence and a started hop.
    void attendingMemberCanDeclineUntilVoiceActivity() {
        Attendance mine = attendance(1, true);
        Scene scene{.mine = mine};
        InspectorBuild b = InspectorBuilder::build(inputs(scene));
        // An attending member has nothing left to do on the hopping tile.
        QCOMPARE(tileNamed(b, "hopping").action, InspectorAction::none);
        QCOMPARE(tileNamed(b, "notHopping").action, InspectorAction::notHopping);
        QCOMPARE(tileNamed(b, "delay").action, InspectorAction::delay);
        QCOMPARE(tileNamed(b, "discord").subtitle, QStringLiteral("Open the live voice channel"));
        QCOMPARE(tileNamed(b, "sound").subtitle, QStringLiteral("Join the hop voice channel first"));

        mine.isInVoiceChannel = true;
        scene.mine = mine;
        // The scene holds a copy of the attendance, so it is reassigned before rebuilding.
        b = InspectorBuilder::build(inputs(scene));
        QCOMPARE(tileNamed(b, "notHopping").action, InspectorAction::none);
        QCOMPARE(tileNamed(b, "delay").action, InspectorAction::none);
        QCOMPARE(tileNamed(b, "delay").subtitle, QStringLiteral("Leave voice to change your status"));
        // In voice, in an approaching hop: the flare waits for the hop time but explains itself.
        QCOMPARE(tileNamed(b, "flare").action, InspectorAction::none);
        QCOMPARE(tileNamed(b, "flare").subtitle,
                 QStringLiteral("Remind others to update their delay status"));
        scene.hopStarted = true;
        b = InspectorBuilder::build(inputs(scene));
        QCOMPARE(tileNamed(b, "flare").action, InspectorAction::flare);
    }

    // A missing Discord link blocks only online proposals. The IRL rows reach the member-count and
    // pin checks with no link at all. A lone member is refused before the pin is looked at.
    void proposeTile_data() {
        QTest::addColumn<bool>("discord");
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("irl");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<bool>("duplicate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ready") << true << 2 << false << false << false << "propose:Propose:propose";
        QTest::newRow("no Discord comes first")
            << false << 1 << false << false << false << "propose:Connect Discord to Propose:openProfileMenu";
        QTest::newRow("one member, IRL with pin")
            << false << 1 << true << true << false << "propose:Need More Users:none";
        QTest::newRow("same minute as the current hop")
            << true << 2 << false << false << true << "propose:Duplicate Time:none";
        QTest::newRow("IRL without pin")
            << false << 2 << true << false << false << "propose:Drop Destination Pin:none";
        QTest::newRow("IRL with pin") << false << 2 << true << true << false << "propose:Propose:propose";
    }
    void proposeTile() {
        QFETCH(bool, discord);
        QFETCH(int, members);
        QFETCH(bool, irl);
        QFETCH(bool, pin);
        QFETCH(bool, duplicate);
        QFETCH(QString, expected);
        Scene scene{.discord = discord, .confirmed = false};
        InspectorBuildInputs in = inputs(scene);
        // Removing the last entry leaves member 1 alone in the group.
        if (members == 1)
            in.group.groupUsers->removeLast();
        in.proposalIsIrl = irl;
        in.hasIrlDestination = pin;
        // The override forces the propose stage even though an unconfirmed hop exists. The build
        // then exposes no current hop session.
        in.stageOverride = HopSessionStage::proposeHop; // "Propose Different Hop"
        // 20:00:30 shares a minute with the existing hop's time, while 20:05 does not. Only the
        // first should be reported as a duplicate.
        in.timeSelected = duplicate ? local(20, 0, 30) : local(20, 5);
        const InspectorBuild b = InspectorBuilder::build(in);
        QCOMPARE(b.stage, HopSessionStage::proposeHop);
        QVERIFY(!b.currentHopSession);
        QCOMPARE(b.stageHeaderText, QStringLiteral("Stage 1 ←"));
        QCOMPARE(describe({b.proposeTile}), QStringList{expected});
        QCOMPARE(b.gameSelectionTile.subtitle,
                 irl ? QStringLiteral("Unavailable for IRL hops") : QStringLiteral("Game selection"));
        // The game tile stays tappable only for online proposals.
        QCOMPARE(b.gameSelectionTile.tappable(), !irl);
    }

    // A disabled item is marked with " (off)" so that both its presence and its state are compared
    // in one list.
    void settingsMenu() {
        InspectorBuildInputs in = inputs({});
        auto titles = [](const InspectorBuild &b) {
            QStringList out;
            for (const InspectorMenuItem &i : b.menuItems)
                out << i.title + (i.enabled ? "" : " (off)");
            return out;
        };
        // With no picture set, Remove Group Image is disabled. Member 1 is not the group's
        // creator, so Delete Group is absent.
        QCOMPARE(titles(InspectorBuilder::build(in)),
                 QStringList({"Change Group Name", "Change Background", "Remove Group Image (off)",
                              "Leave Group", "Report Group"}));
        in.group.picture = QStringLiteral("https://example.org/p.jpg");
        in.group.createdBy = *in.group.groupUsers->at(0).user;
        // A background change already in progress disables Change Background. Setting a picture
        // enables Remove, and being the creator appends Delete Group.
        in.changingBackground = true;
        QCOMPARE(titles(InspectorBuilder::build(in)),
                 QStringList({"Change Group Name", "Change Background (off)", "Remove Group Image",
                              "Leave Group", "Report Group", "Delete Group"}));
    }

    void membersSortedByNameWithTheirAnswers() {
        Scene scene{.confirmed = false};
        InspectorBuildInputs in = inputs(scene);
        // This member has no user attached, so it is shown under the fallback name Anonymous.
        GroupUser nameless{.id = 3, .userId = 103, .groupId = 1};
        in.group.groupUsers =
            QList<GroupUser>{member(2, QStringLiteral("bob")), member(1, QStringLiteral("Alice")), nameless};
        const InspectorBuild b = InspectorBuilder::build(in);
        QStringList names;
        for (const InspectorMemberRow &row : b.memberRows)
            names << QStringLiteral("%1:%2").arg(row.name).arg(row.attendance);
        // Anonymous comes before Alice even though it sorts after her by text, so members without
        // a user go first. The value -1 marks no attendance row, and 1 marks attending.
        QCOMPARE(names, QStringList({"Anonymous:-1", "Alice:-1", "bob:1"}));
        // Alice is marked as self although in.me still carries the name Ann, so the self match
        // does not go by name.
        QVERIFY(b.memberRows.at(1).isSelf);
    }

    // From 9:58:10 the earliest allowed time is 10:05 and the initial time is 10:30. The latest is
    // 10:00 five days ahead.
    void selectorTimes() {
        const auto times = InspectorBuilder::selectorTimes(local(9, 58, 10), kZone);
        QCOMPARE(hhmm(times.initial), QStringLiteral("10:30"));
        QCOMPARE(hhmm(times.min), QStringLiteral("10:05"));
        QCOMPARE(times.max, local(kDay.addDays(5), 10, 0));
        // From 17:05:40 the initial time is 17:35, not 17:40, so the initial time is not a plain
        // round-up of the current minute.
        QCOMPARE(hhmm(InspectorBuilder::selectorTimes(local(17, 5, 40), kZone).initial),
                 QStringLiteral("17:35"));
    }

    void formatDateTime() {
        QCOMPARE(InspectorBuilder::formatDateTime(local(17, 30), local(9, 0), kZone),
                 QStringLiteral("Today, 5:30 PM"));
        // The day after kDay is rendered as Saturday, which fixes kDay as a Friday for every test
        // that uses it.
        QCOMPARE(InspectorBuilder::formatDateTime(local(kDay.addDays(1), 17, 30), local(9, 0), kZone),
                 QStringLiteral("Saturday, 5:30 PM"));
    }
};

QTEST_GUILESS_MAIN(InspectorBuildTest)
#include "tst_inspectorbuild.moc"
