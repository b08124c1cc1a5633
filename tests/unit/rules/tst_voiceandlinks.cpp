// The inspector's voice-channel and link decisions as tables: the flare gun, why a sound or the
// outro is blocked, who may be muted and how the mute sheet reads, and the addresses that open the
// hop's Discord channel and its destination on a map.

#include "inspectorrulesprobe.h"

#include <QTest>

using namespace zelvora;
using namespace rulesfixtures;

// A Qt test class in which each `_data` slot fills a table and QTest runs the slot of the same
// name without the suffix once per row. The rows fix both whether an action is allowed and the
// exact text shown.
class TestVoiceAndLinks : public QObject {
    Q_OBJECT
private slots:
    void voiceHistoryAndFlareGun_data();
    void voiceHistoryAndFlareGun();
    void voiceCueBlockedReasons_data();
    void voiceCueBlockedReasons();
    void muteCandidatesAndOptions();
    void discordLaunchPlan_data();
    void discordLaunchPlan();
    void mapsLink_data();
    void mapsLink();
};

void TestVoiceAndLinks::voiceHistoryAndFlareGun_data() {
    QTest::addColumn<bool>("flareSent");
    // The value "" leaves `rules.myAttendance` unset. "absent" sets it to a record that is not
    // attending. "in" and "out" set it to an attending record that is inside or outside the voice
    // channel.
    QTest::addColumn<QString>("me"); // "", "absent", "in", "out"
    QTest::addColumn<bool>("othersOutside");
    QTest::addColumn<bool>("canSend");
    QTest::addColumn<QString>("subText");

    QTest::newRow("ready") << false << "in" << true << true << "Remind others to update their delay status";
    // Attendee 2, not me, sent the flare, so the row expects any earlier sender to block a second
    // flare.
    QTest::newRow("second flare") << true << "in" << true << false << "Flare gun already sent";
    // With no attendance of mine and with a record that is not attending, the rows expect the same
    // "Join this hop" text.
    QTest::newRow("no attendance") << false << "" << true << false << "Join this hop to use flare gun";
    QTest::newRow("not attending") << false << "absent" << true << false << "Join this hop to use flare gun";
    QTest::newRow("outside voice") << false << "out" << true << false
                                   << "Join the hop voice channel to use flare gun";
    // Attendee 2 is in voice and attendee 3 is outside but declined, so this row expects declined
    // attendees to be ignored when looking for someone still missing.
    QTest::newRow("everyone on") << false << "in" << false << false << "Everyone who will hop is already on";
}

void TestVoiceAndLinks::voiceHistoryAndFlareGun() {
    QFETCH(bool, flareSent);
    QFETCH(QString, me);
    QFETCH(bool, othersOutside);
    QFETCH(bool, canSend);
    QFETCH(QString, subText);

    // An empty `me` still builds an attending record here, but the check below never assigns it,
    // so the rules see no attendance of mine.
    Attendance mine = attendance(1, me != QLatin1String("absent"));
    mine.isInVoiceChannel = me == QLatin1String("in");
    Attendance other = attendance(2, true);
    other.isInVoiceChannel = !othersOutside;
    // In every row attendee 3 is outside voice and not attending.
    Attendance declined = attendance(3, false); // outside voice, but not coming
    HopSession h = hop(kHop, {mine, other, declined});
    if (flareSent)
        h.flareSenderId = 2;

    // The rules are evaluated at the hop's own start instant.
    InspectorRules rules = rulesAt(kHop);
    if (!me.isEmpty())
        rules.myAttendance = mine;
    const InspectorRulesProbe probe(rules);
    QCOMPARE(probe.canFlare(h), canSend);
    QCOMPARE(probe.flareText(h), subText);

    // Voice history: being in voice, a first join or any recorded stay.
    Attendance history = attendance(4, true);
    QVERIFY(!probe.recordedVoice(history));
    // Setting an empty interval list still counts as no history; at least one interval is needed.
    history.voiceIntervals = QList<AttendanceVoiceInterval>{};
    QVERIFY(!probe.recordedVoice(history));
    // A single interval with only a join time is enough to count as recorded voice.
    history.voiceIntervals = QList<AttendanceVoiceInterval>{{.attendanceId = 1004, .joinedAt = kHop}};
    QVERIFY(probe.recordedVoice(history));
    // The designated initializers set one field each and leave the rest at their defaults, so each
    // flag alone is shown to be enough.
    QVERIFY(probe.recordedVoice(Attendance{.isInVoiceChannel = true}));
    QVERIFY(probe.recordedVoice(Attendance{.firstVoiceJoinAt = kHop}));
}

void TestVoiceAndLinks::voiceCueBlockedReasons_data() {
    // "none" leaves no current hop, "unconfirmed" builds a hop with no start instant, "ended" sets
    // `isEnded`, and "live" is a started hop that is still running. Each later row breaks one more
    // condition while the earlier ones hold, so the rows also fix which reason wins.
    QTest::addColumn<QString>("hopState"); // none, ended, unconfirmed, live
    QTest::addColumn<bool>("irl");
    QTest::addColumn<bool>("channel");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("attending");
    QTest::addColumn<bool>("inVoice");
    QTest::addColumn<bool>("discord");
    QTest::addColumn<bool>("hasCue");
    QTest::addColumn<QString>("sound");
    QTest::addColumn<QString>("outro");

    const QString inactive = QStringLiteral("Only available for an active scheduled Discord hop");
    QTest::newRow("no hop") << "none" << false << true << true << true << true << true << true << inactive
                            << inactive;
    QTest::newRow("ended") << "ended" << false << true << true << true << true << true << true << inactive
                           << inactive;
    QTest::newRow("unconfirmed") << "unconfirmed" << false << true << true << true << true << true << true
                                 << inactive << inactive;
    // The IRL row also has no channel, and it expects the IRL reason, so that check comes before
    // the channel check.
    QTest::newRow("IRL") << "live" << true << false << true << true << true << true << true
                         << "Only available for scheduled Discord hops"
                         << "Only available for scheduled Discord hops";
    QTest::newRow("no voice channel") << "live" << false << false << true << true << true << true << true
                                      << "No Discord voice channel is active for this hop"
                                      << "No Discord voice channel is active for this hop";
    QTest::newRow("playback off") << "live" << false << true << false << true << true << true << true
                                  << "Sound playback is unavailable right now"
                                  << "Outro playback is unavailable right now";
    QTest::newRow("not attending") << "live" << false << true << true << false << true << true << true
                                   << "Join the hop first"
                                   << "Join the hop first";
    // Only this row and "nothing uploaded" give sound and outro different texts. Every other
    // reason is shared by both.
    QTest::newRow("in voice without Discord") << "live" << false << true << true << true << true << false
                                              << true << "Connect Discord before playing sounds"
                                              << "Connect Discord before using your outro";
    // An empty expected text stands for "no reason", meaning playback is allowed.
    QTest::newRow("allowed") << "live" << false << true << true << true << true << true << true << ""
                             << "";
    QTest::newRow("nothing uploaded") << "live" << false << true << true << true << true << true << false
                                      << "Upload custom sounds in your profile first"
                                      << "Upload an outro sound in your profile first";
    // This row is outside voice, without Discord and with nothing uploaded, and it expects the
    // voice-channel reason. That check therefore wins over the Discord and upload checks.
    QTest::newRow("outside voice, no Discord") << "live" << false << true << true << true << false << false
                                               << false << "Join the hop voice channel first"
                                               << "Join the hop voice channel first";
}

void TestVoiceAndLinks::voiceCueBlockedReasons() {
    QFETCH(QString, hopState);
    QFETCH(bool, irl);
    QFETCH(bool, channel);
    QFETCH(bool, enabled);
    QFETCH(bool, attending);
    QFETCH(bool, inVoice);
    QFETCH(bool, discord);
    QFETCH(bool, hasCue);
    QFETCH(QString, sound);
    QFETCH(QString, outro);

    std::optional<HopSession> current;
    if (hopState != QLatin1String("none")) {
        // An unconfirmed hop passes `std::nullopt` as its start instant. Every other state starts
        // at `kHop`.
        current = hop(hopState == QLatin1String("unconfirmed") ? std::nullopt : std::optional<Instant>(kHop));
        current->isEnded = hopState == QLatin1String("ended");
    }
    // The rules are evaluated one minute after `kHop`, so a live hop has already begun.
    InspectorRules rules = rulesAt(kHop + minutes(1), current);
    rules.voiceCuePlaybackEnabled = enabled;
    Attendance mine = attendance(1, attending);
    // Being in voice reaches the rules only through `myAttendance`. Attending is set here and is
    // also passed as an argument below.
    mine.isInVoiceChannel = inVoice;
    rules.myAttendance = mine;
    const InspectorRulesProbe probe(rules);
    // A missing reason maps to an empty string so it matches the "allowed" row.
    const auto text = [](const std::optional<QString> &reason) { return reason.value_or(QString()); };
    QCOMPARE(text(probe.soundBlocked(irl, hasCue, channel, attending, discord)), sound);
    QCOMPARE(text(probe.outroBlocked(irl, hasCue, channel, attending, discord)), outro);
}

void TestVoiceAndLinks::muteCandidatesAndOptions() {
    // A non-empty `groupName` becomes the display name, so user 4 shows as "Ace".
    GroupUser dora = member(4, QStringLiteral("dora"), QStringLiteral("d-4"));
    dora.groupName = QStringLiteral("Ace");
    const QList<GroupUser> users{member(1, QStringLiteral("Me"), QStringLiteral("d-1")),
                                 member(2, QStringLiteral("bea"), QStringLiteral("d-2")),
                                 member(3, QStringLiteral("Cal"), QStringLiteral("   ")),
                                 dora,
                                 member(5, QStringLiteral("Eli"), QStringLiteral("d-5")),
                                 member(6, QStringLiteral("Fin"), QStringLiteral("d-6"))};
    auto inVoice = [](qint64 id, bool attending, bool voice) {
        Attendance a = attendance(id, attending);
        a.isInVoiceChannel = voice;
        return a;
    };
    // Cal has no Discord id, Eli is not in voice, Fin is in voice without attending.
    const HopSession h =
        hop(kHop, {inVoice(1, true, true), inVoice(2, true, true), inVoice(3, true, true),
                   inVoice(4, true, true), inVoice(5, true, false), inVoice(6, false, true)});
    const QList<GroupUser> candidates = InspectorRulesProbe::muteCandidates(group(users, h), h);
    QStringList names;
    for (const GroupUser &u : candidates)
        names.append(InspectorRulesProbe::displayName(u));
    // The expected order is case-insensitive by display name: a case-sensitive order would put
    // "Me" before "bea".
    QCOMPARE(names, (QStringList{"Ace", "bea", "Me"}));

    // A hop where no attendee is in voice yields no candidates at all.
    const HopSession nobodyInVoice = hop(kHop, {inVoice(5, true, false)});
    QVERIFY(InspectorRulesProbe::muteCandidates(group(users, nobodyInVoice), nobodyInVoice).isEmpty());

    // The second argument lists the currently muted user ids, so "bea" (id 2) is muted. The
    // options follow the candidate order, which puts "Ace" at index 0 and "bea" at index 1.
    const auto options = InspectorRulesProbe::muteOptions(candidates, {2});
    QCOMPARE(options.at(0).subtitle, QStringLiteral("Tap to mute for 2 minutes"));
    // An unmuted member's option asks to mute (`true`), and a muted member's option asks to unmute
    // (`false`). Each option carries the confirmation text.
    QCOMPARE(options.at(0).selection,
             (GroupInspectorMuteUserSelection{4, true, QStringLiteral("Ace has been muted for 2 minutes.")}));
    QCOMPARE(options.at(0).avatarSeed, QStringLiteral("uid-4"));
    QCOMPARE(options.at(1).subtitle, QStringLiteral("Muted now; tap to unmute early"));
    QCOMPARE(options.at(1).selection,
             (GroupInspectorMuteUserSelection{2, false, QStringLiteral("bea has been unmuted.")}));
    QVERIFY(options.at(1).isMuted);

    // The sheet lists the members who are not muted first.
    QStringList sheet;
    // The sheet moves muted members after the unmuted ones and keeps the candidate order within
    // each group, which gives "Ace", "Me", "bea".
    for (const auto &o : GroupInspectorMuteUserOption::sheetOrder(options))
        sheet.append(o.title);
    QCOMPARE(sheet, (QStringList{"Ace", "Me", "bea"}));
}

void TestVoiceAndLinks::discordLaunchPlan_data() {
    QTest::addColumn<bool>("member");
    QTest::addColumn<QString>("guild");
    QTest::addColumn<QString>("invite");
    QTest::addColumn<QString>("inviteFirst");
    // The expected rows show that guild, channel and invite are trimmed. With a guild, the app
    // channel address (marked "?") comes first, then the web channel address, then the invite if
    // one exists. A non-member also gets the invite as `inviteFirst`.
    QTest::addColumn<QStringList>("attempts"); // "?" marks an address tried only when openable

    QTest::newRow("member") << true << " g1 "
                            << ""
                            << ""
                            << QStringList{"?discord://-/channels/g1/c9",
                                           "https://discord.example/channels/g1/c9"};
    // A member's invite is only a last fallback attempt, never opened first.
    QTest::newRow("member with invite")
        << true << "g1"
        << "https://discord.example/invite/x"
        << ""
        << QStringList{"?discord://-/channels/g1/c9", "https://discord.example/channels/g1/c9",
                       "https://discord.example/invite/x"};
    // The invite, padded with spaces, is expected trimmed both in `inviteFirst` and in the last
    // attempt.
    QTest::newRow("not a member yet")
        << false << "g1"
        << " https://discord.example/invite/x "
        << "https://discord.example/invite/x"
        << QStringList{"?discord://-/channels/g1/c9", "https://discord.example/channels/g1/c9",
                       "https://discord.example/invite/x"};
    // A whitespace-only guild counts as missing. There is then no channel to open, so no attempts
    // are made and only the invite remains.
    QTest::newRow("no guild") << false << "  "
                              << "https://discord.example/invite/x"
                              << "https://discord.example/invite/x" << QStringList{};
}

void TestVoiceAndLinks::discordLaunchPlan() {
    QFETCH(bool, member);
    QFETCH(QString, guild);
    QFETCH(QString, invite);
    QFETCH(QString, inviteFirst);
    QFETCH(QStringList, attempts);

    const DiscordGateStatus gate{
        .isLinked = true, .isGuildMember = member, .guildId = guild, .inviteUrl = invite};
    // The padded " c9 " shows up as "c9" in every expected address.
    const DiscordLaunchPlan plan = InspectorRulesProbe::discordPlan(QStringLiteral(" c9 "), gate);
    QCOMPARE(plan.inviteFirst.value_or(QString()), inviteFirst);
    QStringList tried;
    for (const DiscordLaunchAttempt &a : plan.attempts)
        tried.append((a.onlyWhenOpenable ? QStringLiteral("?") : QString()) + a.address);
    QCOMPARE(tried, attempts);
}

void TestVoiceAndLinks::mapsLink_data() {
    QTest::addColumn<QVariant>("latitude");
    QTest::addColumn<QVariant>("longitude");
    QTest::addColumn<QString>("expected");
    // The rows expect each coordinate as its shortest round-trip decimal text without exponent:
    // 50.0 becomes "50", 1e-7 becomes "0.0000001", and 0.1 + 0.2 keeps its full
    // "0.30000000000000004".
    const QString base = QStringLiteral("https://maps.example.com/maps/search/?api=1&query=");
    QTest::newRow("shortest texts") << QVariant(50.087451) << QVariant(14.420671)
                                    << base + "50.087451,14.420671";
    QTest::newRow("whole and negative") << QVariant(50.0) << QVariant(-0.1) << base + "50,-0.1";
    QTest::newRow("tiny, no exponent")
        << QVariant(1e-7) << QVariant(0.1 + 0.2) << base + "0.0000001,0.30000000000000004";
    // A latitude without a longitude gives no link at all.
    QTest::newRow("no longitude") << QVariant(50.0) << QVariant() << QString();
}

void TestVoiceAndLinks::mapsLink() {
    QFETCH(QVariant, latitude);
    QFETCH(QVariant, longitude);
    QFETCH(QString, expected);

    HopSession h = hop(kHop);
    // An invalid QVariant leaves that destination coordinate unset on the hop.
    if (latitude.isValid())
        h.destinationLatitude = latitude.toDouble();
    if (longitude.isValid())
        h.destinationLongitude = longitude.toDouble();
    // A missing URL becomes an empty QUrl, whose text is empty and so matches the "no longitude"
    // row.
    QCOMPARE(InspectorRulesProbe::mapsUrl(h).value_or(QUrl()).toString(QUrl::FullyEncoded), expected);
}

// The test runs without a GUI application, and the moc include is needed because the Q_OBJECT
// class lives in this .cpp file.
QTEST_GUILESS_MAIN(TestVoiceAndLinks)
#include "tst_voiceandlinks.moc"
