// Decoding a large Group (the biggest result the client reads) next to simdjson's own DOM
// parse of the same bytes, which is the floor for any decoder built on it; and encoding it.
// After the runs it prints decode time divided by raw parse time (goal: at most 2).

#include "protocol.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <string>

using namespace zelvora;

namespace {

// Together these give 40 members and 400 hops × 5 attendances = 2000 attendances, with 2 stays
// each, so 4000 stays.
constexpr int kMembers = 40;
constexpr int kHopSessions = 400;
constexpr int kAttendancesPerHop = 5;
constexpr int kStaysPerAttendance = 2;

// Folds any day and minute into valid arguments for makeInstant: month 1–12, day 1–28, hour 0–23,
// minute 0–59. For example, at(30, 1215) gives month 2, day 3, hour 20, minute 15.
Instant at(int day, int minute, int micro = 0) {
    return makeInstant(2024, 1 + day / 28 % 12, 1 + day % 28, minute / 60 % 24, minute % 60, 0, micro);
}

// Mixes non-ASCII text (an emoji included) with optionals that are set in some records and empty
// in others. Decoding therefore exercises both string escapes and both branches of every optional
// field.
Group bigGroup() {
    Group g{.id = 1,
            .name = QStringLiteral("Hopaři z Vršovic"),
            .code = 424242,
            .discordRoleId = QStringLiteral("1180000000000000001"),
            .picture = QStringLiteral("https://cdn.example/groups/1/background.mp4"),
            .createdById = 1000,
            .dateCreated = at(0, 0)};
    QList<GroupUser> members;
    for (int m = 0; m < kMembers; ++m) {
        // User ids run from 1000 to 1039, and GroupUser ids from 100 to 139.
        const qint64 userId = 1000 + m;
        User user{.id = userId,
                  .uid = QStringLiteral("uid-%1-5f0c3a").arg(userId),
                  .picture = QStringLiteral("https://cdn.example/users/%1.jpg").arg(userId),
                  .introSoundUrl = QStringLiteral("https://cdn.example/voice-cues/%1-intro.mp3").arg(userId),
                  .dateCreated = at(m, m * 7, 123456),
                  .fullName = QStringLiteral("Člen číslo %1").arg(m),
                  .discordUserId = QStringLiteral("99000000000%1").arg(m),
                  .discordUsername = QStringLiteral("hopper%1").arg(m),
                  .discordLinkedAt = at(m, 600),
                  .discordGuildMemberValid = true};
        // groupName is set only when m % 3 == 0, which is 14 of the 40 members. Location sharing
        // is on for even m.
        members.append(GroupUser{.id = 100 + m,
                                 .userId = userId,
                                 .user = user,
                                 .groupId = 1,
                                 .groupName = m % 3 ? std::nullopt
                                                    : std::optional(QStringLiteral("Přezdívka %1").arg(m)),
                                 .isLocationSharingEnabled = m % 2 == 0,
                                 .locationLatitude = 50.0755 + m * 0.001,
                                 .locationLongitude = 14.4378 - m * 0.001,
                                 .locationUpdatedAt = at(m, 900, 5)});
    }
    g.groupUsers = members;
    QList<HopSession> hops;
    for (int h = 0; h < kHopSessions; ++h) {
        QList<Attendance> attendances;
        for (int a = 0; a < kAttendancesPerHop; ++a) {
            // Attendance ids are unique across hops: h = 3, a = 2 gives 10017. Its stays get
            // 100170 and 100171.
            const qint64 attendanceId = 10000 + h * kAttendancesPerHop + a;
            QList<AttendanceVoiceInterval> stays;
            for (int s = 0; s < kStaysPerAttendance; ++s) {
                // Only the last stay of each attendance has no leftAt, so every attendance ends
                // with one open stay.
                stays.append({.id = attendanceId * 10 + s,
                              .attendanceId = attendanceId,
                              .joinedAt = at(h, 1200 + s * 30, 250),
                              .leftAt = s + 1 < kStaysPerAttendance ? std::optional(at(h, 1220 + s * 30))
                                                                    : std::nullopt,
                              .dateCreated = at(h, 1200 + s * 30)});
            }
            // groupUserId cycles through the members' ids. Only a == 4 is not attending. Delay
            // runs from (0 − 2) × 300'000'000 up to (4 − 2) × 300'000'000, and punctualityScore
            // from 10 down to 6.
            attendances.append({.id = attendanceId,
                                .hopSessionId = 5000 + h,
                                .groupUserId = 100 + (h + a) % kMembers,
                                .isAttending = a != 4,
                                .delay = Duration(qint64(a - 2) * 300'000'000),
                                .isInVoiceChannel = a == 0,
                                .liveStatus = QStringLiteral("ON TIME"),
                                .scoringPromisedAt = at(h, 1200 + a),
                                .firstVoiceJoinAt = at(h, 1200, 250),
                                .finalStatus = QStringLiteral("HOPPED LATE"),
                                .punctualityScore = 10 - a,
                                .scoringExcluded = false,
                                .voiceIntervals = stays,
                                .dateCreated = at(h, 1000 + a)});
        }
        // Every tenth hop is in person and carries a destination; the others leave both
        // coordinates empty. Every hop but the last is ended.
        hops.append({.id = 5000 + h,
                     .groupId = 1,
                     .createdById = 100 + h % kMembers,
                     .attendances = attendances,
                     .proposedTime = at(h, 1200),
                     .actualTime = at(h, 1215),
                     .agenda = QStringLiteral("CS2 večer č. %1 🎮").arg(h),
                     .gameCoverAsset = QStringLiteral("cs2"),
                     .isIrl = h % 10 == 0,
                     .destinationLatitude = h % 10 == 0 ? std::optional(50.087) : std::nullopt,
                     .destinationLongitude = h % 10 == 0 ? std::optional(14.421) : std::nullopt,
                     .discordVoiceChannelId = QStringLiteral("1190000000000000%1").arg(h),
                     .scoringFinalizedAt = at(h, 1400),
                     .isEnded = h + 1 < kHopSessions,
                     .flareSenderId = 100 + h % 7,
                     .dateCreated = at(h, 900)});
    }
    g.hopSessions = hops;
    QList<GroupMemory> memories;
    // i % 4 == 0 makes memories 0, 4, 8, 12 and 16 videos (5 of the 20); the rest are images.
    for (int i = 0; i < 20; ++i) {
        memories.append({.id = 700 + i,
                         .groupId = 1,
                         .uploadedById = 100 + i,
                         .mediaUrl = QStringLiteral("https://cdn.example/uploads/%1.jpg").arg(i),
                         .mediaType = i % 4 ? GroupMemoryMediaType::image : GroupMemoryMediaType::video,
                         .caption = QStringLiteral("Vzpomínka %1").arg(i),
                         .fileSizeBytes = 1'000'000 + i,
                         .dateCreated = at(i, 1300)});
    }
    g.groupMemories = memories;
    return g;
}

// A function-local static is built once, on first use, and shared by every benchmark and by main.
// main touches it first, so its build cost stays outside the timings.
const Group &group() {
    static const Group g = bigGroup();
    return g;
}

// Both decoders, simdjson and Protocol, read these same bytes, which keeps their times comparable.
const QByteArray &groupJson() {
    static const QByteArray json = group().toJson();
    return json;
}

void BM_SimdjsonDomParse(benchmark::State &state) {
    const QByteArray &json = groupJson();
    // The parser is reused across iterations, so it allocates its buffers once, as a decoder's
    // floor should.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(json.constData(), size_t(json.size())).get(root))
            state.SkipWithError("simdjson refused the document");
        benchmark::DoNotOptimize(root);
    }
    // Feeds the throughput column: iterations × the JSON length.
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

void BM_DecodeGroup(benchmark::State &state) {
    const QByteArray &json = groupJson();
    const auto &protocol = Protocol::instance();
    for (auto _ : state) {
        Group g = protocol.deserialize<Group>(json);
        benchmark::DoNotOptimize(g);
        // Freeing the records is the caller's business, not decoding (the DOM parser of the
        // floor keeps its memory between runs too): it is left out of the time.
        state.PauseTiming();
        // Emptying g while timing is paused means the destruction at the end of the iteration
        // frees an empty Group, not the decoded records.
        g = Group{};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_DecodeGroup)->Unit(benchmark::kMillisecond);

void BM_EncodeGroup(benchmark::State &state) {
    const Group &g = group();
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray json = Protocol::serialize(g);
        size = json.size();
        benchmark::DoNotOptimize(json);
    }
    // Uses the size of the last encoding, since g is the same group in every iteration.
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_EncodeGroup)->Unit(benchmark::kMillisecond);

/// The console output, plus the time per iteration of every benchmark (the median when runs
/// are repeated).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Per-iteration real and CPU time of one benchmark; fromMedian marks times taken from a median
    // aggregate.
    struct Times {
        double real = 0;
        double cpu = 0;
        bool fromMedian = false;
    };

    // With repetitions, a stored median is never overwritten by a single iteration run, though a
    // later median still replaces it. Without repetitions, the last iteration run wins.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            Times &t = times[run.run_name.function_name];
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !t.fromMedian)) {
                // Aggregates carry per-iteration times already; single runs carry totals.
                const double n = median ? 1.0 : double(run.iterations);
                t = {run.real_accumulated_time / n, run.cpu_accumulated_time / n, median};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Times> times;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Any flag the benchmark library does not know ends the run with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const QByteArray &json = groupJson();
    // Decoding must give back the very group that was encoded, or the decode timing would measure
    // a wrong result. This check runs once, before any benchmark.
    if (!(Protocol::instance().deserialize<Group>(json) == group())) {
        std::fprintf(stderr, "the generated group does not survive its own round trip\n");
        return 1;
    }
    std::printf("Group JSON: %lld bytes, %d members, %d hop sessions x %d attendances x %d stays\n",
                static_cast<long long>(json.size()), kMembers, kHopSessions, kAttendancesPerHop,
                kStaysPerAttendance);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto parse = reporter.times.find("BM_SimdjsonDomParse");
    const auto decode = reporter.times.find("BM_DecodeGroup");
    // The ratio is printed only when both benchmarks ran and the parse times are positive, so
    // there is no division by zero. For example, a parse of 2.0 and a decode of 3.5 give 1.75,
    // under the goal of 2.
    if (parse != reporter.times.end() && decode != reporter.times.end() && parse->second.real > 0 &&
        parse->second.cpu > 0) {
        std::printf("decode / raw parse = %.2f by real time, %.2f by CPU time (goal: at most 2)\n",
                    decode->second.real / parse->second.real, decode->second.cpu / parse->second.cpu);
    }
    // Shutdown comes after the reporter's times have been read.
    benchmark::Shutdown();
    return 0;
}
