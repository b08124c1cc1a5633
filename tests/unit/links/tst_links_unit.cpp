// Invite links (building, the accepted forms and code parsing), the console form of links
// (secrets left out), the de-duplication guards with a controlled clock, and the groups screen
// starting, re-checking and stopping the coordinator.

#include "applinks.h"
#include "appservicesfixture.h"
#include "clock.h"
#include "core/applog.h"
#include "core/apptree.h"
#include "core/deeplinkguards.h"
#include "core/invitelinks.h"
#include "groups/groupsscreen.h"
#include "groupsroutecoordinatorprobe.h"
#include "groupsscreenprobe.h"
#include "preferencesstore.h"
#include "providers/groupsroutecoordinator.h"
#include "securekeystore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

// Registering std::optional<qint64> as a meta-type lets it serve as a QTest data column and be
// read with QFETCH.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// DeepLinkGuards stores its persisted list of consumed Discord links under this preference key,
// and the tests read that list directly through it.
const QString kConsumed = QString::fromLatin1(DeepLinkGuards::kConsumedDiscordLinksKey);

// Turns milliseconds since the epoch into a clock time point, which is used to seed the manual
// clock.
platform::Clock::TimePoint at(milliseconds sinceEpoch) {
    return platform::Clock::TimePoint(sinceEpoch);
}

// Builds one persisted entry in the exact JSON text that the guards write, so whole lists can be
// compared as strings. The key is inserted without escaping, so the keys passed in contain no
// quotes.
QString entry(const QString &key, qint64 millis) {
    return QStringLiteral("{\"key\":\"%1\",\"timestampMillis\":%2}").arg(key).arg(millis);
}

} // namespace

class LinksUnit : public QObject {
    Q_OBJECT

private slots:
    void inviteParse_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<std::optional<qint64>>("code");
        const std::optional<qint64> none;
        QTest::newRow("web query") << "https://zelvora.example/invite?code=42" << std::optional<qint64>(42);
        QTest::newRow("web path join, www, http")
            << "http://WWW.zelvora.example/join/42" << std::optional<qint64>(42);
        QTest::newRow("app host invite") << "zelvora://invite?code=42" << std::optional<qint64>(42);
        QTest::newRow("app without host") << "zelvora:///invite/42" << std::optional<qint64>(42);
        // On the join host the path code is not read at all; only a query code counts, as the next
        // row shows.
        QTest::newRow("app host join, path code only") << "zelvora://join/42" << none;
        QTest::newRow("app host join, query code") << "zelvora://join/42?code=7" << std::optional<qint64>(7);
        QTest::newRow("app other host") << "zelvora://discord?code=42" << none;
        QTest::newRow("other web host") << "https://evil.example/invite?code=42" << none;
        QTest::newRow("sub-domain") << "https://app.zelvora.example/invite?code=42" << none;
        QTest::newRow("domain as suffix") << "https://notzelvora.example/invite?code=42" << none;
        QTest::newRow("other scheme") << "ftp://zelvora.example/invite?code=42" << none;
        // When both are present, the query code wins. A query code that fails to parse falls back
        // to the path code, and if there is no path code the result is empty.
        QTest::newRow("query wins over path")
            << "https://zelvora.example/join/7?code=42" << std::optional<qint64>(42);
        QTest::newRow("bad query, path")
            << "https://zelvora.example/invite/42?code=abc" << std::optional<qint64>(42);
        QTest::newRow("bad query, no path") << "https://zelvora.example/invite?code=abc" << none;
        // A path code is taken from the segment right after an invite or join segment. Here that
        // segment is not a number, so nothing parses, even though a join/4 follows later. A join
        // segment further along the path still works when it is the first one, as the "later
        // segment" row shows.
        QTest::newRow("segment after invite is no code")
            << "https://zelvora.example/invite/abc/join/4" << none;
        QTest::newRow("segments are case-sensitive") << "https://zelvora.example/Invite/42" << none;
        QTest::newRow("nothing after invite") << "https://zelvora.example/invite" << none;
        QTest::newRow("later segment") << "https://zelvora.example/a/b/join/9" << std::optional<qint64>(9);
        // Number rules: a 0x prefix selects hex (0x2A is 42), and one leading + or - is allowed.
        // Blanks around the number, doubled signs and hex digits without the prefix are refused.
        QTest::newRow("hex") << "zelvora://invite?code=0x2A" << std::optional<qint64>(42);
        QTest::newRow("signs") << "zelvora://invite?code=%2B42" << std::optional<qint64>(42);
        QTest::newRow("negative") << "zelvora://invite?code=-5" << std::optional<qint64>(-5);
        QTest::newRow("blank around") << "zelvora://invite?code=%2042" << none;
        QTest::newRow("two signs") << "zelvora://invite?code=--4" << none;
        QTest::newRow("hex digits without 0x") << "zelvora://invite?code=2A" << none;
        // Codes are qint64: 2^63 - 1 parses, and one more overflows and is refused.
        QTest::newRow("largest") << "zelvora://invite?code=9223372036854775807"
                                 << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("too large") << "zelvora://invite?code=9223372036854775808" << none;
    }
    void inviteParse() {
        QFETCH(QString, link);
        QFETCH(std::optional<qint64>, code);
        const InviteLinks links(QStringLiteral("zelvora.example"));
        const auto parsed = links.parse(QUrl(link));
        // Only the code is compared. An empty parse maps to nullopt so that both sides have the
        // same type.
        QCOMPARE(parsed ? std::optional<qint64>(parsed->code) : std::nullopt, code);
    }

    void buildsWebLinksThatParseBack() {
        // The setting may name the www. host; links use the bare domain and accept both.
        const InviteLinks links(QStringLiteral(" www.Zelvora.example "));
        QCOMPARE(links.build(42), QStringLiteral("https://zelvora.example/invite?code=42"));
        QCOMPARE(links.shareText(7),
                 QStringLiteral("Join my group on Zelvora: https://zelvora.example/invite?code=7"));
        // Round trip over zero, a value wider than 32 bits and a negative code: building a link
        // and parsing it back returns the same code.
        for (const qint64 code : {qint64(0), qint64(123456789012), qint64(-3)})
            QCOMPARE(links.parse(QUrl(links.build(code)))->code, code);
        // A default-constructed InviteLinks has no web domain, so it refuses every web link but
        // still parses app-scheme links.
        QVERIFY(!InviteLinks().parse(QUrl(QStringLiteral("https://zelvora.example/invite?code=1"))));
        QCOMPARE(InviteLinks().parse(QUrl(QStringLiteral("zelvora://invite?code=1")))->code, 1);
    }

    void logFormLeavesSecretsOut_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        // The value of each secret parameter, such as token or oobCode, is blanked. Its name
        // stays, and so do the other parameters, their order, their encoding and any fragment.
        QTest::newRow("hand-back token")
            << "zelvora://email-link-complete?flow=switch&token=s3cr%2Bet&email=a%40b.c"
            << "zelvora://email-link-complete?flow=switch&token=&email=a%40b.c";
        QTest::newRow("token last, fragment kept") << "zelvora://x?a=1&token=abc#frag"
                                                   << "zelvora://x?a=1&token=#frag";
        QTest::newRow("one-time code") << "zelvora://email-link?apiKey=k&oobCode=XYZ&mode=signIn"
                                       << "zelvora://email-link?apiKey=k&oobCode=&mode=signIn";
        // A link nested inside a parameter is decoded, has its own secret blanked, and is
        // re-encoded in place while the outer parameters stay as they were.
        QTest::newRow("nested link")
            << "zelvora://email-link?link=https%3A%2F%2Fa.example%2F%3FoobCode%3DXYZ%26mode%3DsignIn&x=1"
            << "zelvora://email-link?link=https%3A%2F%2Fa.example%2F%3FoobCode%3D%26mode%3DsignIn&x=1";
        QTest::newRow("nothing secret") << "zelvora://discord?status=error&code=access_denied"
                                        << "zelvora://discord?status=error&code=access_denied";
        // Matching is on the whole parameter name, so tokens and mytoken are kept.
        QTest::newRow("tokens only as a name part") << "zelvora://x?tokens=1&mytoken=2"
                                                    << "zelvora://x?tokens=1&mytoken=2";
    }
    void logFormLeavesSecretsOut() {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        QCOMPARE(GroupsRouteCoordinator::linkForLog(QUrl(link)), logged);
    }

    void linkKindsAndKeys() {
        GroupsRouteCoordinator::Dependencies deps;
        deps.inviteLinks = InviteLinks(QStringLiteral("zelvora.example"));
        const GroupsRouteCoordinator coordinator(deps);
        // Every form of one invite shares a key; other links are keyed by their text.
        QCOMPARE(GroupsRouteCoordinatorProbe::buildDeepLinkKey(
                     coordinator, QUrl(QStringLiteral("https://zelvora.example/invite?code=42"))),
                 QStringLiteral("invite:42"));
        // The hex code in a path on the hostless form gives the same key as the decimal query
        // form, because 0x2a is 42, so both forms are de-duplicated together.
        QCOMPARE(GroupsRouteCoordinatorProbe::buildDeepLinkKey(coordinator,
                                                               QUrl(QStringLiteral("zelvora:///join/0x2a"))),
                 QStringLiteral("invite:42"));
        QCOMPARE(GroupsRouteCoordinatorProbe::buildDeepLinkKey(
                     coordinator, QUrl(QStringLiteral("zelvora://discord?status=success"))),
                 QStringLiteral("zelvora://discord?status=success"));

        // A Discord status link uses the app scheme with the host discord, matched
        // case-insensitively, or has discord as the first path segment of any URL. A discord
        // segment later in the path does not count, and neither does an invite link.
        QVERIFY(GroupsRouteCoordinatorProbe::isDiscordStatusUri(
            QUrl(QStringLiteral("ZELVORA://Discord?status=x"))));
        QVERIFY(GroupsRouteCoordinatorProbe::isDiscordStatusUri(
            QUrl(QStringLiteral("https://a.example/discord/cb"))));
        QVERIFY(!GroupsRouteCoordinatorProbe::isDiscordStatusUri(
            QUrl(QStringLiteral("https://a.example/x/discord"))));
        QVERIFY(!GroupsRouteCoordinatorProbe::isDiscordStatusUri(
            QUrl(QStringLiteral("zelvora://invite?code=1"))));
        // A live-activity launch needs the la scheme with the app's name as host, matched
        // case-insensitively. The app scheme with host la is not one.
        QVERIFY(GroupsRouteCoordinatorProbe::isLiveActivityLaunch(QUrl(QStringLiteral("LA://Zelvora/open"))));
        QVERIFY(!GroupsRouteCoordinatorProbe::isLiveActivityLaunch(QUrl(QStringLiteral("zelvora://la"))));
    }

    // Handled keys stay "recent" for exactly 8 seconds; in-flight keys are exclusive.
    void recentAndInFlight() {
        // In-memory preferences and a manual clock keep the test away from the disk and the wall
        // clock.
        platform::MemoryPreferencesStore preferences;
        platform::ManualClock clock(at(milliseconds(1'700'000'000'000)));
        DeepLinkGuards guards(&preferences, &clock);

        // beginHandling returns false while the same key is still in flight. Other keys are
        // independent, and finishHandling frees the key so it can begin again.
        QVERIFY(guards.beginHandling(QStringLiteral("a")));
        QVERIFY(!guards.beginHandling(QStringLiteral("a")));
        QVERIFY(guards.beginHandling(QStringLiteral("b")));
        guards.finishHandling(QStringLiteral("a"));
        QVERIFY(guards.beginHandling(QStringLiteral("a")));

        QVERIFY(!guards.wasHandledRecently(QStringLiteral("a")));
        // Marking a key handled is separate from the in-flight set; before markHandled the key is
        // not recent.
        guards.markHandled(QStringLiteral("a"));
        clock.advance(seconds(8));
        // At exactly 8 seconds the key is still recent, so the window's end is inclusive; one more
        // millisecond ends it.
        QVERIFY(guards.wasHandledRecently(QStringLiteral("a")));
        QVERIFY(!guards.wasHandledRecently(QStringLiteral("b")));
        clock.advance(milliseconds(1));
        QVERIFY(!guards.wasHandledRecently(QStringLiteral("a")));
        // Leaving the recent window does not remove the key from the record kept for this process.
        QVERIFY(guards.wasHandledInThisProcess(QStringLiteral("a")));
        QVERIFY(!preferences.contains(kConsumed)); // only Discord links are persisted, by the caller
    }

    // The persisted list: its entry form, 15 minutes of life, 20 entries, bad entries dropped,
    // and it survives the process (a new guards object over the same preferences).
    void consumedDiscordLinks() {
        platform::MemoryPreferencesStore preferences;
        const qint64 start = 1'700'000'000'000;
        platform::ManualClock clock(at(milliseconds(start)));
        const QString link = QStringLiteral("zelvora://discord?status=success");
        {
            // This first guards object is destroyed before a second one is built over the same
            // preferences, which stands for a restart of the process.
            DeepLinkGuards guards(&preferences, &clock);
            guards.markHandledPersistently(link);
        }
        // Each link gets one entry holding the key and the clock's time in milliseconds.
        QCOMPARE(*preferences.getStringList(kConsumed), QStringList{entry(link, start)});

        DeepLinkGuards afterRestart(&preferences, &clock);
        clock.advance(minutes(15));
        // Exactly 15 minutes after marking, the link is still inside its lifetime, and it matches
        // on its exact text only; one millisecond later it has expired.
        QVERIFY(afterRestart.wasHandledPersistently(link));
        QVERIFY(!afterRestart.wasHandledPersistently(QStringLiteral("zelvora://discord?status=error")));
        clock.advance(milliseconds(1));
        QVERIFY(!afterRestart.wasHandledPersistently(link));
        QCOMPARE(*preferences.getStringList(kConsumed), QStringList()); // pruned on reading

        // Entries that do not decode are dropped by both operations.
        const qint64 now = start + 15 * 60'000 + 1;
        // The list mixes entries that cannot be decoded: text that is not JSON, a JSON array, a
        // missing timestamp, a string timestamp, a fractional timestamp and a non-string key. One
        // valid entry comes last. Only that entry is found and written back. Its time is start
        // plus 15 minutes and 1 ms, which is the clock's current time, so it is fresh.
        preferences.setStringList(
            kConsumed,
            {QStringLiteral("not json"), QStringLiteral("[1]"), QStringLiteral("{\"key\":\"k\"}"),
             QStringLiteral("{\"key\":\"k\",\"timestampMillis\":\"%1\"}").arg(now),
             QStringLiteral("{\"key\":\"k\",\"timestampMillis\":%1.5}").arg(now),
             QStringLiteral("{\"key\":7,\"timestampMillis\":%1}").arg(now), entry(QStringLiteral("k"), now)});
        QVERIFY(afterRestart.wasHandledPersistently(QStringLiteral("k")));
        QCOMPARE(*preferences.getStringList(kConsumed), QStringList{entry(QStringLiteral("k"), now)});

        // Twenty-one entries: the oldest goes.
        for (int i = 1; i <= 20; ++i) {
            // Each mark comes one second after the last, so the entries are ordered by time. With
            // "k" already stored, twenty new entries make twenty-one, and the oldest, "k", is
            // dropped.
            clock.advance(seconds(1));
            afterRestart.markHandledPersistently(QString::number(i));
        }
        QStringList kept = *preferences.getStringList(kConsumed);
        QCOMPARE(kept.size(), 20);
        // The list runs from oldest to newest: key "1" heads it and "20" ends it.
        QCOMPARE(QJsonDocument::fromJson(kept.first().toUtf8()).object().value("key").toString(),
                 QStringLiteral("1"));
        QCOMPARE(QJsonDocument::fromJson(kept.last().toUtf8()).object().value("key").toString(),
                 QStringLiteral("20"));
        QVERIFY(!afterRestart.wasHandledPersistently(QStringLiteral("k")));
        QVERIFY(afterRestart.wasHandledPersistently(QStringLiteral("1")));
    }

    // The groups screen starts the tree's coordinator (start-up link, stream), has it look at the
    // latest link only when the app comes back to the foreground, and stops it when it goes.
    void groupsScreenDrivesTheCoordinator() {
        // The app-links object is moved into the services, and a raw pointer is kept so the test
        // can still set and deliver links through it.
        AppServices services = memoryAppServices();
        auto owned = std::make_unique<platform::MemoryAppLinks>();
        platform::MemoryAppLinks *links = owned.get();
        links->setInitialLink(QUrl(QStringLiteral("la://zelvora/start")));
        services.setAppLinks(std::move(owned));
        AppTree tree(&services, 1);
        QStringList lines;
        // The sink records log lines in order, so the test can see which links the coordinator
        // handled and through which path.
        setAppLogSink([&lines](const QString &line) { lines << line; });

        auto screen = std::make_unique<GroupsScreenState>();
        screen->setTree(&tree);
        // This link is delivered before the first activation. After that activation it is logged
        // as a stream link, following the start-up link and the notification notice.
        links->deliver(QUrl(QStringLiteral("la://zelvora/next")));
        GroupsScreenProbe::onApplicationStateChanged(*screen,
                                                     Qt::ApplicationActive); // the window's first activation
        QCOMPARE(lines, (QStringList{"Handled initial live activity launch link: la://zelvora/start",
                                     "(6e) Push notifications are not supported on windows; skipping "
                                     "notification listeners.",
                                     "Handled stream live activity launch link: la://zelvora/next"}));
        // Going inactive and then active again makes one re-check of the latest link. A second
        // active state with no inactive one in between logs nothing, so only four lines exist.
        GroupsScreenProbe::onApplicationStateChanged(*screen, Qt::ApplicationInactive);
        GroupsScreenProbe::onApplicationStateChanged(*screen, Qt::ApplicationActive);
        GroupsScreenProbe::onApplicationStateChanged(*screen, Qt::ApplicationActive);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.last(), QStringLiteral("Handled latest live activity launch link: la://zelvora/next"));

        // Destroying the screen stops both coordinator listening and notification listening, so a
        // link delivered afterwards adds no line.
        screen.reset();
        QVERIFY(!tree.groupsRouteCoordinator()->isListening());
        QVERIFY(!tree.notificationProvider()->listening());
        links->deliver(QUrl(QStringLiteral("la://zelvora/after")));
        QCOMPARE(lines.size(), 4);
        // The sink is cleared because its lambda holds a reference to a local list that goes out
        // of scope at the end of the test.
        setAppLogSink({});
    }
};

QTEST_MAIN(LinksUnit)
#include "tst_links_unit.moc"
