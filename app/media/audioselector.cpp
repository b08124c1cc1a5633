#include "media/audioselector.h"

#include "media/audiotrimming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <chrono>

namespace {

// Result of the work done off the UI thread: the written file or the reason there is none.
struct CutOutcome {
    QString path;
    QString error;
};

qint64 microsecondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The clip is handed to the system before its path is returned; it is not synced to the disk: it is
// a temporary file that this process reads back for the upload and then deletes, so surviving a
// power cut is worth nothing, and an fsync costs more than the whole cut (about 8 of 12 ms for a
// 3.5 MB WAV clip, see bench_audio_trim).
bool handOver(QFile &file) {
    return file.flush();
}

// The cutters that need the whole file in memory.
template <AudioTrimming::TrimResult (*cut)(const QByteArray &)>
AudioTrimming::TrimResult cutWholeFile(QIODevice &source) {
    return cut(source.readAll());
}

AudioTrimming::TrimResult cutWavFile(QIODevice &source) {
    return AudioTrimming::trimWav(source);
}

} // namespace

QString AudioSelector::_sanitizedFileStem(const QString &name) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    static const QRegularExpression unsafeRuns(QStringLiteral("[^A-Za-z0-9_-]+"));
    static const QRegularExpression edgeRuns(QStringLiteral("^[-_]+|[-_]+$"));

    QString stem = name.split(separators).constLast().trimmed();
    const qsizetype dot = stem.lastIndexOf(u'.');
    if (dot > 0)
        stem.truncate(dot);
    stem.replace(unsafeRuns, QStringLiteral("-"));
    stem.remove(edgeRuns);
    return stem.isEmpty() ? QStringLiteral("voice-cue") : stem;
}

QString AudioSelector::_writeTemporaryTrimmedFile(const QByteArray &bytes, const QString &extension,
                                                  const QString &sourceName) {
    const QString stem = _sanitizedFileStem(sourceName);
    const QString directory = QDir::toNativeSeparators(QDir::tempPath());
    // The time stamp makes the name unique; should two cuts land on the same microsecond, the
    // later one takes the next free value instead of overwriting the earlier file.
    qint64 stamp = microsecondsSinceEpoch();
    for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
        const QString path =
            directory + QDir::separator() + stem + u'-' + QString::number(stamp) + u'.' + extension;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            throw AudioTrimException(QStringLiteral("Could not create %1: %2").arg(path, file.errorString()));
        }
        if (file.write(bytes) != bytes.size() || !handOver(file)) {
            const QString error = file.errorString();
            file.remove();
            throw AudioTrimException(QStringLiteral("Could not write %1: %2").arg(path, error));
        }
        return path;
    }
    throw AudioTrimException(QStringLiteral("No free temporary file name for %1").arg(stem));
}

QCoro::Task<AudioSelector::TrimmedAudioFile>
AudioSelector::_cutToMaxDuration(QString file, AudioTrimming::TrimResult (*cut)(QIODevice &),
                                 QString extension) {
    // Reading, cutting and writing run on a worker thread so that a large file doesn't stall the UI.
    QFuture<CutOutcome> work = QtConcurrent::run([file, cut, extension]() -> CutOutcome {
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {{}, QStringLiteral("Could not read %1: %2").arg(file, source.errorString())};
        const AudioTrimming::TrimResult result = cut(source);
        if (source.error() != QFileDevice::NoError)
            return {{}, QStringLiteral("Could not read %1: %2").arg(file, source.errorString())};
        source.close();
        if (!result.ok())
            return {{}, result.error};
        try {
            return {_writeTemporaryTrimmedFile(result.bytes, extension, QFileInfo(file).fileName()), {}};
        } catch (const AudioTrimException &error) {
            return {{}, error.message()};
        }
    });
    const CutOutcome outcome = co_await work;
    if (!outcome.error.isEmpty())
        throw AudioTrimException(outcome.error);
    co_return TrimmedAudioFile{outcome.path, extension};
}

QCoro::Task<AudioSelector::TrimmedAudioFile> AudioSelector::_trimMp3ToMaxDuration(QString file) {
    return _cutToMaxDuration(std::move(file), &cutWholeFile<&AudioTrimming::trimMp3>, QStringLiteral("mp3"));
}

QCoro::Task<AudioSelector::TrimmedAudioFile> AudioSelector::_trimWavToMaxDuration(QString file) {
    return _cutToMaxDuration(std::move(file), &cutWavFile, QStringLiteral("wav"));
}

QCoro::Task<AudioSelector::TrimmedAudioFile> AudioSelector::_trimOggToMaxDuration(QString file) {
    return _cutToMaxDuration(std::move(file), &cutWholeFile<&AudioTrimming::trimOgg>, QStringLiteral("ogg"));
}
