// What the inspector's small display parts show: avatar initials over whole user-perceived
// characters, the game-cover catalog and picker, the agenda summary, the attendance badges and the
// mute pill.

#include "inspector/inspectoractionmodels.h"
#include "inspector/sheets/gamecovercatalog.h"
#include "inspector/sheets/inspectorsheetformat.h"

#include <QTest>

using namespace zelvora;

class TestSheetModels : public QObject {
    Q_OBJECT
private slots:
    void initials_data();
    void initials();
    void gameCoverCatalog();
    void agendaSummary_data();
    void agendaSummary();
    void badges_data();
    void badges();
    void coverPicker_data();
    void coverPicker();
    void mutePill();
};

// Initials take the first user-perceived character of the first and last words and upper-case it.
// Blank labels give "?".
void TestSheetModels::initials_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank") << "   "
                           << "?";
    QTest::newRow("empty") << ""
                           << "?";
    QTest::newRow("accented word") << QStringLiteral("élan") << QStringLiteral("É");
    // Upper-casing changes only the base letter and keeps the combining mark attached.
    QTest::newRow("combining accent") << QStringLiteral("e\u0301lan") << QStringLiteral("E\u0301");
    QTest::newRow("first and last word") << "red fox den"
                                         << "RD";
    // Tabs, no-break spaces and newlines all separate words, and runs of them count as one gap.
    QTest::newRow("runs of white space") << "\tblue  sky\u00A0team \n"
                                         << "BT";
    QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧 crew")
                                  << QStringLiteral("👨‍👩‍👧C");
    QTest::newRow("flag") << QStringLiteral("🇨🇿") << QStringLiteral("🇨🇿");
    // The last word holds two flag characters, but only the first of them is taken.
    QTest::newRow("flag and word") << QStringLiteral("ann 🇨🇿🇸🇰") << QStringLiteral("A🇨🇿");
    QTest::newRow("skin tone") << QStringLiteral("👍🏽 ok") << QStringLiteral("👍🏽O");
}

void TestSheetModels::initials() {
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QCOMPARE(InspectorSheetFormat::initialsForLabel(label), expected);
}

// The catalog order is fixed. Lookup needs the exact asset path, so a path differing only in
// letter case, an empty string or no path finds nothing.
void TestSheetModels::gameCoverCatalog() {
    QStringList names;
    for (const GameCoverOption &option : GameCoverCatalog::options())
        names.append(option.name);
    QCOMPARE(names, (QStringList{"Fortnite", "Overwatch", "Ready or Not", "Buckshot Roulette", "Satisfactory",
                                 "Sea of Thieves", "Siege"}));
    QCOMPARE(GameCoverCatalog::optionForAsset(QStringLiteral("assets/gamecovers/readyornot.jpg")),
             std::optional(GameCoverOption{"assets/gamecovers/readyornot.jpg", "Ready or Not"}));
    QCOMPARE(GameCoverCatalog::nameForAsset(QStringLiteral("assets/gamecovers/siege.jpg")),
             QStringLiteral("Siege"));
    QVERIFY(!GameCoverCatalog::nameForAsset(QStringLiteral("assets/gamecovers/Siege.jpg")));
    QVERIFY(!GameCoverCatalog::nameForAsset(QString()));
    QVERIFY(!GameCoverCatalog::nameForAsset(std::nullopt));
}

// A blank agenda shows a placeholder text. The game label appears only for a cover path found in
// the catalog.
void TestSheetModels::agendaSummary_data() {
    QTest::addColumn<QString>("agenda");
    QTest::addColumn<QString>("asset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("placeholder");
    QTest::addColumn<QString>("game");
    QTest::newRow("agenda and game") << "Raid night"
                                     << "assets/gamecovers/siege.jpg"
                                     << "Raid night" << false << "Siege";
    QTest::newRow("blank agenda, no game") << "  \n"
                                           << ""
                                           << "No agenda" << true << "";
    QTest::newRow("cover outside the catalog") << "Chill"
                                               << "assets/gamecovers/Siege.jpg"
                                               << "Chill" << false << "";
}

void TestSheetModels::agendaSummary() {
    QFETCH(QString, agenda);
    QFETCH(QString, asset);
    QFETCH(QString, text);
    QFETCH(bool, placeholder);
    QFETCH(QString, game);
    const GroupInspectorAgendaSummaryModel summary = InspectorSheetFormat::agendaSummary(agenda, asset);
    QCOMPARE(summary.text, text);
    QCOMPARE(summary.isPlaceholder, placeholder);
    QCOMPARE(summary.gameLabel, game);
    QCOMPARE(summary.hasGameLabel(), !game.isEmpty());
    QCOMPARE(InspectorSheetFormat::gameLabel(asset), game);
}

void TestSheetModels::badges_data() {
    QTest::addColumn<QString>("kind"); // irl, online or the compliance status
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::addColumn<InspectorBadgeTone>("tone");
    QTest::newRow("arrived") << "irl" << true << "ARRIVED" << InspectorBadgeTone::green;
    QTest::newRow("en route") << "irl" << false << "EN ROUTE" << InspectorBadgeTone::grey;
    QTest::newRow("on voice") << "online" << true << "ON" << InspectorBadgeTone::green;
    QTest::newRow("off voice") << "online" << false << "OFF" << InspectorBadgeTone::grey;
    QTest::newRow("on time") << "ON TIME" << false << "ON TIME" << InspectorBadgeTone::green;
    QTest::newRow("pending") << "PENDING" << false << "PENDING" << InspectorBadgeTone::white;
    QTest::newRow("late") << "LATE" << false << "LATE" << InspectorBadgeTone::red;
    QTest::newRow("no show") << "NO SHOW" << false << "NO SHOW" << InspectorBadgeTone::red;
    QTest::newRow("hopped late") << "HOPPED LATE" << false << "HOPPED LATE" << InspectorBadgeTone::amber;
}

void TestSheetModels::badges() {
    QFETCH(QString, kind);
    QFETCH(bool, present);
    QFETCH(QString, text);
    QFETCH(InspectorBadgeTone, tone);
    GroupInspectorAttendanceBadgeModel badge;
    // For IRL the second argument decides the badge, and for online the third. The other argument
    // is always set to the opposite value to prove it is ignored.
    if (kind == QLatin1String("irl"))
        badge =
            InspectorSheetFormat::presenceBadge(true, present, !present); // voice does not count in real life
    else if (kind == QLatin1String("online"))
        badge = InspectorSheetFormat::presenceBadge(false, !present, present);
    else
        badge = InspectorSheetFormat::complianceBadge(kind);
    QCOMPARE(badge, (GroupInspectorAttendanceBadgeModel{text, tone}));
}

// The result is the cover choice after tapping the tile. Tapping the already chosen cover clears
// the choice, and the no-game tile always clears it.
void TestSheetModels::coverPicker_data() {
    QTest::addColumn<QString>("tile"); // empty: the no-game tile
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("choice");
    const QString siege = QStringLiteral("assets/gamecovers/siege.jpg");
    const QString fortnite = QStringLiteral("assets/gamecovers/fortnite.jpg");
    QTest::newRow("select a cover") << siege << "" << siege;
    QTest::newRow("switch covers") << siege << fortnite << siege;
    QTest::newRow("tap the selected cover: deselect") << siege << siege << "";
    QTest::newRow("no-game tile while a cover is chosen") << "" << siege << "";
    QTest::newRow("no-game tile while nothing is chosen") << ""
                                                          << ""
                                                          << "";
}

void TestSheetModels::coverPicker() {
    QFETCH(QString, tile);
    QFETCH(QString, selected);
    QFETCH(QString, choice);
    QCOMPARE(InspectorSheetFormat::coverPickerChoiceText(tile, selected), choice);
}

void TestSheetModels::mutePill() {
    // A default option is unmuted and offers a two-minute mute. Once muted, it offers Unmute.
    GroupInspectorMuteUserOption option;
    QCOMPARE(option.actionText(), QStringLiteral("Mute 2m"));
    option.isMuted = true;
    QCOMPARE(option.actionText(), QStringLiteral("Unmute"));
}

QTEST_GUILESS_MAIN(TestSheetModels)
#include "tst_sheetmodels.moc"
