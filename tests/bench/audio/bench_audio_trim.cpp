// Cutting 3-minute MP3, WAV, Ogg Vorbis and Ogg Opus files to 20 seconds: in this process (read
// the file, cut, write the clip) against `ffmpeg -c copy -t 20`, the tool one would otherwise run.
// The files are made with ffmpeg at start; a summary with both times and their ratio ends the run.

#include "audiotrimming.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

struct Format {
    const char *name;
    const char *extension;
    AudioTrimming::TrimResult (*cut)(const QByteArray &);
    QStringList encoder;
};

const QList<Format> formats{
    {"mp3", "mp3", &AudioTrimming::trimMp3, {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
    {"wav", "wav", &AudioTrimming::trimWav, {"-ac", "2", "-c:a", "pcm_s16le"}},
    {"vorbis", "ogg", &AudioTrimming::trimOgg, {"-ac", "2", "-c:a", "libvorbis", "-q:a", "4"}},
    {"opus", "ogg", &AudioTrimming::trimOgg, {"-ac", "2", "-c:a", "libopus", "-b:a", "96k"}},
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

void cutInProcess(benchmark::State &state, const Format &format, const QString &source,
                  const QString &target) {
    for (auto _ : state) {
        QFile input(source);
        if (!input.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the source");
            break;
        }
        const AudioTrimming::TrimResult result = format.cut(input.readAll());
        QFile output(target);
        if (!result.ok() || !output.open(QIODevice::WriteOnly) ||
            output.write(result.bytes) != result.bytes.size()) {
            state.SkipWithError("cut failed");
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
        // The cut alone, the whole operation (read, cut, write), and ffmpeg doing the same.
        benchmark::RegisterBenchmark((std::string("in-memory/") + format.name).c_str(), cutInMemory, format,
                                     source)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("in-process/") + format.name).c_str(), cutInProcess, format,
                                     source, target)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((std::string("ffmpeg/") + format.name).c_str(), cutWithFfmpeg, source,
                                     target)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCutting a 3-minute file to 20 s (real time per cut)\n");
    std::printf("%-8s %14s %14s %14s %8s\n", "format", "in-memory ms", "in-process ms", "ffmpeg ms", "ratio");
    for (const Format &format : formats) {
        const auto memory = reporter.milliseconds.find(std::string("in-memory/") + format.name);
        const auto own = reporter.milliseconds.find(std::string("in-process/") + format.name);
        const auto ffmpeg = reporter.milliseconds.find(std::string("ffmpeg/") + format.name);
        if (memory == reporter.milliseconds.end() || own == reporter.milliseconds.end() ||
            ffmpeg == reporter.milliseconds.end())
            continue;
        // ratio: how many times longer ffmpeg takes than the whole in-process operation.
        std::printf("%-8s %14.3f %14.3f %14.3f %7.1fx\n", format.name, memory->second, own->second,
                    ffmpeg->second, ffmpeg->second / own->second);
    }
    return 0;
}
