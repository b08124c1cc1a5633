// Realtime latency (see CMakeLists.txt beside this file): Alice renames a group through her own
// client; Bob's GroupProvider, kept current by his RealtimeSyncController over the server's
// stream, holds the new name. Timed from Alice's call, and from her answer (the change is
// committed and announced); the floor is the 250 ms debounce plus one group.getGroup of Bob's.

#include "core/applog.h"
#include "providers/groupprovider.h"
#include "providers/phoenixprovider.h"
#include "providers/realtimesynccontroller.h"
#include "providertestsupport.h"
#include "serverharness.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zelvora;
using namespace zelvora::test;

namespace {

/// Bob's user reloads are not what is measured: answered at once.
class QuietUser : public UserRefreshTarget {
public:
    // Returns true at once, so user reloads add nothing to the measured latency.
    QCoro::Task<bool> getUser() override { co_return true; }
};

// Takes values by copy, so sorting leaves the caller's order alone. The index is p × (n − 1)
// rounded: 40 values at p = 0.95 give 37.55, index 37. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"rounds", "Renames measured.", "N", "40"});
    parser.process(app);
    // A missing or non-numeric count reads as 0 and is raised to 1 round.
    const int rounds = std::max(1, parser.value("rounds").toInt());
    setAppLogSink([](const QString &) {}); // the providers' console lines would bury the results

    ServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "zelvora-server did not start\n");
        return 1;
    }
    Member alice = signUp(server);
    Member bob = signUp(server);
    const Group created = QCoro::waitFor(alice.client->group.createGroup(QStringLiteral("Night owls")));
    QCoro::waitFor(bob.client->group.joinGroup(created.code));
    const qint64 groupId = *created.id;

    FakeUi ui;
    PhoenixProvider phoenix;
    GroupProvider groups(bob.client.get(), &phoenix, ui.services());
    // bob's provider must already hold the group, or nameAtBob stays empty and every round times
    // out.
    if (!QCoro::waitFor(groups.getGroups(nullptr, true))) {
        std::fprintf(stderr, "Bob's groups did not load\n");
        return 1;
    }
    QuietUser user;
    QStringList losses;
    // Stream losses are collected and printed at the end rather than failing the run.
    RealtimeSyncController controller(
        &groups, [&losses](const QString &error) { losses.append(error); }, &user,
        RealtimeSyncController::watchOn(*bob.client));
    const RealtimeSyncTimings timings;
    QCoro::waitFor(controller.start());
    QElapsedTimer wait;
    wait.start();
    // Waits up to 10 s for bob's stream, then 500 ms more to settle. If it never connects, the
    // first round fails after its own 10 s.
    while (!bob.client->realtime.connection()->isConnected() && wait.elapsed() < 10'000)
        QTest::qWait(5);
    QTest::qWait(500);

    // An empty name when the group is absent, which never matches a "Round N" name.
    const auto nameAtBob = [&] {
        const auto group = groups.groupById(groupId);
        return group ? group->name : QString();
    };

    // The floor's second part: Bob's group.getGroup, as the refresh makes it.
    std::vector<double> getGroupMs;
    // Twenty sequential calls; their median is the getGroup part of the floor.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer call;
        call.start();
        QCoro::waitFor(bob.client->group.getGroup(groupId));
        getGroupMs.push_back(double(call.nsecsElapsed()) / 1e6);
    }

    std::vector<double> fromCall, fromAnswer, renameMs;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("Round %1").arg(round);
        QElapsedTimer clock;
        clock.start();
        double answeredMs = -1;
        auto rename = [](Client *client, qint64 id, QString newName, QElapsedTimer *clock,
                         double *answered) -> QCoro::Task<> {
            co_await client->group.changeGroupName(id, newName);
            *answered = double(clock->nsecsElapsed()) / 1e6;
        };
        // running owns the task while the event loop below drives it to completion.
        auto running = rename(alice.client.get(), groupId, name, &clock, &answeredMs);
        // Each pass waits at most 1 ms for events, so the time bob's provider changes is seen
        // within about 1 ms.
        while (nameAtBob() != name && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        const double seenMs = double(clock.nsecsElapsed()) / 1e6;
        // answeredMs is still −1 if alice's call has not returned, even when bob already shows the
        // name; the round then counts as failed.
        if (nameAtBob() != name || answeredMs < 0) {
            std::fprintf(stderr, "round %d: Bob did not see the rename within 10 s\n", round);
            return 1;
        }
        fromCall.push_back(seenMs);
        // Seen at 290 ms after a 30 ms answer gives 260 ms from the answer.
        fromAnswer.push_back(seenMs - answeredMs);
        renameMs.push_back(answeredMs);
        // 400 ms is more than the 250 ms debounce, so the next rename starts a fresh debounce.
        QTest::qWait(400); // past the debounce, so that rounds do not merge
    }
    QCoro::waitFor(controller.stop());

    // For example, a normalDelay of 250 plus a median getGroup of 8 ms gives a floor of 258 ms.
    const double floorMs = double(timings.normalDelay.count()) + percentile(getGroupMs, 0.5);
    std::printf("bench_realtime_latency: %d renames of a two-member group on loopback (the machine may be "
                "shared: compare within one run)\n\n",
                rounds);
    std::printf("%-48s %10s %10s\n", "", "median ms", "p95 ms");
    std::printf("%-48s %10.1f %10.1f\n", "Alice's group.changeGroupName", percentile(renameMs, 0.5),
                percentile(renameMs, 0.95));
    std::printf("%-48s %10.1f %10.1f\n", "Bob's group.getGroup", percentile(getGroupMs, 0.5),
                percentile(getGroupMs, 0.95));
    std::printf("%-48s %10.1f %10.1f\n", "rename sent -> Bob's provider holds it", percentile(fromCall, 0.5),
                percentile(fromCall, 0.95));
    std::printf("%-48s %10.1f %10.1f\n", "rename answered -> Bob's provider holds it",
                percentile(fromAnswer, 0.5), percentile(fromAnswer, 0.95));
    std::printf("floor (debounce %lld ms + median getGroup): %.1f ms; median from the answer is %+.1f ms "
                "above it, p95 %+.1f ms (goal: within 50 ms)\n",
                static_cast<long long>(timings.normalDelay.count()), floorMs,
                percentile(fromAnswer, 0.5) - floorMs, percentile(fromAnswer, 0.95) - floorMs);
    // Printed only when the stream reported at least one loss.
    if (!losses.isEmpty())
        std::printf("stream losses: %s\n", qPrintable(losses.join(QStringLiteral("; "))));
    return 0;
}
