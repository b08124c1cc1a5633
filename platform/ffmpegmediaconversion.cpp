/*
 * Runs media conversion requests for the client. invokeMethod checks the method name and
 * arguments, then hands the work to a QtConcurrent pool thread. The worker creates a uniquely
 * named empty M4A file in the temporary directory and calls convertToM4a, which loads the
 * conversion module once per process and calls its exported function through a pointer. The worker
 * does not throw out of the future: it returns failures inside an Outcome, after deleting the
 * partial file. They are rethrown as MediaConversionError once the awaited future completes.
 */
#include "ffmpegmediaconversion.h"

#include "libav/libavconversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <chrono>

namespace zelvora::platform {

namespace {

const QString kConversionFailed = QStringLiteral("conversion_failed");

// The worker's result: path is set on success; a non-empty code marks a failure, and path is then
// cleared.
struct Outcome {
    QString path;
    QString code;
    QString message;
};

// Where the conversion module may be: beside the installed client (bin/../lib/zelvora) and, in a
// build with tests, the build tree's own folder.
QStringList moduleFolders() {
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/zelvora");
#ifdef ZELVORA_LIBAV_BUILD_DIR
    folders << QStringLiteral(ZELVORA_LIBAV_BUILD_DIR);
#endif
    return folders;
}

// convert stays null when no folder yielded the symbol; failure then holds every load or resolve
// error met on the way.
struct LoadedModule {
    LibavConvertToM4a convert = nullptr;
    QString failure;
};

// Loaded once, at the first conversion, and kept for the life of the process.
const LoadedModule &conversionModule() {
    // A function-local static is initialised once even when several worker threads reach it
    // together, so concurrent first conversions share one load attempt. A failed attempt is kept
    // and not retried.
    static const LoadedModule module = [] {
        LoadedModule loaded;
        QStringList tried;
        for (const QString &folder : moduleFolders()) {
            QLibrary library(QDir(folder).filePath(QLatin1String(kLibavModuleName)));
            if (!library.load()) {
                tried << library.errorString();
                continue;
            }
            // QLibrary's destructor does not unload the library, so the resolved pointer stays
            // usable after the QLibrary object goes out of scope.
            loaded.convert = reinterpret_cast<LibavConvertToM4a>(library.resolve(kLibavConvertToM4aSymbol));
            if (loaded.convert)
                return loaded;
            tried << library.errorString();
        }
        loaded.failure =
            QStringLiteral("The media conversion module is missing: ") + tried.join(QStringLiteral("; "));
        return loaded;
    }();
    return module;
}

} // namespace

void FfmpegMediaConversionChannel::convertToM4a(const QString &source, const QString &destination,
                                                qint64 maxDurationMicroseconds) {
    const LoadedModule &module = conversionModule();
    if (!module.convert)
        throw MediaConversionError(kConversionFailed, module.failure);
    QString code;
    QString message;
    // The module fills code and message only when it returns false.
    if (!module.convert(source, destination, maxDurationMicroseconds, &code, &message))
        throw MediaConversionError(code, message);
}

QString FfmpegMediaConversionChannel::createTemporaryOutputFile(const QString &suggestedFileName) {
    static const QRegularExpression unsafeRuns(QStringLiteral("[^A-Za-z0-9_-]+"));
    static const QRegularExpression edgeRuns(QStringLiteral("^[-_]+|[-_]+$"));
    // Backslashes become slashes first so a Windows-style path yields its last component on any
    // platform. Example: "C:\Music\My Song (1).mp3" has base name "My Song (1)", which the next
    // two steps turn into "My-Song-1-" and then "My-Song-1".
    QString stem = QFileInfo(QString(suggestedFileName).replace(u'\\', u'/')).completeBaseName();
    stem.replace(unsafeRuns, QStringLiteral("-"));
    stem.remove(edgeRuns);
    if (stem.isEmpty())
        stem = QStringLiteral("voice-cue");
    using namespace std::chrono;
    // On a collision the microsecond stamp is raised by one and the next name is tried, up to 1000
    // times.
    qint64 stamp = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
        const QString path = QDir::toNativeSeparators(QDir::tempPath() + u'/' + stem + u'-' +
                                                      QString::number(stamp) + QStringLiteral(".m4a"));
        QFile file(path);
        // NewOnly refuses an existing file, so a successful open both reserves the name and leaves
        // an empty file for the converter to write.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // A failed open with no file at the path is not a collision, for example an unwritable
        // temporary directory, so retrying would not help.
        if (!file.exists())
            throw MediaConversionError(kConversionFailed, file.errorString());
    }
    throw MediaConversionError(kConversionFailed, QStringLiteral("No free temporary file name."));
}

QCoro::Task<QVariantMap> FfmpegMediaConversionChannel::invokeMethod(QString method, QVariantMap arguments) {
    // trimAudio differs from extractAudioFromVideo only by requiring a positive duration limit and
    // by its failure code.
    const bool trim = method == QLatin1String("trimAudio");
    if (!trim && method != QLatin1String("extractAudioFromVideo"))
        throw MediaConversionNotImplemented(method);
    const QString source = arguments.value(QStringLiteral("sourcePath")).toString();
    if (source.isEmpty())
        throw MediaConversionError(QStringLiteral("invalid_arguments"),
                                   QStringLiteral("sourcePath is missing."));
    QString suggested = arguments.value(QStringLiteral("suggestedFileName")).toString();
    // A blank suggestion falls back to the source path, whose base name then names the output.
    if (suggested.trimmed().isEmpty())
        suggested = source;
    // Zero means no limit, which is what extractAudioFromVideo passes on.
    qint64 maxMicroseconds = 0;
    if (trim) {
        bool ok = false;
        const qint64 milliseconds =
            arguments.value(QStringLiteral("maxDurationMilliseconds")).toLongLong(&ok);
        if (!ok || milliseconds <= 0)
            throw MediaConversionError(QStringLiteral("invalid_arguments"),
                                       QStringLiteral("maxDurationMilliseconds must be positive."));
        // Example: 30000 ms becomes 30,000,000 µs.
        maxMicroseconds = milliseconds * 1000;
    }
    const QString failureCode = trim ? QStringLiteral("trim_failed") : kConversionFailed;
    // Everything is captured by value because the lambda runs on another thread while this
    // coroutine is suspended.
    QFuture<Outcome> work = QtConcurrent::run([source, suggested, maxMicroseconds, failureCode]() {
        Outcome outcome;
        try {
            outcome.path = createTemporaryOutputFile(suggested);
            convertToM4a(source, outcome.path, maxMicroseconds);
        } catch (const MediaConversionError &error) {
            // The temporary file may already exist when the conversion fails, so it is removed.
            // path is still empty when creating the name itself failed.
            if (!outcome.path.isEmpty())
                QFile::remove(outcome.path);
            outcome.path.clear();
            // Failures are reported under the method's code, except no_audio_track, which passes
            // through unchanged so the caller can tell a file without audio from a failed
            // conversion.
            outcome.code = error.code() == QLatin1String("no_audio_track") ? error.code() : failureCode;
            outcome.message = error.message();
        }
        return outcome;
    });
    const Outcome outcome = co_await work;
    if (!outcome.code.isEmpty())
        throw MediaConversionError(outcome.code, outcome.message);
    QVariantMap reply;
    reply.insert(QStringLiteral("path"), outcome.path);
    co_return reply;
}

} // namespace zelvora::platform
