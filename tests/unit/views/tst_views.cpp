// The views' decisions without a window: the groups grid and its create-group dialog, the text
// prompt, the profile picture's seed colours and what a group cell shows.

#include "core/apptextstyles.h"
#include "core/platform_text_prompt.h"
#include "groups/groupcell.h"
#include "groups/groupsgridmodel.h"
#include "groups/groupsscreen.h"
#include "groupsscreenprobe.h"
#include "inspector/hop_session_stage.h"
#include "preferencesstore.h"
#include "profile/profiledisplay.h"
#include "providers/groupprovider.h"
#include "providertestsupport.h"
#include "securekeystore.h"

#include "appservicesfixture.h"
#include "clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

// Tests the view-side state classes without a window: grid cells and layout, incremental grid
// model updates, group cell content and timing, the text prompt and create-group dialog, text
// styles, and profile seed colours and fallbacks. Small helpers build plain Group and HopSession
// values. ScriptedDialogs stands in for the UI dialogs, so prompts answer from a queue and record
// what was asked and shown. Tests that reach GroupProvider use in-memory app services, with an
// unreachable server. The metatype declarations let QTest data columns hold these types.
Q_DECLARE_METATYPE(zelvora::HopSessionStage)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

/// Answers prompts from a script (nothing = cancel) and records what was asked and shown.
class ScriptedDialogs : public Dialogs {
public:
    // Consumed front first by prompt. Both an empty queue and a nullopt entry answer as a cancel.
    QList<std::optional<QStringList>> answers;
    QList<PromptOptions> asked;
    // Filled by both showMessage and choose, so the tests can check every title that was shown.
    QList<QPair<QString, QString>> messages;

    QCoro::Task<> showMessage(QString title, QString message) override {
        messages.append({title, message});
        co_return;
    }
    // Always picks the first choice, index 0, after recording the title and message.
    QCoro::Task<int> choose(QString title, QString message, QStringList) override {
        messages.append({title, message});
        co_return 0;
    }
    QCoro::Task<std::optional<QStringList>> prompt(PromptOptions options) override {
        asked.append(options);
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

// Member ids run 1 to n. With zero members, groupUsers stays unset, which gives a memberCount of
// 0.
Group group(qint64 id, const QString &name, int members = 0) {
    Group g;
    g.id = id;
    g.name = name;
    if (members > 0) {
        QList<GroupUser> users;
        for (int i = 0; i < members; ++i) {
            GroupUser u;
            u.id = i + 1;
            u.groupId = id;
            users.append(u);
        }
        g.groupUsers = users;
    }
    return g;
}

QList<Group> groups(int count) {
    QList<Group> list;
    for (int i = 0; i < count; ++i)
        list.append(group(i + 1, QStringLiteral("g%1").arg(i + 1, 2, 10, QLatin1Char('0'))));
    return list;
}

// The id and group id are fixed at 1. A nullopt actual time means the hop has only a proposed
// time.
HopSession hop(Instant proposed, std::optional<Instant> actual, bool ended = false) {
    HopSession h;
    h.id = 1;
    h.groupId = 1;
    h.proposedTime = proposed;
    h.actualTime = actual;
    h.isEnded = ended;
    h.dateCreated = proposed;
    return h;
}

} // namespace

namespace zelvora {
/// The seed colour rules, private to the display state.
struct ProfileDisplayProbe {
    // Passes straight through to private statics of ProfileDisplayState.
    static QColor _stableSeedHash(const QString &seed) { return ProfileDisplayState::_stableSeedHash(seed); }
    static QList<QColor> _monochromaticPaletteFromSeed(const QString &seed) {
        return ProfileDisplayState::_monochromaticPaletteFromSeed(seed);
    }
};
} // namespace zelvora

class TestViews : public QObject {
    Q_OBJECT
private slots:
    // Below 12 groups, a create cell follows them (n + 1 cells). From 12 groups on, the grid holds
    // 12 cells and no create cell, so 15 groups still give 12.
    void gridCells_data() {
        QTest::addColumn<int>("groupCount");
        QTest::addColumn<int>("cells");
        QTest::addColumn<bool>("endsWithCreateCell");
        QTest::newRow("no groups") << 0 << 1 << true;
        QTest::newRow("one group") << 1 << 2 << true;
        QTest::newRow("11 groups") << 11 << 12 << true;
        QTest::newRow("12 groups") << 12 << 12 << false;
        QTest::newRow("15 groups") << 15 << 12 << false;
    }
    void gridCells() {
        QFETCH(int, groupCount);
        QFETCH(int, cells);
        QFETCH(bool, endsWithCreateCell);
        const QList<Group> list = groups(groupCount);
        const auto built = GroupsScreenState::buildCells(list, Instant{});
        QCOMPARE(built.size(), cells);
        QCOMPARE(GroupsScreenState::cellCount(groupCount), cells);
        QCOMPARE(built.last().isCreateCell, endsWithCreateCell);
        // The groups keep the provider's order; only the last cell may be the create cell.
        for (int i = 0; i < built.size() - (endsWithCreateCell ? 1 : 0); ++i) {
            QVERIFY(!built.at(i).isCreateCell);
            QCOMPARE(built.at(i).name, list.at(i).name);
            QCOMPARE(built.at(i).groupId, *list.at(i).id);
        }
    }

    // Updates keep the cells that stay (their views and entrances), add or remove at the end.
    void gridModelUpdatesByPosition() {
        GroupsGridModel model;
        model.setCells(GroupsScreenState::buildCells(groups(2), Instant{}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // Row 2 turns from the create cell into g03 in place (one dataChanged), and a new create
        // cell is inserted at row 3.
        model.setCells(GroupsScreenState::buildCells(groups(3), Instant{})); // create cell → g03, + create
        QCOMPARE(model.count(), 4);
        QCOMPARE(inserted.count(), 1);
        // rowsInserted passes the parent, first and last rows; argument 1 is the first inserted
        // row.
        QCOMPARE(inserted.first().at(1).toInt(), 3);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QCOMPARE(model.data(model.index(2), GroupsGridModel::NameRole).toString(), QStringLiteral("g03"));
        QVERIFY(model.data(model.index(3), GroupsGridModel::IsCreateCellRole).toBool());

        model.setCells(GroupsScreenState::buildCells(groups(3), Instant{}));
        QCOMPARE(changed.count(), 1); // nothing changed, nothing announced

        // Shrinking to the lone create cell removes rows 1 to 3 as one range, with no model reset.
        model.setCells(GroupsScreenState::buildCells({}, Instant{}));
        QCOMPARE(model.count(), 1);
        QCOMPARE(removed.count(), 1);
        QVERIFY(model.data(model.index(0), GroupsGridModel::IsCreateCellRole).toBool());
        QCOMPARE(reset.count(), 0);
    }

    void gridLayout_data() {
        QTest::addColumn<qreal>("screenWidth");
        QTest::addColumn<qreal>("gridWidth");
        QTest::addColumn<qreal>("cellSize");
        // 430 minus 48 of margins gives 382. Two columns with a 14 gap then give (382 - 14) / 2 =
        // 184, and the wide case gives (640 - 14) / 2 = 313.
        QTest::newRow("phone") << 430.0 << 382.0 << 184.0;
        QTest::newRow("wide window: at most 640") << 1280.0 << 640.0 << 313.0;
        // Margins wider than the screen give zero, never a negative width or size.
        QTest::newRow("narrower than the margins") << 40.0 << 0.0 << 0.0;
    }
    void gridLayout() {
        QFETCH(qreal, screenWidth);
        QFETCH(qreal, gridWidth);
        QFETCH(qreal, cellSize);
        GroupsScreenState state;
        QCOMPARE(state.gridWidth(screenWidth), gridWidth);
        QCOMPARE(state.cellSize(screenWidth), cellSize);
        // The top margin grows with the given value: 0 gives 36 and 20 gives 44.
        QCOMPARE(state.topMargin(0), 36.0);
        QCOMPARE(state.topMargin(20), 44.0);
    }

    // The alarm shows only when the hop has an agreed time at or before now and has not ended. A
    // proposed time alone, or an agreed time one second ahead, shows none.
    void cellShowsAlarmOnlyWhenTheHopIsDue_data() {
        QTest::addColumn<QList<HopSession>>("sessions");
        QTest::addColumn<bool>("alarm");
        const Instant now = makeInstant(2026, 12, 15, 18, 0, 0);
        QTest::newRow("proposeHop: no hops") << QList<HopSession>{} << false;
        QTest::newRow("confirmHop") << QList<HopSession>{hop(now + hours(1), {})} << false;
        QTest::newRow("zelvoraApproaching") << QList<HopSession>{hop(now, now + seconds(1))} << false;
        QTest::newRow("zelvora: due now") << QList<HopSession>{hop(now, now)} << true;
        QTest::newRow("zelvora: hours ago, not ended") << QList<HopSession>{hop(now, now - hours(3))} << true;
        QTest::newRow("ended") << QList<HopSession>{hop(now, now - hours(3), true)} << false;
    }
    void cellShowsAlarmOnlyWhenTheHopIsDue() {
        QFETCH(QList<HopSession>, sessions);
        QFETCH(bool, alarm);
        Group g = group(5, QStringLiteral("Raiders"), 3);
        // No sessions leaves hopSessions unset instead of setting an empty list.
        if (!sessions.isEmpty())
            g.hopSessions = sessions;
        const auto content = GroupCellState::describe(g, makeInstant(2026, 12, 15, 18, 0, 0));
        QCOMPARE(content.showsAlarm, alarm);
        QCOMPARE(content.memberCount, 3);
        QCOMPARE(content.groupId, qint64(5));
        // A group without members reports 0.
        QCOMPARE(GroupCellState::describe(group(6, QStringLiteral("x")), Instant{}).memberCount, 0);
    }

    void cellSizesAndTiming() {
        // The delay grows by 25 per index: 100 + 11 × 25 = 375.
        QCOMPARE(GroupCellState::entranceDelayFor(0), 100);
        QCOMPARE(GroupCellState::entranceDelayFor(11), 375);
        QCOMPARE(GroupCellState::createCircleSizeFor(100), 42.0); // 28 kept at the minimum
        // The circle is 0.28 of the cell size, kept between 42 and 58.
        QCOMPARE(GroupCellState::createCircleSizeFor(184), 51.52);
        QCOMPARE(GroupCellState::createCircleSizeFor(313), 58.0); // 87.64 kept at the maximum
        QCOMPARE(GroupCellState::createIconSizeFor(200), 28.0);
    }

    // The cell's fixed texts, read as the view reads them.
    void cellTexts() {
        // Read through property() by name, so these texts must be exposed as Qt properties to
        // reach the view.
        GroupCellState cell;
        QCOMPARE(cell.property("createTitle").toString(), QStringLiteral("Create Group"));
        QCOMPARE(cell.property("createSubtitle").toString(), QStringLiteral("New group"));
        QCOMPARE(cell.property("alarmText").toString(), QString::fromUtf8("\xF0\x9F\x9A\xA8"));
    }

    // The screen's grid follows the provider: nothing loaded yet is just the create cell.
    void screenRebuildsOnProviderNotice() {
        AppServices services = memoryAppServices();
        FakeUi ui;
        PhoenixProvider phoenix;
        GroupProvider provider(services.client(), &phoenix, ui.services());
        GroupsScreenState state;
        state.attach({&provider, nullptr, &ui, nullptr});
        // With nothing loaded yet, the grid holds only the create cell.
        QCOMPARE(state.cells()->count(), 1);
        QVERIFY(state.cells()->cells().first().isCreateCell);
        // attach received no router (nullptr), so openGroup reports false.
        QVERIFY(!state.openGroup(1)); // no routing: nothing to open
    }

    void createGroupDialog_data() {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<bool>("reachesProvider");
        QTest::newRow("cancelled") << std::optional<QString>() << false;
        // Empty and spaces-only names are stopped before the provider, as a cancel is.
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("only spaces") << std::optional<QString>(QStringLiteral("   ")) << false;
        QTest::newRow("a name") << std::optional<QString>(QStringLiteral("  Squad ")) << true;
    }
    void createGroupDialog() {
        QFETCH(std::optional<QString>, answer);
        QFETCH(bool, reachesProvider);
        AppServices services = memoryAppServices();
        FakeUi ui;
        ScriptedDialogs dialogs;
        // The row's answer becomes the only field's value, and a missing answer stays a cancel.
        dialogs.answers = {answer ? std::optional<QStringList>(QStringList{*answer}) : std::nullopt};
        PhoenixProvider phoenix;
        UiServices uiServices = ui.services();
        uiServices.dialogs = &dialogs;
        GroupProvider provider(services.client(), &phoenix, uiServices);
        GroupsScreenState state;
        state.attach({&provider, nullptr, &dialogs, nullptr});

        LogCapture log;
        // finish drives the coroutine to its end; the dialog flow returns an empty QString.
        QCOMPARE(finish(GroupsScreenProbe::showCreateGroupDialog(state)), QString());

        QCOMPARE(dialogs.asked.size(), 1);
        const Dialogs::PromptOptions &asked = dialogs.asked.first();
        QCOMPARE(asked.title, QStringLiteral("Create Group"));
        QCOMPARE(asked.okLabel, QStringLiteral("Create"));
        QCOMPARE(asked.fields.size(), 1);
        QCOMPARE(asked.fields.first().placeholder, QStringLiteral("Group name"));
        QCOMPARE(asked.fields.first().maxLength, 20);
        QCOMPARE(asked.fields.first().initialText, QString());
        // The server is unreachable here: a call that was made ends in the provider's own
        // "Connection error" and never in "Success".
        QCOMPARE(log.count(QStringLiteral("creating group...")), reachesProvider ? 1 : 0);
        QStringList titles;
        for (const auto &m : dialogs.messages)
            titles << m.first;
        QCOMPARE(titles, reachesProvider ? QStringList{QStringLiteral("Connection error")} : QStringList());
        // The provider shows one overlay for each call that reaches it.
        QCOMPARE(ui.overlaysShown, reachesProvider ? 1 : 0);
    }

    void promptCutsToMaxLengthAndCancelsWithNothing() {
        ScriptedDialogs dialogs;
        PlatformTextPromptField name;
        name.key = QStringLiteral("name");
        name.placeholder = QStringLiteral("Name");
        name.initialValue = QStringLiteral("Bob");
        name.maxLength = 20;
        PlatformTextPromptField note;
        note.key = QStringLiteral("note");

        // Both fields in one dialog. A pasted text longer than the limit is cut; texts come
        // back untrimmed.
        dialogs.answers = {QStringList{QStringLiteral(" abcdefghijklmnopqrstuvwxyz"), QString()}};
        auto values =
            value(PlatformTextPrompt::show(&dialogs, QStringLiteral("Save"), {name, note},
                                           QStringLiteral("Profile"), QStringLiteral("Who are you?")));
        QVERIFY(values.has_value());
        QCOMPARE(values->value(QStringLiteral("name")), QStringLiteral(" abcdefghijklmnopqrs"));
        QVERIFY(values->contains(QStringLiteral("note")));
        // A field answered with an empty text is still present in the map.
        QCOMPARE(values->value(QStringLiteral("note")), QString());
        QCOMPARE(dialogs.asked.size(), 1);
        const Dialogs::PromptOptions &asked = dialogs.asked.first();
        QCOMPARE(asked.okLabel, QStringLiteral("Save"));
        QCOMPARE(asked.message, QStringLiteral("Who are you?"));
        QCOMPARE(asked.fields.size(), 2);
        QCOMPARE(asked.fields.at(0).initialText, QStringLiteral("Bob"));
        QCOMPARE(asked.fields.at(0).maxLength, 20);
        // A field whose limit is left unset passes a limit of 0 to the dialog.
        QCOMPARE(asked.fields.at(1).maxLength, 0);

        // Cancelling gives nothing, not an empty map.
        dialogs.asked.clear();
        dialogs.answers = {std::nullopt};
        // A cancel is reported as nullopt, not an empty map.
        values = value(
            PlatformTextPrompt::show(&dialogs, QStringLiteral("Save"), {name, note}, QStringLiteral("P")));
        QVERIFY(!values.has_value());
        QCOMPARE(dialogs.asked.size(), 1);
    }

    void textScale() {
        struct Row {
            const char *name;
            TextStyle style;
            bool title;
            int size;
            int weight;
            qreal lineHeight;
            qreal alpha;
        };
        // Only the title styles use Space Grotesk. Every colour has full red, and only bodySmall
        // is dimmed, to 0.75 alpha.
        const QList<Row> rows{
            {"displayLarge", AppTextStyles::displayLarge(), false, 50, 900, 1.2, 1},
            {"displayMedium", AppTextStyles::displayMedium(), true, 24, 700, 1.05, 1},
            {"headlineLarge", AppTextStyles::headlineLarge(), true, 40, 700, 0.95, 1},
            {"titleLarge", AppTextStyles::titleLarge(), true, 28, 700, 1.0, 1},
            {"titleMedium", AppTextStyles::titleMedium(), true, 18, 700, 1.05, 1},
            {"titleSmall", AppTextStyles::titleSmall(), true, 16, 700, 1.1, 1},
            {"bodyLarge", AppTextStyles::bodyLarge(), false, 16, 700, 1.2, 1},
            {"bodyMedium", AppTextStyles::bodyMedium(), false, 14, 400, 1.2, 1},
            {"bodySmall", AppTextStyles::bodySmall(), false, 10, 400, 1.2, 0.75},
            {"labelLarge", AppTextStyles::labelLarge(), false, 16, 600, 1.2, 1},
            {"labelMedium", AppTextStyles::labelMedium(), false, 14, 600, 1.2, 1},
        };
        for (const Row &r : rows) {
            QVERIFY2(r.style.font.pixelSize() == r.size, r.name);
            QVERIFY2(r.style.font.weight() == r.weight, r.name);
            QVERIFY2(qFuzzyCompare(r.style.lineHeight, r.lineHeight), r.name);
            QVERIFY2((r.style.font.family() == QStringLiteral("Space Grotesk")) == r.title, r.name);
            QVERIFY2(qAbs(r.style.color.alphaF() - r.alpha) < 0.01 && r.style.color.red() == 255, r.name);
        }
        const TextStyle quote = AppTextStyles::flourish(Qt::yellow, 22);
        QCOMPARE(quote.font.family(), QStringLiteral("Monsieur La Doulaise"));
        QCOMPARE(quote.color, QColor(Qt::yellow));
        QCOMPARE(quote.lineHeight, 0.9);
        QVERIFY(qAbs(quote.font.letterSpacing() - 0.2) < 0.02); // QFont keeps 1/64 steps
        QCOMPARE(AppTextStyles::body(12, Qt::red, 500).color, QColor(Qt::red));

        // Chrome colours are white at low alpha; border() defaults to a width of 1.
        QCOMPARE(AppChrome::borderColor(), QColor::fromRgbF(1, 1, 1, 0.08f));
        QCOMPARE(AppChrome::border(0.38).color, QColor::fromRgbF(1, 1, 1, 0.38f));
        QCOMPARE(AppChrome::border().width, 1.0);
        QCOMPARE(AppChrome::surface(), QColor::fromRgbF(1, 1, 1, 0.05f));
    }

    void seedColours() {
        QCOMPARE(ProfileDisplayState::seedHash(QStringLiteral("a")), 0xE40C292Cu);
        QCOMPARE(ProfileDisplayProbe::_stableSeedHash(QStringLiteral("a")), QColor::fromRgba(0xFF9333EA));
        // Code units beyond 255 are XORed whole, not byte by byte.
        QCOMPARE(ProfileDisplayState::seedHash(QString(QChar(0x0100))), 0x050ACA1Fu);
        // A character outside the basic plane is two code units.
        QCOMPARE(ProfileDisplayState::seedHash(QStringLiteral("\U0001F6A8")), 0x23324F40u);

        const auto defaults =
            ProfileDisplayProbe::_monochromaticPaletteFromSeed(QStringLiteral("zelvora-profile-default"));
        // Null and empty seeds both fall back to the default seed's palette.
        QCOMPARE(ProfileDisplayProbe::_monochromaticPaletteFromSeed(QString()), defaults);
        QCOMPARE(ProfileDisplayProbe::_monochromaticPaletteFromSeed(QStringLiteral("")), defaults);

        const QColor base = QColor::fromRgba(0xFF9333EA).toHsl();
        const auto palette = ProfileDisplayProbe::_monochromaticPaletteFromSeed(QStringLiteral("a"));
        QCOMPARE(palette.size(), 4);
        // Four shades share the seed colour's hue and saturation and step lightness by 0.12, from
        // 0.26 to 0.62.
        const float lightness[] = {0.26f, 0.38f, 0.50f, 0.62f};
        for (int i = 0; i < 4; ++i) {
            const QColor c = palette.at(i).toHsl();
            QCOMPARE(c.alpha(), 255);
            QVERIFY(qAbs(c.hslHueF() - base.hslHueF()) < 0.01);
            QVERIFY(qAbs(c.hslSaturationF() - base.hslSaturationF()) < 0.01);
            QVERIFY(qAbs(c.lightnessF() - lightness[i]) < 0.01);
        }
        // The same seed always gives the same palette.
        QCOMPARE(ProfileDisplayProbe::_monochromaticPaletteFromSeed(QStringLiteral("uid-42")),
                 ProfileDisplayProbe::_monochromaticPaletteFromSeed(QStringLiteral("uid-42")));
    }

    void profileFallbacks() {
        ProfileDisplayState state;
        state.setSize(30);
        // The order of precedence is an image URL, then the mesh gradient, then the icon.
        QCOMPARE(state.content(), ProfileDisplayState::Content::icon);
        // At size 30, the icon is 20.
        QCOMPARE(state.iconSize(), 20.0);
        QCOMPARE(state.cornerRadius(), 0.0);
        state.setMeshGradientFallback(true);
        QCOMPARE(state.content(), ProfileDisplayState::Content::meshGradient);
        state.setImageUrl(QStringLiteral("https://example.test/p.png"));
        QCOMPARE(state.content(), ProfileDisplayState::Content::picture);
        state.setRounded(true);
        // Rounding gives a corner radius of 10 at size 30; it is 0 without rounding.
        QCOMPARE(state.cornerRadius(), 10.0);
    }
};

// Runs the slots without creating a GUI application; no window is shown.
QTEST_GUILESS_MAIN(TestViews)
#include "tst_views.moc"
