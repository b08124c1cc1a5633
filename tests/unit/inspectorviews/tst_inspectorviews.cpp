// The texts of the inspector's views: a member tile's delay line and answer label, and the
// running clock's elapsed time.

#include "controls/livetimeformat.h"
#include "inspector/groupmembertileformat.h"
#include "inspector/hop_session_stage.h"

#include <QTest>

using namespace zelvora;

class TestInspectorViews : public QObject {
    Q_OBJECT
private slots:
    // Each row checks that hours and minutes are split and pluralised separately, and that a zero
    // part is left out. For example, 125 gives 125 / 60 = 2 hours and 125 % 60 = 5 minutes, while
    // 120 leaves 0 minutes, so only "2 hours" is shown.
    void delayDuration_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "0 minutes";
        QTest::newRow("one minute") << 1 << "1 minute";
        QTest::newRow("minutes") << 5 << "5 minutes";
        QTest::newRow("just under an hour") << 59 << "59 minutes";
        QTest::newRow("one hour") << 60 << "1 hour";
        QTest::newRow("hour and a minute") << 61 << "1 hour 1 minute";
        QTest::newRow("hours and minutes") << 125 << "2 hours 5 minutes";
        QTest::newRow("whole hours") << 120 << "2 hours";
    }
    // QTest runs this slot once per row of the table above, and QFETCH reads each column by name.
    void delayDuration() {
        QFETCH(int, minutes);
        QFETCH(QString, text);
        QCOMPARE(GroupMemberTileFormat::formatDelayDuration(minutes), text);
    }

    void delayLine_data() {
        QTest::addColumn<QDateTime>("hopTime");
        QTest::addColumn<qint64>("delayMinutes");
        QTest::addColumn<QString>("text");
        // The delay is added to this shared hop time: 19:00 minus 20 minutes reads 6:40 PM, and
        // 19:00 plus 61 minutes reads 8:01 PM. The two halves of the line are separated by four
        // spaces.
        const QDateTime hop(QDate(2024, 3, 1), QTime(19, 0));
        QTest::newRow("early") << hop << qint64(-20) << "Will be 20 minutes early    Hopping at 6:40 PM";
        QTest::newRow("an hour late") << hop << qint64(60) << "Will be 1 hour late    Hopping at 8:00 PM";
        QTest::newRow("hour and a minute")
            << hop << qint64(61) << "Will be 1 hour 1 minute late    Hopping at 8:01 PM";
        QTest::newRow("across noon") << QDateTime(QDate(2024, 3, 1), QTime(11, 50)) << qint64(15)
                                     << "Will be 15 minutes late    Hopping at 12:05 PM";
        // With a null hop time, the delay counts from the given now. 10:15:40 plus 30 minutes
        // shows as 10:45 AM, so the seconds are dropped rather than rounded up.
        QTest::newRow("no hop time: from now")
            << QDateTime() << qint64(30) << "Will be 30 minutes late    Hopping at 10:45 AM";
    }
    void delayLine() {
        QFETCH(QDateTime, hopTime);
        QFETCH(qint64, delayMinutes);
        QFETCH(QString, text);
        // Now is passed in rather than read from the system clock, so the "from now" row gives the
        // same text on every run.
        const QDateTime now(QDate(2024, 3, 1), QTime(10, 15, 40));
        QCOMPARE(GroupMemberTileFormat::marqueeText(hopTime, delayMinutes, now), text);
    }

    void answerLabel_data() {
        QTest::addColumn<bool>("hasCurrentHop");
        QTest::addColumn<int>("attendance");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dimmed");
        // Stages are turned into plain ints because answerLabel takes the stage as an int.
        const int confirm = int(HopSessionStage::confirmHop);
        const int zelvora = int(HopSessionStage::zelvora);
        // Without a current hop the text is empty whatever the attendance is. An attendance of -1
        // reads "Undeclared" and is the only dimmed row here. Attendance 1 reads PROPOSER only in
        // the confirm stage and HOPPING in the stages before and after it.
        QTest::newRow("no hop, attending") << false << 1 << zelvora << "" << false;
        QTest::newRow("no attendance") << true << -1 << zelvora << "Undeclared" << true;
        QTest::newRow("not attending") << true << 0 << confirm << "NOT HOPPING" << false;
        QTest::newRow("attending, confirming") << true << 1 << confirm << "PROPOSER" << false;
        QTest::newRow("attending, later stage") << true << 1 << zelvora << "HOPPING" << false;
        QTest::newRow("attending, proposing")
            << true << 1 << int(HopSessionStage::proposeHop) << "HOPPING" << false;
    }
    void answerLabel() {
        QFETCH(bool, hasCurrentHop);
        QFETCH(int, attendance);
        QFETCH(int, stage);
        QFETCH(QString, text);
        QFETCH(bool, dimmed);
        const GroupMemberAnswerLabel label =
            GroupMemberTileFormat::answerLabel(hasCurrentHop, attendance, stage);
        QCOMPARE(label.text, text);
        QCOMPARE(label.dimmed, dimmed);
    }

    void elapsed_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        // 3,723,900 ms is 3,723 whole seconds, which is 1 hour, 2 minutes and 3 seconds; the 900
        // ms remainder is dropped.
        QTest::newRow("fraction truncated") << qint64(3'723'900) << "01:02:03";
        QTest::newRow("just under a minute") << qint64(59'999) << "00:00:59";
        // Hours wrap neither at 24 nor at two digits.
        QTest::newRow("hours uncapped") << qint64(100) * 3'600'000 << "100:00:00";
        // A negative time is split field by field, and each nonzero field keeps its own sign. So
        // -90,000 ms is -1 minute and -30 seconds, shown as "00:-1:-30". -999 ms truncates to zero
        // and loses its sign.
        QTest::newRow("ahead keeps signs") << qint64(-90'000) << "00:-1:-30";
        QTest::newRow("ahead by under a second") << qint64(-999) << "00:00:00";
        // 2 h 5 min 7 s ahead gives "-2:-5:-7", so negative fields are not zero-padded.
        QTest::newRow("ahead by hours") << qint64(-(2 * 3'600'000 + 5 * 60'000 + 7'000)) << "-2:-5:-7";
    }
    void elapsed() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(LiveTimeFormat::formatElapsed(ms), text);
    }
};

QTEST_GUILESS_MAIN(TestInspectorViews)
#include "tst_inspectorviews.moc"
