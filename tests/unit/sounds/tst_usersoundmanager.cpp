// The sound manager sheet's rules with scripted server callbacks: the upload limit, a pending
// clip that is replaced or left behind has its upload deleted, the delete order for a sound that
// is both intro and outro, the role toggles' texts, a refused save and blank names.

#include "audiofixtures.h"
#include "awaittask.h"
#include "memorycloudstorage.h"
#include "profile/usersoundmanager.h"
#include "soundtestsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;
using namespace zelvora::platform;
using namespace zelvora::test;
using namespace std::chrono;

namespace {

// audioUrl embeds the id, so each id gets a distinct URL that the intro and outro settings can
// match. Creation time is 1,700,000,000 s plus the id, so a higher id is newer. deleted copies the
// creation time into deletedAt.
UserSound sound(qint64 id, const QString &name, bool deleted = false) {
    UserSound s;
    s.id = id;
    s.userId = 1;
    s.name = name;
    s.audioUrl =
        QStringLiteral("https://storage.invalid/o?path=voice-cues%2F") + QString::number(id) + ".mp3";
    s.duration = seconds(12);
    s.dateCreated = Instant(seconds(1'700'000'000 + id));
    s.dateUpdated = s.dateCreated;
    if (deleted)
        s.deletedAt = s.dateCreated;
    return s;
}

// Runs the event loop until the sheet is no longer busy.
bool settle(UserSoundManagerSheetState &sheet) {
    // qWait(0) first lets queued events run, so work started by the previous call can raise the
    // busy flag before the wait tests it. The wait then gives up after 30000 ms and returns false.
    QTest::qWait(0);
    return QTest::qWaitFor([&] { return !sheet.isBusy(); }, 30000);
}

} // namespace

class TestUserSoundManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    RecordingDialogs m_dialogs;
    HandedFilePicker m_picker;
    MemoryCloudStorage m_storage;
    // Callback log in the order the sheet made its calls; each scenario compares against it.
    QStringList m_calls;

    // Clears the log and the recorded alerts on every call, so expectations see only this sheet's
    // activity. With serverAgrees false, onCreate returns nullopt, which is the refused save.
    std::unique_ptr<UserSoundManagerSheetState> sheet(QList<UserSound> sounds,
                                                      std::optional<QString> intro = {},
                                                      std::optional<QString> outro = {},
                                                      bool serverAgrees = true) {
        m_calls.clear();
        m_dialogs.alerts.clear();
        UserSoundManagerCallbacks callbacks;
        // Every change of the busy flag is logged, interleaved with the server calls, which shows
        // when work started and ended.
        callbacks.onBusyChanged = [this](bool busy) { m_calls << (busy ? "busy" : "idle"); };
        callbacks.onCreate =
            [this, serverAgrees](QString name,
                                 AudioSelectionResult selection) -> QCoro::Task<std::optional<UserSound>> {
            m_calls << "create " + name;
            if (!serverAgrees)
                co_return std::nullopt;
            // Every created record gets id 99 and keeps the uploaded audio URL from the selection.
            UserSound created = sound(99, name);
            created.audioUrl = selection.audioUrl;
            co_return created;
        };
        callbacks.onRename = [this](UserSound s, QString name) -> QCoro::Task<std::optional<UserSound>> {
            m_calls << "rename " + name;
            s.name = name;
            co_return s;
        };
        callbacks.onDelete = [this](UserSound s) -> QCoro::Task<bool> {
            m_calls << "delete " + s.name;
            co_return true;
        };
        callbacks.onSetIntro = [this](std::optional<QString> url) -> QCoro::Task<bool> {
            m_calls << (url ? "intro set" : "intro cleared");
            co_return true;
        };
        callbacks.onSetOutro = [this](std::optional<QString> url) -> QCoro::Task<bool> {
            m_calls << (url ? "outro set" : "outro cleared");
            co_return true;
        };
        // The selector shares the recording dialogs, the scripted picker and the in-memory
        // storage, so uploads appear in m_storage.objects(). The fourth service is null.
        AudioSelectorServices selector{&m_dialogs, &m_picker, &m_storage, nullptr, {}};
        return std::make_unique<UserSoundManagerSheetState>(std::move(sounds), intro, outro,
                                                            std::move(callbacks), &m_dialogs, selector);
    }

    // Makes a 3-second, 8 kHz tone once per name in the temporary root and reuses the file
    // afterwards. ffmpeg's result is not checked here.
    QString clip(const QString &name) {
        const QString path = m_root.filePath(name);
        if (!QFile::exists(path))
            AudioFixtures::makeWithFfmpeg(
                path, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=8000"});
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    // Only sounds without deletedAt count toward the limit of 20: 19 live plus 3 deleted still
    // shows 19/20 and allows uploading.
    void uploadLimit_data() {
        QTest::addColumn<int>("live");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << 0 << 0 << "Upload" << true << "0/20 custom sounds";
        QTest::newRow("19") << 19 << 0 << "Upload" << true << "19/20 custom sounds";
        QTest::newRow("19 and deleted ones") << 19 << 3 << "Upload" << true << "19/20 custom sounds";
        QTest::newRow("20") << 20 << 0 << "Limit Reached" << false << "20/20 custom sounds";
    }

    void uploadLimit() {
        QFETCH(int, live);
        QFETCH(int, deleted);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        QFETCH(QString, subtitle);
        QList<UserSound> sounds;
        // The first live entries are live and the rest are deleted; ids start at 1.
        for (int i = 0; i < live + deleted; ++i)
            sounds << sound(i + 1, QStringLiteral("s"), i >= live);
        auto state = sheet(sounds);
        QCOMPARE(state->uploadLabel(), label);
        QCOMPARE(state->uploadEnabled(), enabled);
        QCOMPARE(state->subtitle(), subtitle);
        m_picker.next = clip("unused.wav");
        // An upload is attempted in every row. At the limit it must produce no pending clip, so
        // hasPending must equal enabled.
        state->startUpload();
        QVERIFY(settle(*state));
        QCOMPARE(state->hasPending(), enabled);
        // Cleared so a later test cannot pick this clip by accident.
        m_picker.next.clear();
    }

    // A second clip replaces the pending one (whose upload is deleted); closing the sheet deletes
    // the second; no record is created for either.
    void pendingClipsNeverStay() {
        auto state = sheet({});
        m_picker.next = clip("my_new-sound.wav");
        state->startUpload();
        QVERIFY(settle(*state));
        QVERIFY(state->hasPending());
        // The pending name comes from the file name with the extension dropped and underscores and
        // hyphens turned into spaces: my_new-sound.wav becomes "my new sound".
        QCOMPARE(state->pendingName(), QStringLiteral("my new sound"));
        QCOMPARE(m_storage.objects().size(), 1);
        const QString first = m_storage.objects().keys().constFirst();

        m_picker.next = clip("second.wav");
        state->startUpload();
        QVERIFY(settle(*state));
        QCOMPARE(state->pendingName(), QStringLiteral("second"));
        // QTRY because deleting the replaced upload may finish after the sheet is idle. The count
        // stays at one because the second upload takes the first one's place.
        QTRY_COMPARE(m_storage.objects().size(), 1);
        QVERIFY(!m_storage.objects().contains(first));
        // Two busy spells, and neither upload called any server callback.
        QCOMPARE(m_calls, (QStringList{"busy", "idle", "busy", "idle"}));

        state->close();
        // Closing deletes the remaining pending upload from storage. The log must end idle and
        // hold no create.
        QTRY_VERIFY(m_storage.objects().isEmpty());
        QTRY_COMPARE(m_calls.constLast(), QStringLiteral("idle"));
        QVERIFY(!m_calls.join(' ').contains("create"));
    }

    // Saving: a blank name asks for one; a refused save says so; a saved one joins the list.
    void savingThePendingClip() {
        // This sheet's server refuses every creation.
        auto refused = sheet({}, {}, {}, false);
        m_picker.next = clip("tune.wav");
        refused->startUpload();
        QVERIFY(settle(*refused));
        // A whitespace-only name is rejected before any server call with a Name Required alert,
        // and the clip stays pending.
        refused->setPendingName(QStringLiteral("   "));
        refused->savePendingSound();
        QVERIFY(settle(*refused));
        QCOMPARE(m_dialogs.titles(), QStringList{"Name Required"});
        QVERIFY(refused->hasPending());
        refused->setPendingName(QStringLiteral(" Tune "));
        refused->savePendingSound();
        QVERIFY(settle(*refused));
        QCOMPARE(m_dialogs.titles(), (QStringList{"Name Required", "Save Failed"}));
        // The name is trimmed before it reaches onCreate. After the refusal, "Save Failed" is
        // shown and the pending clip is dropped, not kept.
        QCOMPARE(m_calls.constLast(), QStringLiteral("create Tune"));
        QVERIFY(!refused->hasPending());

        auto state = sheet({sound(1, "Old")});
        m_picker.next = clip("tune.wav");
        state->startUpload();
        QVERIFY(settle(*state));
        // No name is set, so the name derived from tune.wav is used. The alert reads "tune saved."
        // and the new sound is appended after Old.
        state->savePendingSound();
        QVERIFY(settle(*state));
        QCOMPARE(m_dialogs.alerts.constLast().message, QStringLiteral("tune saved."));
        QCOMPARE(state->sounds().size(), 2);
        QCOMPARE(state->sounds().constLast().name, QStringLiteral("tune"));
    }

    // The sound that is both intro and outro: deleted on the server, then the intro cleared, then
    // the outro, then the "deleted." alert.
    void deletingIntroAndOutro() {
        // A whitespace-only name is shown as "Untitled Sound" in the question and in the success
        // text. onDelete still receives the raw name, logged as "delete" followed by three spaces.
        const UserSound both = sound(7, QStringLiteral("  "));
        auto state = sheet({sound(3, "Keep"), both}, both.audioUrl, both.audioUrl);
        // Choice 0 cancels the confirmation: no callback runs and both sounds remain.
        m_dialogs.choice = 0; // Cancel
        state->deleteSound(7);
        QVERIFY(settle(*state));
        QCOMPARE(state->sounds().size(), 2);
        m_dialogs.choice = 1;
        state->deleteSound(7);
        QVERIFY(settle(*state));
        // The server delete comes first, then the intro is cleared, then the outro, because this
        // sound's URL held both roles.
        QCOMPARE(m_calls, (QStringList{"delete   ", "intro cleared", "outro cleared"}));
        QCOMPARE(m_dialogs.alerts.constLast().title, QStringLiteral("Success"));
        QCOMPARE(m_dialogs.alerts.constLast().message, QStringLiteral("Untitled Sound deleted."));
        // The first recorded alert is the confirmation question and the last is the success
        // message.
        QCOMPARE(m_dialogs.alerts.constFirst().message,
                 QStringLiteral("Are you sure you want to delete Untitled Sound?"));
        QCOMPARE(state->sounds().size(), 1);
        QCOMPARE(state->introSoundUrl(), std::optional<QString>());
        QCOMPARE(state->outroSoundUrl(), std::optional<QString>());
    }

    void rolesAndRenames() {
        const UserSound bell = sound(5, QStringLiteral("Bell"));
        // The outro is whitespace, which the sheet treats as no outro.
        auto state = sheet({bell}, bell.audioUrl, QStringLiteral("  "));
        QCOMPARE(state->outroSoundUrl(), std::optional<QString>()); // blank counts as none
        // Bell is already the intro, so toggling clears that role. The outro is unset, so toggling
        // it next sets Bell.
        state->toggleIntro(5);
        QVERIFY(settle(*state));
        QCOMPARE(m_dialogs.alerts.constLast().message, QStringLiteral("Bell is no longer your intro."));
        state->toggleOutro(5);
        QVERIFY(settle(*state));
        QCOMPARE(m_dialogs.alerts.constLast().message, QStringLiteral("Bell set as your outro."));
        QCOMPARE(m_calls, (QStringList{"intro cleared", "outro set"}));

        state->beginRename(5);
        QCOMPARE(state->renameText(), QStringLiteral("Bell"));
        QCOMPARE(state->renameTitle(), QStringLiteral("Rename Bell"));
        // A blank rename is refused with Name Required, and the rename stays open on sound 5.
        state->setRenameText(QStringLiteral(" "));
        state->saveRename();
        QVERIFY(settle(*state));
        QCOMPARE(m_dialogs.alerts.constLast().title, QStringLiteral("Name Required"));
        QCOMPARE(state->renamingSoundId(), std::optional<qint64>(5));
        // The name is trimmed to Gong, and a successful save closes the rename.
        state->setRenameText(QStringLiteral(" Gong "));
        state->saveRename();
        QVERIFY(settle(*state));
        QCOMPARE(m_dialogs.alerts.constLast().message, QStringLiteral("Gong saved."));
        QCOMPARE(state->renamingSoundId(), std::optional<qint64>());
        QCOMPARE(state->sounds().constFirst().name, QStringLiteral("Gong"));
    }
};

QTEST_MAIN(TestUserSoundManager)
#include "tst_usersoundmanager.moc"
