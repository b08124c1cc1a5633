// The inspector's timing decisions as tables over small groups and a fixed clock: the arrival
// schedule, who counts as late, joining late, whose delay may be copied and duplicate proposals.

#include "inspectorrulesprobe.h"

#include <QTest>

using namespace zelvora;
using namespace rulesfixtures;

// Registering Instant lets it serve as a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(zelvora::Instant)

namespace {

/// Members A, B, C, … from a pattern such as "A+10 B-5 C D!": a signed delay in minutes, no delay,
/// "!" not attending, "?" no attendance at all.
Group scheduleGroup(const QString &pattern, Instant hopTime) {
    QList<GroupUser> users;
    QList<Attendance> attendances;
    // Ids count up once per token, so A is member 1 and B is member 2 by position, whatever letter
    // each token starts with.
    qint64 id = 1;
    for (const QString &part : pattern.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The member's name is the first character of its token.
        users.append(member(id, part.left(1)));
        const QString rest = part.mid(1);
        if (rest == QLatin1String("!"))
            attendances.append(attendance(id, false));
        else if (rest != QLatin1String("?"))
            attendances.append(attendance(
                id, true, rest.isEmpty() ? std::nullopt : std::optional<Duration>(minutes(rest.toInt()))));
        ++id;
    }
    // All members share one hop at hopTime, and that hop is the group's last session.
    return group(users, hop(hopTime, attendances));
}

// An empty cell stands for an absent optional, so table rows can leave fields out.
std::optional<QString> optText(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
// Offsets are whole seconds from kHop, so "300" means five minutes after the hop time.
std::optional<Instant> optAt(const QString &offsetSeconds) {
    return offsetSeconds.isEmpty() ? std::nullopt
                                   : std::optional<Instant>(kHop + seconds(offsetSeconds.toInt()));
}

} // namespace

class TestInspectorRules : public QObject {
    Q_OBJECT
private slots:
    // Clock texts and the autumn-change row depend on one particular system zone. The suite stops
    // here instead of producing misleading row failures when the host runs in another zone.
    void initTestCase() { QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Prague")); }

    void arrivalSchedule_data();
    void arrivalSchedule();
    void complianceStatus_data();
    void complianceStatus();
    void lateJoining_data();
    void lateJoining();
    void copyCandidates_data();
    void copyCandidates();
    void duplicateProposedTime_data();
    void duplicateProposedTime();
    void automaticLocationSharing();
};

void TestInspectorRules::arrivalSchedule_data() {
    QTest::addColumn<Instant>("hopTime");
    QTest::addColumn<QString>("members");
    QTest::addColumn<QString>("expected");

    // The clock stands 5 minutes after the hop time: online members not in voice whose promised
    // arrival has passed read LATE.
    QTest::newRow("marker before the first entry not earlier")
        << kHop << "A+10 B-5 C D!"
        << "B 19:55 LATE|Zelvora 20:00|C 20:00 LATE|A 20:10|Auto-End 22:00";
    // A at 19:55 and B at 19:50 are already LATE at 20:05, and the marker follows them.
    QTest::newRow("all early: marker appended") << kHop << "A-10 B-5"
                                                << "A 19:50 LATE|B 19:55 LATE|Zelvora 20:00|Auto-End 22:00";
    // B and A both arrive at 20:15 and stay in their input order, B before A. Nobody is late yet
    // at 20:05.
    QTest::newRow("equal times keep member order") << kHop << "B+15 A+15 C+10"
                                                   << "Zelvora 20:00|C 20:10|B 20:15|A 20:15|Auto-End 22:00";
    // Members who declined or have no attendance row are left out, leaving only the marker and the
    // automatic end.
    QTest::newRow("nobody attends") << kHop << "A! B?"
                                    << "Zelvora 20:00|Auto-End 22:00";
    // 01:30 summer time; two real hours later the clocks read 02:30 winter time.
    const Instant autumn = local(QDate(2024, 10, 27), 1, 30);
    // A's 60-minute delay is one real hour and reads 02:30 in summer time. The automatic end is
    // two real hours later and also reads 02:30, now in winter time, so the end follows elapsed
    // time rather than the wall clock.
    QTest::newRow("auto-end across the autumn clock change") << autumn << "A+60"
                                                             << "Zelvora 01:30|A 02:30|Auto-End 02:30";
}

void TestInspectorRules::arrivalSchedule() {
    QFETCH(Instant, hopTime);
    QFETCH(QString, members);
    QFETCH(QString, expected);

    const Group g = scheduleGroup(members, hopTime);
    // The clock is fixed five minutes after the hop time, and the last session is used as the
    // current hop.
    InspectorRules rules = rulesAt(hopTime + minutes(5), g.hopSessions->constLast());
    QStringList rows;
    for (const ArrivalScheduleEntry &e : InspectorRulesProbe(rules).schedule(g))
        rows.append(e.name + QLatin1Char(' ') + hhmm(e.time) +
                    (e.complianceStatus ? QLatin1Char(' ') + *e.complianceStatus : QString()));
    QCOMPARE(rows.join(QLatin1Char('|')), expected);
}

void TestInspectorRules::complianceStatus_data() {
    // Times are seconds from the hop time; an empty text is an absent field.
    QTest::addColumn<bool>("irl");
    QTest::addColumn<bool>("attending");
    QTest::addColumn<int>("delayMinutes");
    QTest::addColumn<bool>("inVoice");
    QTest::addColumn<QString>("live");
    QTest::addColumn<QString>("final");
    QTest::addColumn<QString>("promisedAt");
    QTest::addColumn<QString>("arrivedAt");
    QTest::addColumn<int>("now");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("online, out of voice, at the hop time") << false << true << 0 << false << "" << "" << "" << "" << 0 << "LATE";
    QTest::newRow("online, out of voice, a second before") << false << true << 0 << false << "PENDING" << "" << "" << "" << -1 << "PENDING";
    // A 10-minute delay promises second 600, so at 599 no status is derived yet.
    QTest::newRow("online, delay not yet up")              << false << true << 10 << false << "" << "" << "" << "" << 599 << "";
    // Inside voice the server's live status is shown as given, and no status at all if it has
    // none.
    QTest::newRow("online, in voice: server's status")     << false << true << 0 << true << "ON TIME" << "" << "" << "" << 900 << "ON TIME";
    QTest::newRow("online, in voice without a status")     << false << true << 0 << true << "" << "" << "" << "" << 900 << "";
    // A live status outranks the final one. The final status is used only when no live status
    // exists.
    QTest::newRow("final status: the live one still wins") << false << true << 0 << false << "PENDING" << "NO SHOW" << "" << "" << 900 << "PENDING";
    QTest::newRow("final status alone")                    << false << true << 0 << false << "" << "NO SHOW" << "" << "" << 900 << "NO SHOW";
    QTest::newRow("not attending")                         << false << false << 0 << false << "" << "" << "" << "" << 900 << "";
    // A promise time from the server replaces the delay: with a 10-minute delay but a promise at
    // 300, the member is LATE at 300.
    QTest::newRow("promised time from the server")         << false << true << 10 << false << "" << "" << "300" << "" << 300 << "LATE";
    QTest::newRow("IRL arrival before promise")            << true << true << 10 << false << "" << "" << "" << "420" << 900 << "ON TIME";
    // An IRL arrival at or before the promise counts as ON TIME. Arriving at 660, one minute past
    // the promise at 600, counts as HOPPED LATE.
    QTest::newRow("IRL arrival at promise")                << true << true << 10 << false << "" << "" << "" << "600" << 900 << "ON TIME";
    QTest::newRow("IRL arrival after promise")             << true << true << 10 << false << "" << "" << "" << "660" << 900 << "HOPPED LATE";
    // The server promise at 300 overrides the 600 that the delay implies, so an arrival at 420 is
    // late.
    QTest::newRow("IRL server promise beats delay")        << true << true << 10 << false << "" << "" << "300" << "420" << 900 << "HOPPED LATE";
    // For IRL hops, voice presence does not hold off LATE once the promise at 600 has passed. One
    // second earlier, the live PENDING still shows.
    QTest::newRow("IRL not arrived, in voice, promise up") << true << true << 10 << true << "PENDING" << "" << "" << "" << 600 << "LATE";
    QTest::newRow("IRL not arrived, promise ahead")        << true << true << 10 << false << "PENDING" << "" << "" << "" << 599 << "PENDING";
    // clang-format on
}

void TestInspectorRules::complianceStatus() {
    QFETCH(bool, irl);
    QFETCH(bool, attending);
    QFETCH(int, delayMinutes);
    QFETCH(bool, inVoice);
    QFETCH(QString, live);
    QFETCH(QString, final);
    QFETCH(QString, promisedAt);
    QFETCH(QString, arrivedAt);
    QFETCH(int, now);
    QFETCH(QString, expected);

    // A zero in the table means no delay at all, not a zero-length delay.
    Attendance a = attendance(1, attending,
                              delayMinutes ? std::optional<Duration>(minutes(delayMinutes)) : std::nullopt);
    a.isInVoiceChannel = inVoice;
    a.liveStatus = optText(live);
    a.finalStatus = optText(final);
    a.scoringPromisedAt = optAt(promisedAt);
    a.firstArrivedAt = optAt(arrivedAt);
    InspectorRules rules = rulesAt(kHop + seconds(now));
    QCOMPARE(InspectorRulesProbe(rules).compliance(a, kHop, irl), optText(expected));
}

void TestInspectorRules::lateJoining_data() {
    QTest::addColumn<Instant>("now");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("minimumMinutes");
    QTest::addColumn<bool>("requiresDelay");

    // minimumLate rounds lateness up to five-minute steps and ignores fractions of a second. At
    // 500 ms the result is still 0, from 1 s it is 5, up to 300.5 s it stays 5, and from 301 s it
    // is 10.
    QTest::newRow("before the hop") << kHop - seconds(1) << false << true << 0 << false;
    QTest::newRow("at the hop time") << kHop << false << true << 0 << false;
    QTest::newRow("half a second late") << kHop + milliseconds(500) << false << true << 0 << false;
    QTest::newRow("one second late") << kHop + seconds(1) << false << true << 5 << true;
    QTest::newRow("exactly five minutes") << kHop + minutes(5) << false << true << 5 << true;
    QTest::newRow("five minutes and a half second")
        << kHop + milliseconds(300500) << false << true << 5 << true;
    QTest::newRow("five minutes one second") << kHop + seconds(301) << false << true << 10 << true;
    // minimumLate depends only on the clock, so ended and unconfirmed hops still report 30.
    // requiresDelay is false for both of them.
    QTest::newRow("ended hop") << kHop + minutes(30) << true << true << 30 << false;
    QTest::newRow("unconfirmed hop") << kHop + minutes(30) << false << false << 30 << false;
}

void TestInspectorRules::lateJoining() {
    QFETCH(Instant, now);
    QFETCH(bool, ended);
    QFETCH(bool, confirmed);
    QFETCH(int, minimumMinutes);
    QFETCH(bool, requiresDelay);

    HopSession h = hop(confirmed ? std::optional<Instant>(kHop) : std::nullopt);
    h.isEnded = ended;
    InspectorRules rules = rulesAt(now);
    const InspectorRulesProbe probe(rules);
    QCOMPARE(probe.minimumLate(kHop), minimumMinutes);
    QCOMPARE(probe.requiresDelay(h), requiresDelay);
}

void TestInspectorRules::copyCandidates_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QStringList>("expected");
    // Sorted by display name, lower-cased: "aaron" is a group name over the full name Zoe.
    QTest::newRow("confirmed hop: window, steps and promise apply")
        << true << QStringList{"aaron -5", "Ann 10", "bob 15"};
    // An unconfirmed hop keeps every attending member with a non-zero whole-minute delay, ignoring
    // the window, step and promise checks.
    QTest::newRow("unconfirmed hop: any non-zero delay")
        << false << QStringList{"aaron -5", "Ann 10", "bob 15", "Cid 120", "Dan 7", "Eve -30"};
}

void TestInspectorRules::copyCandidates() {
    QFETCH(bool, confirmed);
    QFETCH(QStringList, expected);

    GroupUser zoe = member(1, QStringLiteral("Zoe"));
    // The surrounding spaces must be trimmed, as the copy message built from this name shows.
    zoe.groupName = QStringLiteral("  aaron ");
    const QList<GroupUser> users{zoe,
                                 member(2, QStringLiteral("Ann")),
                                 member(3, QStringLiteral("bob")),
                                 member(4, QStringLiteral("Cid")),
                                 member(5, QStringLiteral("Dan")),
                                 member(6, QStringLiteral("Eve")),
                                 member(7, QStringLiteral("Fay")),
                                 member(8, QStringLiteral("Gus")),
                                 member(9, QStringLiteral("Me")),
                                 member(10, QStringLiteral("Ivy"))};
    // The rows are deliberately out of display order so that the sorting is exercised.
    const QList<Attendance> attendances{
        attendance(3, true, minutes(15)),
        attendance(2, true, minutes(10)),
        attendance(1, true, minutes(-5)),
        attendance(4, true, minutes(120)), // beyond 115
        attendance(5, true, minutes(7)),   // not a 5-minute step
        attendance(6, true, minutes(-30)), // promised 19:30 has passed
        attendance(7, true, seconds(59)),  // 0 whole minutes
        attendance(8, false, minutes(10)), // not attending
        attendance(9, true, minutes(20)),  // the signed-in member
        attendance(10, true),              // no delay
        attendance(42, true, minutes(25)), // not in the group
    };
    const HopSession h = hop(confirmed ? std::optional<Instant>(kHop) : std::nullopt, attendances);
    Group g = group(users, h);
    // Ann's group-user id is 2, so the creator flag is matched against the user id, not the
    // group-user id.
    g.createdById = 102; // Ann's user

    // At 19:45, Eve's promise of 19:30 has already passed, while aaron's promise of 19:55 has not.
    InspectorRules rules = rulesAt(local(19, 45));
    // Member 9 becomes the signed-in member, and their own delay is never offered.
    rules.myGroupUserId = 9;
    const auto options = InspectorRulesProbe(rules).copyOptions(g, h);
    QStringList names;
    for (const auto &o : options)
        names.append(InspectorRulesProbe::displayName(o.groupUser) + QLatin1Char(' ') +
                     QString::number(o.selection.delayMinutes()));
    QCOMPARE(names, expected);

    // Index 1 is Ann after sorting, in both rows.
    const GroupInspectorDelayStatusCopyOption &ann = options.at(1);
    QVERIFY(ann.isGroupCreator);
    QVERIFY(!options.at(0).isGroupCreator);
    QCOMPARE(ann.delay, Duration(minutes(10)));
    QCOMPARE(ann.selection.message, QStringLiteral("Copied Ann's delay status"));
    QCOMPARE(ann.selection.copiedFromGroupUserId, qint64(2));
    QCOMPARE(options.at(0).selection.message, QStringLiteral("Copied aaron's delay status"));
}

void TestInspectorRules::duplicateProposedTime_data() {
    QTest::addColumn<bool>("override");
    QTest::addColumn<bool>("hasSessions");
    QTest::addColumn<Instant>("selected");
    QTest::addColumn<bool>("expected");
    // The last session was proposed for 20:00:30.
    QTest::newRow("same minute while proposing another") << true << true << local(20, 0, 59) << true;
    QTest::newRow("next minute") << true << true << local(20, 1) << false;
    // Without the propose override, not even the exact minute counts as a duplicate.
    QTest::newRow("no override") << false << true << local(20, 0) << false;
    QTest::newRow("no sessions") << true << false << local(20, 0) << false;
}

void TestInspectorRules::duplicateProposedTime() {
    QFETCH(bool, override);
    QFETCH(bool, hasSessions);
    QFETCH(Instant, selected);
    QFETCH(bool, expected);

    HopSession last = hop(std::nullopt);
    last.proposedTime = local(20, 0, 30);
    const Group g = group({}, hasSessions ? std::optional<HopSession>(last) : std::nullopt);
    // The clock stands at 18:00, well before every selected time.
    InspectorRules rules = rulesAt(local(18, 0));
    if (override)
        rules.stageOverride = HopSessionStage::proposeHop;
    rules.timeSelected = selected;
    QCOMPARE(InspectorRulesProbe(rules).duplicate(g), expected);
}

void TestInspectorRules::automaticLocationSharing() {
    HopSession irlHop = hop(kHop);
    irlHop.isIrl = true;
    InspectorRules rules = rulesAt(kHop, irlHop);
    const InspectorRulesProbe probe(rules);
    GroupUser me = member(1, QStringLiteral("Me"));
    QSet<qint64> claimed;

    // Nothing is claimed while sharing is not live.
    QVERIFY(!probe.claimAutoSharing(me, false, claimed)); // not live
    QVERIFY(probe.claimAutoSharing(me, true, claimed));
    QVERIFY(!probe.claimAutoSharing(me, true, claimed)); // once per hop
    // The claim records the current hop's id, which the hop fixture set to 7. A second claim for
    // the same hop is refused.
    QCOMPARE(claimed, QSet<qint64>{7});
    // The probe reads rules on each call, so changing the hop id here makes the next claim belong
    // to a new hop.
    rules.currentHopSession->id = 8;
    me.isLocationSharingEnabled = true;
    QVERIFY(!probe.claimAutoSharing(me, true, claimed)); // already sharing
    me.isLocationSharingEnabled = false;
    // The earlier refusal while already sharing did not record hop 8, so turning sharing off lets
    // this claim succeed.
    QVERIFY(probe.claimAutoSharing(me, true, claimed)); // the next hop

    // Setting sharing needs a known group-user id, an IRL current hop and one of the two live
    // stages.
    QVERIFY(!probe.canSetSharing(HopSessionStage::zelvora)); // member not known yet
    rules.myGroupUserId = 1;
    QVERIFY(probe.canSetSharing(HopSessionStage::zelvoraApproaching));
    QVERIFY(probe.canSetSharing(HopSessionStage::zelvora));
    QVERIFY(!probe.canSetSharing(HopSessionStage::confirmHop));
    rules.currentHopSession->isIrl = false;
    QVERIFY(!probe.canSetSharing(HopSessionStage::zelvora));
}

QTEST_GUILESS_MAIN(TestInspectorRules)
#include "tst_inspectorrules.moc"
