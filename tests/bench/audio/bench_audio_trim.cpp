// Cutting 3-minute MP3, WAV, Ogg Vorbis and Ogg Opus files to 20 seconds: in this process against
// `ffmpeg -c copy -t 20`, the tool one would otherwise run. "operation" is the app's own cut of a
// picked file (AudioSelector: read what the cut needs, cut, write the clip to a temporary file);
// "read-all" reads the whole file, cuts it in memory and writes the clip with an fsync, as the app
// did before it read WAV files in part. For WAV, "write" and "write+fsync" show what syncing the
// clip to disk costs. The files are made with ffmpeg at start; a summary ends the run.

#include "media/audioselector.h"
#include "media/audiotrimming.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {} // namespace

// The app's cut of a picked file, as the voice-cue picker runs it.
struct AudioTrimBench {
    using Operation = QCoro::Task<AudioSelector::TrimmedAudioFile> (*)(QString);
    static Operation mp3() { return &AudioSelector::_trimMp3ToMaxDuration; }
    static Operation wav() { return &AudioSelector::_trimWavToMaxDuration; }
    static Operation ogg() { return &AudioSelector::_trimOggToMaxDuration; }
    static QString run(Operation operation, const QString &file) {
        return QCoro::waitFor(operation(file)).file;
    }
};

namespace {

struct Format {
    const char *name;
    const char *extension;
    AudioTrimming::TrimResult (*cut)(const QByteArray &);
    AudioTrimBench::Operation operation;
    QStringList encoder;
};

const QList<Format> formats{
    {"mp3",
     "mp3",
     &AudioTrimming::trimMp3,
     AudioTrimBench::mp3(),
     {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
    {"wav", "wav", &AudioTrimming::trimWav, AudioTrimBench::wav(), {"-ac", "2", "-c:a", "pcm_s16le"}},
    {"vorbis",
     "ogg",
     &AudioTrimming::trimOgg,
     AudioTrimBench::ogg(),
     {"-ac", "2", "-c:a", "libvorbis", "-q:a", "4"}},
    {"opus",
     "ogg",
     &AudioTrimming::trimOgg,
     AudioTrimBench::ogg(),
     {"-ac", "2", "-c:a", "libopus", "-b:a", "96k"}},
};

bool runFfmpeg(const QStringList &arguments, QString *error = nullptr) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-nostdin", "-y"} + arguments);
    const bool ok = process.waitForFinished(300'000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromUtf8(process.readAllStandardError()) + process.errorString();
    return ok;
}

bool writeFile(const QString &target, const QByteArray &bytes, bool sync) {
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(bytes) != bytes.size() ||
        !output.flush())
        return false;
    return !sync || ::fsync(output.handle()) == 0;
}

// The whole file read, cut in memory, the clip written and synced.
void cutReadingAll(benchmark::State &state, const Format &format, const QString &source,
                   const QString &target) {
    for (auto _ : state) {
        QFile input(source);
        if (!input.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the source");
            break;
        }
        const AudioTrimming::TrimResult result = format.cut(input.readAll());
        if (!result.ok() || !writeFile(target, result.bytes, true)) {
            state.SkipWithError("cut failed");
            break;
        }
    }
}

// The app's operation; the clip it wrote is deleted outside the timing.
void cutOperation(benchmark::State &state, const Format &format, const QString &source) {
    for (auto _ : state) {
        QString written;
        try {
            written = AudioTrimBench::run(format.operation, source);
        } catch (const AudioTrimException &error) {
            state.SkipWithError(error.what());
            break;
        }
        state.PauseTiming();
        QFile::remove(written);
        state.ResumeTiming();
    }
}

// Writing the cut clip, with or without an fsync.
void writeClip(benchmark::State &state, const Format &format, const QString &source, const QString &target,
               bool sync) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read the source");
        return;
    }
    const QByteArray clip = format.cut(input.readAll()).bytes;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
        if (!writeFile(target, clip, sync)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}

void cutInMemory(benchmark::State &state, const Format &format, const QString &source) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read the source");
        return;
    }
    const QByteArray bytes = input.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(format.cut(bytes));
}

void cutWithFfmpeg(benchmark::State &state, const QString &source, const QString &target) {
    for (auto _ : state) {
        if (!runFfmpeg({"-i", source, "-c", "copy", "-t", "20", target})) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}

// Prints the usual console report and keeps each benchmark's real time per iteration.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter()
        : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                milliseconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    std::map<std::string, double> milliseconds;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir directory;
    if (!directory.isValid())
        return 1;
    for (const Format &format : formats) {
        const QString source =
            directory.filePath(QStringLiteral("%1-3min.%2").arg(format.name, format.extension));
        QString error;
        if (!runFfmpeg(
                QStringList{"-f", "lavfi", "-i", "anoisesrc=duration=180:color=pink:amplitude=0.2:seed=1"} +
                    format.encoder + QStringList{source},
                &error)) {
            std::fprintf(stderr, "could not make %s with ffmpeg: %s\n", qPrintable(source),
                         qPrintable(error));
            return 1;
        }
        const QString target =
            directory.filePath(QStringLiteral("%1-cut.%2").arg(format.name, format.extension));
        // The cut alone, the whole operation (read, cut, write) now and as it was, and ffmpeg.
        benchmark::RegisterBenchmark((std::string("in-memory/") + format.name).c_str(), cutInMemory, format,
                                     source)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("operation/") + format.name).c_str(), cutOperation, format,
                                     source)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((std::string("read-all/") + format.name).c_str(), cutReadingAll, format,
                                     source, target)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        if (QLatin1String(format.name) == QLatin1String("wav")) {
            for (const bool sync : {false, true})
                benchmark::RegisterBenchmark(
                    (std::string(sync ? "write+fsync/" : "write/") + format.name).c_str(), writeClip, format,
                    source, target, sync)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(1.0);
        }
        benchmark::RegisterBenchmark((std::string("ffmpeg/") + format.name).c_str(), cutWithFfmpeg, source,
                                     target)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ms = [&](const std::string &name) {
        const auto found = reporter.milliseconds.find(name);
        return found == reporter.milliseconds.end() ? -1.0 : found->second;
    };
    std::printf("\nCutting a 3-minute file to 20 s (real time per cut)\n");
    std::printf("%-8s %13s %13s %13s %13s %10s %10s\n", "format", "in-memory ms", "operation ms",
                "read-all ms", "ffmpeg ms", "ratio", "was");
    for (const Format &format : formats) {
        const std::string name = format.name;
        const double memory = ms("in-memory/" + name), own = ms("operation/" + name),
                     readAll = ms("read-all/" + name), ffmpeg = ms("ffmpeg/" + name);
        if (memory < 0 || own < 0 || readAll < 0 || ffmpeg < 0)
            continue;
        // ratio: how many times longer ffmpeg takes than the app's operation (was: than reading all).
        std::printf("%-8s %13.3f %13.3f %13.3f %13.3f %9.1fx %9.1fx\n", format.name, memory, own, readAll,
                    ffmpeg, ffmpeg / own, ffmpeg / readAll);
    }
    if (ms("write/wav") >= 0 && ms("write+fsync/wav") >= 0)
        std::printf("writing the 20 s WAV clip: %.3f ms, with fsync %.3f ms\n", ms("write/wav"),
                    ms("write+fsync/wav"));
    return 0;
}
