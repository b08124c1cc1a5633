// Start-up benchmark (see CMakeLists.txt beside this file): the real zelvora executable against a
// zelvora-server on loopback, next to a blank Qt Quick window, both as child processes timed from
// the moment they are started.

#include "serverharness.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace zelvora::test;

namespace {

// Nanoseconds of the steady clock. spawned and the children's trace stamps are subtracted from
// each other, so the stamps must come from this same monotonic clock.
qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// One run of a child: its trace events as milliseconds since it was started, and its memory.
struct Run {
    // True only when the done event was seen and the process was still running after settling.
    bool ok = false;
    QString failure;
    QList<QPair<QString, double>> events; // in arrival order
    qint64 peakKb = 0;                    // VmHWM once settled
    qint64 settledKb = 0;                 // VmRSS once settled

    // Returns the time of the first event with this name, or nullopt when it never arrived; later
    // repeats are ignored.
    std::optional<double> at(const QString &event) const {
        for (const auto &[name, ms] : events) {
            if (name == event)
                return ms;
        }
        return std::nullopt;
    }
};

// Reads one kB field of /proc/<pid>/status: a line "VmRSS:   123456 kB" gives 123456. Returns 0
// when the file cannot be opened, for example when the process is gone, or when the field is
// missing.
qint64 statusKb(qint64 pid, const char *field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

/// Starts `program`, waits for the trace event `done`, lets it settle `settleMs`, reads its
/// memory and ends it.
Run runChild(const QString &program, const QProcessEnvironment &env, const QString &done, int settleMs,
             int timeoutMs = 60'000) {
    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    // Merged channels, so trace lines are found whether the child writes them to stdout or stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray buffer;
    QByteArray output;
    // Stamped just before start, so every event time counts from the spawn.
    const qint64 spawned = steadyNs();
    process.start(program, {});
    // Reads all available output. It is kept whole in output for failure messages, and split into
    // lines in buffer, where a partial last line waits for the next call. Trace lines have the
    // form "zelvora-trace <ns> <name>", and 14 is the length of that prefix: a stamp 500000 ns
    // after spawned becomes 0.5 ms.
    const auto drain = [&] {
        const QByteArray chunk = process.readAll();
        output += chunk;
        buffer += chunk;
        for (qsizetype nl; (nl = buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            if (!line.startsWith("zelvora-trace "))
                continue;
            const qsizetype space = line.indexOf(' ', 14);
            if (space < 0)
                continue;
            const qint64 ns = line.mid(14, space - 14).toLongLong();
            run.events.append({QString::fromUtf8(line.mid(space + 1)), double(ns - spawned) / 1e6});
        }
    };
    QElapsedTimer clock;
    clock.start();
    bool seen = false;
    // Polls in 20 ms steps until the done event appears, the timeout passes or the child exits.
    while (!seen && clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        drain();
        seen = run.at(done).has_value();
    }
    if (!seen) {
        // Keeps the last 3000 bytes of output for the message.
        run.failure = QStringLiteral("no \"%1\" within %2 ms; output:\n%3")
                          .arg(done)
                          .arg(timeoutMs)
                          .arg(QString::fromUtf8(output.right(3000)));
    } else {
        // While settling, output keeps being read, so later trace events are still recorded.
        clock.restart();
        while (clock.elapsed() < settleMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(20);
            drain();
        }
        // VmHWM is the peak resident size since start and VmRSS the current one; both are read
        // while the child is still alive.
        run.peakKb = statusKb(process.processId(), "VmHWM:");
        run.settledKb = statusKb(process.processId(), "VmRSS:");
        // A child that exited during settling fails, even though its done event was seen.
        run.ok = process.state() == QProcess::Running;
        if (!run.ok)
            run.failure = QStringLiteral("ended early:\n") + QString::fromUtf8(output.right(3000));
    }
    // Ends the child after the measurement whatever the outcome; SIGKILL follows if it has not
    // exited within 5 s.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return run;
}

// Sorts a copy of the values. An even count averages the two middle values, so {1, 3, 5, 7} gives
// 4; an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// The milestones of an app run, named for the table, in the order they happened.
QList<QPair<QString, double>> milestones(const Run &run) {
    QList<QPair<QString, double>> out;
    QMap<QString, int> seen;
    // Numbers repeats of one name: a second "fonts loaded" becomes "fonts loaded #2" and gets its
    // own row.
    const auto add = [&](const QString &name, double ms) {
        const int n = ++seen[name];
        out.append({n == 1 ? name : QStringLiteral("%1 #%2").arg(name).arg(n), ms});
    };
    // Events not listed here are dropped. mid(11) and mid(9) strip "call-start " and "call-end ",
    // leaving the call's name, and log events keep the text after "log ".
    for (const auto &[event, ms] : run.events) {
        if (event == QLatin1String("main"))
            add(QStringLiteral("main() entered"), ms);
        else if (event == QLatin1String("application-created"))
            add(QStringLiteral("QGuiApplication created"), ms);
        else if (event == QLatin1String("single-instance-ready"))
            add(QStringLiteral("scheme registered, single instance checked"), ms);
        else if (event == QLatin1String("fonts-loaded"))
            add(QStringLiteral("fonts loaded"), ms);
        else if (event == QLatin1String("qml-load-start"))
            add(QStringLiteral("services and tree built, QML load starts"), ms);
        else if (event == QLatin1String("qml-loaded"))
            add(QStringLiteral("QML root loaded (window created)"), ms);
        else if (event == QLatin1String("first-frame"))
            add(QStringLiteral("first frame (splash)"), ms);
        else if (event == QLatin1String("ready"))
            add(QStringLiteral("start-up ready"), ms);
        else if (event == QLatin1String("groups-first-frame"))
            add(QStringLiteral("groups screen first frame"), ms);
        else if (event.startsWith(QLatin1String("call-start ")))
            add(QStringLiteral("call ") + event.mid(11) + QStringLiteral(" sent"), ms);
        else if (event.startsWith(QLatin1String("call-end ")))
            add(QStringLiteral("call ") + event.mid(9) + QStringLiteral(" done"), ms);
        else if (event.startsWith(QLatin1String("log (")) && event.endsWith(QLatin1String("...")))
            add(QStringLiteral("log ") + event.mid(4), ms);
    }
    return out;
}

/// Prints the median time of each milestone over the runs, sorted, with the time since the
/// previous one and its share of the whole.
void printPhases(const char *title, const std::vector<Run> &runs) {
    // Times are keyed by milestone name; order records each name the first time any run shows it.
    QMap<QString, std::vector<double>> times;
    QStringList order;
    for (const Run &run : runs) {
        for (const auto &[name, ms] : milestones(run)) {
            if (!times.contains(name))
                order << name;
            times[name].push_back(ms);
        }
    }
    // Rows are sorted by median time, not by first appearance. A milestone present in only some
    // runs gets the median of those runs alone.
    std::vector<std::pair<double, QString>> sorted;
    for (const QString &name : order)
        sorted.push_back({median(times[name]), name});
    std::sort(sorted.begin(), sorted.end());
    // The total is the latest median. Medians of 10, 40 and 100 give steps of 10, 30 and 60, and
    // shares of 10%, 30% and 60%.
    const double total = sorted.empty() ? 0 : sorted.back().first;
    std::printf("\n%s: median of %zu runs, ms since the process was started\n", title, runs.size());
    std::printf("  %-58s %9s %9s %7s\n", "milestone", "at", "step", "share");
    double previous = 0;
    for (const auto &[ms, name] : sorted) {
        const double step = ms - previous;
        std::printf("  %-58s %9.1f %9.1f %6.1f%%\n", qPrintable(name), ms, step,
                    total > 0 ? 100 * step / total : 0);
        previous = ms;
    }
}

struct Summary {
    double firstFrameMs = 0;
    double peakMb = 0;
    double settledMb = 0;
};

// Returns medians over the runs: frame time in ms and memory in MB (kB / 1024). A run lacking the
// frame event would contribute 0 to the frame median.
Summary summarize(const std::vector<Run> &runs, const QString &frameEvent) {
    std::vector<double> frames, peaks, settled;
    for (const Run &run : runs) {
        frames.push_back(run.at(frameEvent).value_or(0));
        peaks.push_back(double(run.peakKb) / 1024);
        settled.push_back(double(run.settledKb) / 1024);
    }
    return {median(frames), median(peaks), median(settled)};
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Process start to first frame: a blank Qt Quick window, and zelvora to its groups "
                       "screen for a new and a returning user, against a zelvora-server on loopback."));
    parser.addHelpOption();
    parser.addOption({"runs", "Measured runs of each kind (the median is reported).", "N", "7"});
    parser.addOption({"settle", "Milliseconds after the first frame before memory is read.", "MS", "2000"});
    parser.addOption({"software-runs",
                      "Runs of the blank window and the returning user that both draw with Qt Quick's "
                      "software renderer, for the memory without a GL driver (0: none).",
                      "N", "3"});
    parser.addOption({"app", "The zelvora executable.", "PATH", QStringLiteral(ZELVORA_APP_BINARY)});
    parser.addOption({"blank", "The blank-window executable.", "PATH", QStringLiteral(ZELVORA_BLANK_BINARY)});
    parser.process(app);
    // Forces at least one run, so the medians and ratios have data; negative software-run counts
    // become 0.
    const int runs = std::max(1, parser.value("runs").toInt());
    const int settleMs = parser.value("settle").toInt();
    const int softwareRuns = std::max(0, parser.value("software-runs").toInt());
    const QString appBinary = parser.value("app");
    const QString blankBinary = parser.value("blank");

    ServerProcess server;
    // One server, started with defaults, answers every child of every run.
    if (!server.start()) {
        std::fprintf(stderr, "zelvora-server did not start\n");
        return 1;
    }
    QTemporaryDir work;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM from the environment wins. Otherwise xcb is used when an X display is set,
    // and offscreen when none is.
    QString platform = system.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platform.isEmpty())
        platform =
            system.contains(QStringLiteral("DISPLAY")) ? QStringLiteral("xcb") : QStringLiteral("offscreen");

    // Every user gets a home of its own: data, settings, caches, the private key-store file (no
    // session bus, so no keyring) and the single-instance socket name all follow from it.
    int homes = 0;
    // Each call makes a new numbered home, so a run given it starts with no data. Its run folder
    // is made owner-only because it serves as XDG_RUNTIME_DIR.
    const auto newHome = [&] {
        const QString home = work.filePath(QStringLiteral("home%1").arg(++homes));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return home;
    };
    // Drops the session bus address and ZELVORA_SETTINGS from the inherited environment. It then
    // points every XDG folder into the given home, sets the server URL with a trailing slash and
    // turns start-up tracing on.
    const auto environmentFor = [&](const QString &home) {
        QProcessEnvironment env = system;
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("ZELVORA_SETTINGS"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("ZELVORA_SERVER_URL"), server.origin().toString() + QLatin1Char('/'));
        env.insert(QStringLiteral("ZELVORA_STARTUP_TRACE"), QStringLiteral("1"));
        return env;
    };
    const QString groupsFrame = QStringLiteral("groups-first-frame");
    const QString firstFrame = QStringLiteral("first-frame");

    std::printf(
        "bench_startup: platform %s, %d runs of each kind (medians), settle %d ms; the machine may be "
        "shared with other work, so compare medians of the same run\n",
        qPrintable(platform), runs, settleMs);

    // The returning user: one first start signs up and keeps its session; the measured runs restore it.
    const QString returningHome = newHome();
    {
        // The first app run signs up in returningHome, and a blank run in a throwaway home comes
        // first for the blank binary. Both settle only 200 ms, and their results are discarded
        // after the ok check.
        const Run first = runChild(appBinary, environmentFor(returningHome), groupsFrame, 200);
        const Run warm = runChild(blankBinary, environmentFor(newHome()), firstFrame, 200);
        if (!first.ok || !warm.ok) {
            std::fprintf(stderr, "warm-up failed: %s%s\n", qPrintable(first.failure),
                         qPrintable(warm.failure));
            return 1;
        }
    }

    std::vector<Run> blank, fresh, returning;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so that load from elsewhere on the machine spreads over every kind.
        for (int kind = 0; kind < 3; ++kind) {
            // Kind 0 is the blank window in a new home, kind 1 the app as a new user in a new
            // home, and kind 2 the app as the returning user.
            Run run = kind == 0   ? runChild(blankBinary, environmentFor(newHome()), firstFrame, settleMs)
                      : kind == 1 ? runChild(appBinary, environmentFor(newHome()), groupsFrame, settleMs)
                                  : runChild(appBinary, environmentFor(returningHome), groupsFrame, settleMs);
            // Any failed run ends the benchmark with exit code 1, and no table is printed.
            if (!run.ok) {
                std::fprintf(stderr, "run failed (%s): %s\n",
                             kind == 0   ? "blank window"
                             : kind == 1 ? "new user"
                                         : "returning user",
                             qPrintable(run.failure));
                return 1;
            }
            (kind == 0 ? blank : kind == 1 ? fresh : returning).push_back(std::move(run));
        }
        std::fprintf(stderr, "round %d of %d done\n", i + 1, runs);
    }

    const Summary b = summarize(blank, firstFrame);
    const Summary n = summarize(fresh, groupsFrame);
    const Summary r = summarize(returning, groupsFrame);
    std::printf("\n%-44s %10s %8s %10s %10s\n", "process start -> first frame", "median ms", "ratio",
                "peak MB", "settled MB");
    std::printf("%-44s %10.1f %8s %10.1f %10.1f\n", "blank Qt Quick window", b.firstFrameMs, "1.00", b.peakMb,
                b.settledMb);
    // Ratios are against the blank window's median, which is why its own row prints a fixed 1.00.
    std::printf("%-44s %10.1f %8.2f %10.1f %10.1f\n", "zelvora groups screen, new user", n.firstFrameMs,
                n.firstFrameMs / b.firstFrameMs, n.peakMb, n.settledMb);
    std::printf("%-44s %10.1f %8.2f %10.1f %10.1f\n", "zelvora groups screen, returning user", r.firstFrameMs,
                r.firstFrameMs / b.firstFrameMs, r.peakMb, r.settledMb);
    std::printf("settled RSS above the blank window: new user %+.1f MB, returning user %+.1f MB\n",
                n.settledMb - b.settledMb, r.settledMb - b.settledMb);
    // The goals are fixed thresholds: a returning user at most 2.5 times the blank window's time,
    // and settled RSS at most 40 MB above it.
    std::printf("goals: returning user <= 2.5 x blank (%s), settled RSS <= blank + 40 MB (%s)\n",
                r.firstFrameMs <= 2.5 * b.firstFrameMs ? "met" : "not met",
                r.settledMb <= b.settledMb + 40 ? "met" : "not met");

    // A GL driver makes its own memory for every shader program, texture and buffer it is given:
    // under Mesa's llvmpipe, drawing anything at all costs more than the blank window's clear. With
    // both processes on Qt Quick's software renderer, the difference is the app's own.
    if (softwareRuns > 0) {
        // Indexed by kind, in the same order as the measured runs above.
        std::vector<Run> soft[3]; // blank, new user, returning user
        for (int i = 0; i < softwareRuns; ++i) {
            for (int kind = 0; kind < 3; ++kind) {
                QProcessEnvironment env = environmentFor(kind == 2 ? returningHome : newHome());
                // Selects Qt Quick's software renderer for this child only.
                env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
                Run run = runChild(kind == 0 ? blankBinary : appBinary, env,
                                   kind == 0 ? firstFrame : groupsFrame, settleMs);
                if (!run.ok) {
                    std::fprintf(stderr, "software-renderer run failed: %s\n", qPrintable(run.failure));
                    return 1;
                }
                soft[kind].push_back(std::move(run));
            }
        }
        const Summary sb = summarize(soft[0], firstFrame);
        const Summary sn = summarize(soft[1], groupsFrame);
        const Summary sr = summarize(soft[2], groupsFrame);
        std::printf(
            "\nsettled RSS with Qt Quick's software renderer in both (no GL driver; %d runs, medians): "
            "blank %.1f MB; above it new user %+.1f MB, returning user %+.1f MB\n",
            softwareRuns, sb.settledMb, sn.settledMb - sb.settledMb, sr.settledMb - sb.settledMb);
    }

    std::vector<Run> blankPhases = blank;
    // Prints one phase table for each kind of measured run.
    printPhases("blank window", blankPhases);
    printPhases("zelvora, new user", fresh);
    printPhases("zelvora, returning user", returning);
    return 0;
}
