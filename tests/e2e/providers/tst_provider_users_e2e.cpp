// UserProvider against a real zelvora-server: loading, profile and sound changes with their list
// rules, refusals versus connection errors, and the restart after a connection error.

#include "providers/userprovider.h"
#include "providertestsupport.h"
#include "serverharness.h"

#include <QTest>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

// Names in list order, for comparing the provider's sound list and copies taken from it.
QStringList soundNames(const QList<UserSound> &sounds) {
    QStringList names;
    for (const UserSound &s : sounds)
        names << s.name;
    return names;
}

// ui and phoenix are declared before provider, so both exist when the provider is given their
// addresses. screen is the context passed to each call.
struct Session {
    explicit Session(Member &member)
        : provider(member.client.get(), &phoenix, &ui) {}
    FakeUi ui;
    PhoenixProvider phoenix;
    UserProvider provider;
    QObject screen;
};

} // namespace

// Each test starts its own server, since the second test stops its server midway.
class UserProviderEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void loadsAndChangesTheUserAndSounds() {
        ServerProcess server;
        QVERIFY(server.start());
        Member alice = signUp(server);
        LogCapture log;
        Session s(alice);

        // Loading fills in the user and the voice cue setting, which must match what the client
        // reads from the server. A new member has no sounds.
        QVERIFY(value(s.provider.getUser()));
        QCOMPARE(s.provider.user()->uid, alice.user.uid);
        QCOMPARE(s.provider.voiceCuePlaybackEnabled(),
                 QCoro::waitFor(alice.client->user.isVoiceCuePlaybackEnabled()));
        QVERIFY(s.provider.userSounds().isEmpty());

        QVERIFY(finish(s.provider.changeUserFullName(&s.screen, QStringLiteral("Alice"))).isEmpty());
        QCOMPARE(s.provider.fullName(), QStringLiteral("Alice"));

        const QString hornUrl = upload(server, alice, QStringLiteral("voice-cues/a/horn.mp3"),
                                       QByteArray(2048, 'h'), "audio/mpeg");
        const QString bellUrl = upload(server, alice, QStringLiteral("voice-cues/a/bell.mp3"),
                                       QByteArray(1024, 'b'), "audio/mpeg");
        // The two uploads give the sounds real addresses on the server; both must be non-empty.
        QVERIFY(!hornUrl.isEmpty() && !bellUrl.isEmpty());
        const auto horn = value(
            s.provider.createUserSound(&s.screen, hornUrl, milliseconds(1500), 2048, QStringLiteral("Horn")));
        QVERIFY(horn);
        QTest::qWait(5); // distinct creation times
        const auto bell = value(
            s.provider.createUserSound(&s.screen, bellUrl, milliseconds(900), 1024, QStringLiteral("Bell")));
        QVERIFY(bell);
        // Sounds are listed in creation order, Horn then Bell.
        QCOMPARE(soundNames(s.provider.userSounds()), (QStringList{"Horn", "Bell"}));

        const QList<UserSound> heldByAScreen = s.provider.userSounds();
        // Renaming returns the renamed sound and replaces its entry in the provider's list.
        const auto renamed = value(s.provider.renameUserSound(&s.screen, QStringLiteral("Siren"), *horn->id));
        QCOMPARE(renamed->name, QStringLiteral("Siren"));
        QCOMPARE(soundNames(s.provider.userSounds()), (QStringList{"Siren", "Bell"}));
        QCOMPARE(soundNames(heldByAScreen), (QStringList{"Horn", "Bell"})); // a copy, never changed

        // Setting the intro sound stores the address, and passing nullopt clears it again.
        QVERIFY(value(s.provider.changeIntroSoundUrl(&s.screen, hornUrl)));
        QCOMPARE(s.provider.user()->introSoundUrl, std::optional(hornUrl));
        QVERIFY(value(s.provider.changeIntroSoundUrl(&s.screen, std::nullopt)));
        QCOMPARE(s.provider.user()->introSoundUrl, std::nullopt);

        QVERIFY(value(s.provider.deleteUserSound(&s.screen, *horn->id)));
        QCOMPARE(soundNames(s.provider.userSounds()), QStringList{"Bell"});
        // After deleting, the list loaded back from the server agrees with the local one.
        QCOMPARE(soundNames(value(s.provider.loadUserSounds(&s.screen))), QStringList{"Bell"});

        QVERIFY(s.ui.alerts.isEmpty());
        // Each operation's start line must appear in the log.
        for (const char *line :
             {"(3) Fetching current user...", "Changing user full name...", "Creating user sound...",
              "Renaming user sound...", "Changing intro sound URL...", "Deleting user sound..."})
            QVERIFY2(log.lines.contains(QString::fromLatin1(line)), line);

        // Another user's sound cannot be renamed: the refusal leaves the list alone.
        Member bob = signUp(server);
        Session b(bob);
        QVERIFY(value(b.provider.getUser()));
        // Bob renaming Alice's sound gets nullopt, an alert and no restart.
        QCOMPARE(value(b.provider.renameUserSound(&b.screen, QStringLiteral("Mine"), *bell->id)),
                 std::nullopt);
        QCOMPARE(b.ui.alertTitles(), QStringList{"Operation not allowed"});
        QVERIFY(!b.phoenix.rebirthRequested());
    }

    void refusalsDoNotRestartConnectionErrorsDo() {
        ServerProcess server;
        QVERIFY(server.start());
        Member alice = signUp(server);
        LogCapture log;
        Session s(alice);
        QVERIFY(value(s.provider.getUser()));
        QVERIFY(finish(s.provider.changeUserFullName(&s.screen, QStringLiteral("Alice"))).isEmpty());
        QCOMPARE(s.provider.fullName(), QStringLiteral("Alice"));

        // A name the server refuses (more than 20 characters) is a refusal, not a connection error.
        QVERIFY(finish(s.provider.changeUserFullName(&s.screen, QString(21, QLatin1Char('n')))).isEmpty());
        QCOMPARE(s.ui.alertTitles(), QStringList{"Operation not allowed"});
        QCOMPARE(s.provider.fullName(), QStringLiteral("Alice"));
        // An address the server refuses is a second refusal: nothing is added and no restart is
        // requested.
        QCOMPARE(value(s.provider.createUserSound(&s.screen, QStringLiteral("https://example.invalid/x.mp3"),
                                                  milliseconds(1000), 10, QStringLiteral("X"))),
                 std::nullopt);
        QCOMPARE(s.ui.alerts.size(), 2);
        QVERIFY(s.provider.userSounds().isEmpty());
        QVERIFY(!s.phoenix.rebirthRequested());

        // From here on, every call meets a stopped server.
        server.stop();
        // The load fails without an alert. It logs a line with the (3e) prefix and leaves the name
        // unchanged.
        QVERIFY(!value(s.provider.getUser()));
        QVERIFY(log.containsPrefix(QStringLiteral("(3e) Current user load failed: ServerCallException: ")));
        QCOMPARE(s.provider.fullName(), QStringLiteral("Alice")); // unchanged
        QCOMPARE(s.ui.alerts.size(), 2);                          // loading shows nothing

        // loadUserSounds returns the stored empty list. It also shows a Connection error alert,
        // requests a restart and logs that alert's message.
        QVERIFY(value(s.provider.loadUserSounds(&s.screen)).isEmpty()); // the stored list
        QCOMPARE(s.ui.alerts.last().title, QStringLiteral("Connection error"));
        const QString message = s.ui.alerts.last().message;
        QVERIFY(message.endsWith(QStringLiteral(", statusCode = -1")));
        QVERIFY(s.phoenix.rebirthRequested());
        QCOMPARE(log.lines.last(),
                 QStringLiteral("Phoenix rebirth requested: user provider connection error acknowledged: ") +
                     message);
        // With the server still down, later changes fail as well.
        QVERIFY(!value(s.provider.changeOutroSoundUrl(&s.screen, std::nullopt)));
    }
};

QTEST_GUILESS_MAIN(UserProviderEndToEnd)
#include "tst_provider_users_e2e.moc"
