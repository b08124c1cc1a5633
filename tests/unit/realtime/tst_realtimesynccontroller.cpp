// RealtimeSyncController driven by hand-fed streams and fake providers, with short delays
// (normal 50 ms, high-frequency 600 ms), and once over a real connection to a scripted server.

#include "client.h"
#include "core/applog.h"
#include "providers/realtimesynccontroller.h"
#include "scriptedwebsocketpeer.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

using namespace zelvora;
using namespace std::chrono_literals;

namespace {

// Delays for a normal event and a high-frequency event, passed in by makeController().
constexpr int kNormalMs = 50;
constexpr int kHighMs = 600;

// An already-finished task, returned by the fake cancel handler.
QCoro::Task<void> nothing() {
    co_return;
}

/// Records each refresh with the time it started; a held refresh waits for `release()`.
class FakeProviders : public QObject, public GroupRefreshTarget, public UserRefreshTarget {
    Q_OBJECT
public:
    // Group ids containsGroup() reports as present; init() sets {7, 8}.
    QSet<qint64> known;
    // Group ids whose refresh answers false.
    QSet<qint64> failing;
    // When set, each group refresh waits for the released signal, and one emission resumes all
    // waiting refreshes.
    bool hold = false;
    // Makes getUser throw, which the controller logs with the exception's message.
    bool userThrows = false;
    // Makes getUser answer false without throwing.
    bool userFails = false;
    bool groupsFail = false;
    // Call names in start order, such as "group:7", "groups" or "user".
    QStringList calls;
    // Start time of each call in ms on clock, in step with calls.
    QList<qint64> callTimes;
    QElapsedTimer clock;

    FakeProviders() { clock.start(); }

    QCoro::Task<bool> refreshGroupSilently(qint64 groupId) override {
        // Recorded before the hold, so a suspended refresh already shows as started.
        record(QStringLiteral("group:%1").arg(groupId));
        if (hold)
            co_await qCoro(this, &FakeProviders::released);
        // Answers false for ids in failing, which the controller logs as a failure.
        co_return !failing.contains(groupId);
    }
    QCoro::Task<bool> refreshGroupsSilently() override {
        record(QStringLiteral("groups"));
        // The whole-list refresh fails when groupsFail is set.
        co_return !groupsFail;
    }
    bool containsGroup(qint64 groupId) const override { return known.contains(groupId); }
    QCoro::Task<bool> getUser() override {
        record(QStringLiteral("user"));
        // Thrown inside the coroutine, so the exception reaches whoever awaits the task.
        if (userThrows)
            throw std::runtime_error("user fetch exploded");
        co_return !userFails;
    }

Q_SIGNALS:
    void released();

private:
    void record(const QString &call) {
        calls.append(call);
        callTimes.append(clock.elapsed());
    }
};

// Fixed id and time; the controller keys refreshes by type and group, not by id.
RealtimeEvent realtimeEvent(RealtimeEventType type, std::optional<qint64> groupId = {},
                            bool highFrequency = false) {
    RealtimeEvent e;
    e.id = QStringLiteral("evt");
    e.type = type;
    e.groupId = groupId;
    e.occurredAt = makeInstant(2025, 5, 1, 10);
    e.highFrequency = highFrequency;
    return e;
}

RealtimeEvent groupEvent(qint64 groupId, bool highFrequency = false) {
    return realtimeEvent(RealtimeEventType::groupInvalidated, groupId, highFrequency);
}

} // namespace

class TestRealtimeSyncController : public QObject {
    Q_OBJECT

    FakeProviders *m_providers = nullptr;
    // QPointer turns into null once a stream is destroyed, so stale entries can't be used by
    // mistake.
    QList<QPointer<MethodStream>> m_streams; // every stream the factory handed out
    // Counts calls to the cancel handler of any handed-out stream.
    int m_cancels = 0;
    bool m_factoryThrows = false;
    // Each loss reported through the controller's callback, in order.
    QStringList m_losses;
    // Every line sent to the app log while the test runs.
    QStringList m_log;

    // The fake providers fill both refresh-target slots, and the factory records each stream it
    // makes so events can be fed into it by hand.
    std::unique_ptr<RealtimeSyncController> makeController() {
        RealtimeSyncTimings timings;
        timings.normalDelay = std::chrono::milliseconds(kNormalMs);
        timings.highFrequencyDelay = std::chrono::milliseconds(kHighMs);
        return std::make_unique<RealtimeSyncController>(
            m_providers, [this](const QString &error) { m_losses.append(error); }, m_providers,
            [this] {
                // Lets a test make opening the stream fail inside start().
                if (m_factoryThrows)
                    throw OperationNotAllowedException(QStringLiteral("no stream today"));
                auto stream = std::make_unique<MethodStream>();
                stream->setCancelHandler([this] {
                    ++m_cancels;
                    return nothing();
                });
                m_streams.append(stream.get());
                return stream;
            },
            timings);
    }
    // The newest stream, or null if none was made or it was destroyed; send() needs it to be
    // non-null.
    MethodStream *stream() const { return m_streams.isEmpty() ? nullptr : m_streams.last().data(); }
    void send(const RealtimeEvent &e) { stream()->add(ProtocolValue(e)); }
    // Keys of the "refresh completed" log lines in the order they were logged; failure lines are
    // skipped.
    QStringList completedKeys() const {
        static const QRegularExpression line(
            QStringLiteral("^Realtime refresh completed key=(\\S+) durationMs=\\d+$"));
        QStringList keys;
        for (const QString &l : m_log) {
            const auto m = line.match(l);
            if (m.hasMatch())
                keys.append(m.captured(1));
        }
        return keys;
    }

private Q_SLOTS:
    // Fresh providers and state for each test; groups 7 and 8 are known.
    void init() {
        m_providers = new FakeProviders;
        m_providers->known = {7, 8};
        m_streams.clear();
        m_cancels = 0;
        m_factoryThrows = false;
        m_losses.clear();
        m_log.clear();
        setAppLogSink([this](const QString &line) { m_log.append(line); });
    }
    void cleanup() {
        // The sink is reset before the providers go, so a late log line has nowhere to land.
        setAppLogSink({});
        delete m_providers;
    }

    void eventsRefreshWhatTheyInvalidate_data() {
        QTest::addColumn<int>("type");
        // -1 stands for an event without a group id.
        QTest::addColumn<qint64>("groupId"); // -1: none
        QTest::addColumn<bool>("fetchFails");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("key");
        const int group = int(RealtimeEventType::groupInvalidated);
        QTest::newRow("user") << int(RealtimeEventType::userInvalidated) << qint64(-1) << false
                              << QStringList{"user"} << "user";
        QTest::newRow("group list") << int(RealtimeEventType::groupsInvalidated) << qint64(-1) << false
                                    << QStringList{"groups"} << "groups";
        QTest::newRow("known group") << group << qint64(7) << false << QStringList{"group:7"} << "group:7";
        // A failed single-group fetch falls back to the whole list within the same refresh, still
        // logged once under key group:7.
        QTest::newRow("known group, fetch fails: whole list in the same refresh")
            << group << qint64(7) << true << QStringList{"group:7", "groups"} << "group:7";
        // An id that is not in the list, or no id at all, refreshes the whole list under key
        // "groups".
        QTest::newRow("group not in the list")
            << group << qint64(99) << false << QStringList{"groups"} << "groups";
        QTest::newRow("group without id")
            << group << qint64(-1) << false << QStringList{"groups"} << "groups";
    }
    void eventsRefreshWhatTheyInvalidate() {
        QFETCH(int, type);
        QFETCH(qint64, groupId);
        QFETCH(bool, fetchFails);
        QFETCH(QStringList, calls);
        QFETCH(QString, key);
        if (fetchFails)
            m_providers->failing.insert(groupId);
        auto controller = makeController();
        controller->start();
        send(realtimeEvent(RealtimeEventType(type),
                           groupId < 0 ? std::nullopt : std::optional<qint64>(groupId)));
        // Exactly one refresh completes, under the expected key.
        QTRY_COMPARE(completedKeys(), QStringList{key});
        QCOMPARE(m_providers->calls, calls);
        QVERIFY(m_losses.isEmpty());
    }

    void aFailingRefreshIsLoggedAndTheNextEventRunsItAgain() {
        m_providers->userThrows = true;
        auto controller = makeController();
        controller->start();
        send(realtimeEvent(RealtimeEventType::userInvalidated));
        // A thrown refresh leaves exactly one "failed" line with the exception's message and no
        // "completed" line.
        QTRY_COMPARE(m_log, QStringList{"Realtime refresh failed for key=user: user fetch exploded"});
        send(realtimeEvent(RealtimeEventType::userInvalidated));
        // The next event for the same key runs it again, and the controller keeps running.
        QTRY_COMPARE(m_providers->calls.size(), 2);
        QVERIFY(controller->isRunning());
    }

    // A refresh that answers "failed" without throwing is a failure too, never "completed".
    void aRefreshReportingFailureIsLoggedAsFailed() {
        m_providers->userFails = true;
        m_providers->failing.insert(7);
        m_providers->known.insert(7);
        m_providers->groupsFail = true;
        auto controller = makeController();
        controller->start();
        send(realtimeEvent(RealtimeEventType::userInvalidated));
        send(realtimeEvent(RealtimeEventType::groupInvalidated, 7));
        QTRY_COMPARE(m_log.size(), 2);
        // The two keys finish in no fixed order, so the lines are sorted before comparing.
        m_log.sort();
        QCOMPARE(m_log, (QStringList{"Realtime refresh failed for key=group:7: the refresh did not succeed",
                                     "Realtime refresh failed for key=user: the refresh did not succeed"}));
        QVERIFY(completedKeys().isEmpty());
    }

    // Ten high-frequency events 30 ms apart; each restarts the 600 ms wait, so one fetch starts at
    // least 600 ms (less 2 ms of tolerance) after the last event.
    void burstOfHighFrequencyEventsFetchesOnceAfterTheLast() {
        auto controller = makeController();
        controller->start();
        qint64 lastEventAt = 0;
        for (int i = 0; i < 10; ++i) {
            send(groupEvent(7, true));
            lastEventAt = m_providers->clock.elapsed();
            QTest::qWait(30);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_providers->calls.size(), 1, 3000);
        QVERIFY2(m_providers->callTimes[0] - lastEventAt >= kHighMs - 2,
                 qPrintable(QString::number(m_providers->callTimes[0] - lastEventAt)));
        // No second fetch follows.
        QTest::qWait(kHighMs / 2);
        QCOMPARE(m_providers->calls, QStringList{"group:7"});
    }

    // A normal event cuts a running high-frequency wait short: the fetch comes about 50 ms after
    // it, long before 600 ms from the first.
    void normalEventAfterAHighFrequencyOneRefreshesSoonAfterTheSecond() {
        auto controller = makeController();
        controller->start();
        const qint64 firstAt = m_providers->clock.elapsed();
        send(groupEvent(7, true));
        QTest::qWait(20);
        const qint64 secondAt = m_providers->clock.elapsed();
        send(groupEvent(7, false));
        QTRY_COMPARE(m_providers->calls.size(), 1);
        QVERIFY(m_providers->callTimes[0] - secondAt >= kNormalMs - 2);
        QVERIFY(m_providers->callTimes[0] - firstAt < kHighMs);
        QTest::qWait(kHighMs + 100); // the replaced long wait does not fire as well
        QCOMPARE(m_providers->calls.size(), 1);
    }

    // While group:7 is held, three more events for it, each past its 50 ms wait, lead to a single
    // rerun; a user event still runs meanwhile.
    void eventsDuringARunningRefreshCauseExactlyOneRerun() {
        m_providers->hold = true;
        auto controller = makeController();
        controller->start();
        send(groupEvent(7));
        QTRY_COMPARE(m_providers->calls, QStringList{"group:7"});
        for (int i = 0; i < 3; ++i) {
            send(groupEvent(7));
            QTest::qWait(kNormalMs + 30); // each one's wait ends while the refresh still runs
        }
        send(realtimeEvent(RealtimeEventType::userInvalidated)); // another key is not held up
        QTRY_COMPARE(m_providers->calls, (QStringList{"group:7", "user"}));

        // The first release ends the first refresh, after which the one rerun starts and is held
        // in turn.
        Q_EMIT m_providers->released();
        QTRY_COMPARE(m_providers->calls, (QStringList{"group:7", "user", "group:7"}));
        Q_EMIT m_providers->released();
        QTest::qWait(kNormalMs * 3);
        QCOMPARE(m_providers->calls.size(), 3);
        // Completion order: user finished while group:7 was held, then the two group:7 runs.
        QCOMPARE(completedKeys(), (QStringList{"user", "group:7", "group:7"}));
    }

    void stopDropsPendingRefreshesAndClosesTheStream() {
        auto controller = makeController();
        controller->start();
        QPointer<MethodStream> first = stream();
        send(groupEvent(7));
        send(realtimeEvent(RealtimeEventType::userInvalidated, {}, true));
        auto stopping = controller->stop();
        // stop() is already finished, having cancelled the stream exactly once.
        QVERIFY(stopping.isReady());
        QCOMPARE(m_cancels, 1);
        QTest::qWait(kHighMs + 100);
        // Neither the pending normal nor the pending high-frequency refresh runs, and a stop is
        // not reported as a loss.
        QVERIFY(m_providers->calls.isEmpty());
        QVERIFY(m_losses.isEmpty());
        QVERIFY(!controller->isRunning());

        // After stop, start asks the factory for a new stream.
        controller->start(); // may start again, with a fresh stream
        QCOMPARE(m_streams.size(), 2);
        send(groupEvent(8));
        QTRY_COMPARE(m_providers->calls, QStringList{"group:8"});
    }

    void theLossIsReportedOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reported");
        // A plain end, an error followed by an end, and a throwing factory each give exactly this
        // one loss text.
        QTest::newRow("normal end") << "end"
                                    << "Realtime stream closed.";
        QTest::newRow("error, then end") << "error"
                                         << "ServerCallException: Forbidden, statusCode = 403";
        QTest::newRow("opening throws") << "throw"
                                        << "OperationNotAllowedException(message: no stream today)";
    }
    void theLossIsReportedOnce() {
        QFETCH(QString, how);
        QFETCH(QString, reported);
        m_factoryThrows = how == u"throw";
        auto controller = makeController();
        controller->start();
        if (how != u"throw") {
            // A pending event that must not run once the stream is lost.
            send(groupEvent(7)); // pending when the stream goes
            if (how == u"error")
                stream()->addError(std::make_exception_ptr(ServerCallException::forbidden()));
            stream()->close();
        }
        // The loss is reported at once, and only once even when an error comes before the end.
        QCOMPARE(m_losses, QStringList{reported});
        QVERIFY(!controller->isRunning());
        QTest::qWait(kNormalMs * 3);
        QVERIFY(m_providers->calls.isEmpty());
    }

    void disposeEndsEverything() {
        auto controller = makeController();
        controller->start();
        send(groupEvent(7));
        // dispose() cancels the stream once; after it start() makes no new stream and the pending
        // event never runs.
        controller->dispose();
        QCOMPARE(m_cancels, 1);
        controller->start();
        QCOMPARE(m_streams.size(), 1);
        QTest::qWait(kNormalMs * 3);
        QVERIFY(m_providers->calls.isEmpty());
        QVERIFY(m_losses.isEmpty());
    }

    // Over a real connection: an event refreshes its group; the server going away is one loss.
    void overTheConnectionEventsRefreshAndAClosedSocketIsOneLoss() {
        ScriptedWebSocketPeer peer;
        Client client(peer.baseUrl(), nullptr);
        RealtimeSyncTimings timings;
        timings.normalDelay = std::chrono::milliseconds(kNormalMs);
        // watchOn(client) opens the real watch stream over the client's connection.
        RealtimeSyncController controller(
            m_providers, [this](const QString &error) { m_losses.append(error); }, m_providers,
            RealtimeSyncController::watchOn(client), timings);
        controller.start();
        QTRY_COMPARE(peer.receivedOfType(QStringLiteral("omsc")).size(), 1);
        const QString cid = peer.receivedOfType(QStringLiteral("omsc"))
                                .first()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("cid"))
                                .toString();
        peer.sendItem(cid, Protocol::instance().wrapWithClassName(ProtocolValue(groupEvent(8))));
        QTRY_COMPARE(m_providers->calls, QStringList{"group:8"});

        // The server drops the socket; the controller reports exactly one
        // StreamConnectionException loss.
        peer.closeClient();
        QTRY_COMPARE(m_losses.size(), 1);
        QVERIFY2(m_losses.first().startsWith(u"StreamConnectionException: "), qPrintable(m_losses.first()));
        // A later second loss report would show up during this wait.
        QTest::qWait(100);
        QCOMPARE(m_losses.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRealtimeSyncController)
#include "tst_realtimesynccontroller.moc"
