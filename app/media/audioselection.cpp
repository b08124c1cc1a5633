// AudioSelector's selection flow: pick, read the length, cut, check the size, upload, and clean up
// every temporary file on the way out. The cutters themselves live in audioselector.cpp.

#include "cloudstorage.h"
#include "core/applog.h"
#include "core/uiservices.h"
#include "media/audioselector.h"
#include "media/filepicker.h"
#include "mediaconversionchannel.h"

#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QUrl>

#include <QCoroSignal>

#include <memory>

using zelvora::appLog;
using zelvora::platform::MediaConversionError;
using zelvora::platform::MediaConversionNotImplemented;

namespace {

// Shared by the trim failure alerts in selectAudioFromDevice and _trimSelectionToMaxDuration.
const QString kTrimFailedMessage = QStringLiteral("The audio clip could not be trimmed to 20 seconds.");
const QString kConversionFailedMessage =
    QStringLiteral("The selected video could not be converted to an audio clip.");

// Splits on both slash and backslash; a path ending in a separator yields an empty string.
QString lastPathSegment(const QString &path) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators).constLast();
}

// Everything before the last "." unless that "." starts the name.
QString withoutExtension(const QString &name) {
    // dot > 0 leaves names like ".hidden" whole, while "clip.tar.gz" becomes "clip.tar".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Wall-clock microseconds that name the uploaded object in _uploadFile.
qint64 microsecondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Deletes the listed temporary files when the selection ends, however it ends.
struct TemporaryFilesGuard {
    // Replaced, not appended, as the selection moves on; each new list carries the earlier paths
    // forward.
    QStringList paths;
    std::function<void(const QStringList &)> remove;
    // Runs when the coroutine frame ends, so every co_return and any thrown exception delete the
    // listed files.
    ~TemporaryFilesGuard() { remove(paths); }
};

} // namespace

QStringList AudioSelector::acceptedAudioExtensions() {
    return {QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("ogg"), QStringLiteral("wav")};
}

QStringList AudioSelector::videoExtensions() {
    return {QStringLiteral("avi"), QStringLiteral("m4v"), QStringLiteral("mkv"),
            QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("webm")};
}

// Empty when the name has no dot or ends in one; otherwise the lowercased text after the last dot,
// so "Clip.MP3" gives "mp3" and ".hidden" gives "hidden".
QString AudioSelector::_fileExtension(const QString &path) {
    const QString name = lastPathSegment(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1).toLower();
}

// Only the first dot is removed from the extension, so ".m4a" becomes "m4a"; a blank name falls
// back to "voice-cue". E.g. ("song.mp3", "wav") gives "song.wav".
QString AudioSelector::_fileNameWithExtension(QString name, QString extension) {
    const qsizetype dot = extension.indexOf(u'.');
    if (dot >= 0)
        extension.remove(dot, 1);
    if (name.trimmed().isEmpty())
        name = QStringLiteral("voice-cue");
    return withoutExtension(name) + u'.' + extension;
}

// Prefers the picked name, then the converted file's name, then "voice-cue", and ends every result
// in .m4a whatever the converted file's own extension is.
QString AudioSelector::_convertedAudioFileName(const QString &convertedPath, const QString &pickedName) {
    QString name = pickedName.trimmed();
    if (name.isEmpty())
        name = lastPathSegment(convertedPath);
    name = withoutExtension(name).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("voice-cue");
    return name + QStringLiteral(".m4a");
}

// Anything not m4a, wav or ogg, mp3 included, is labelled audio/mpeg.
QString AudioSelector::_contentTypeForExtension(const QString &extension) {
    if (extension == QLatin1String("m4a"))
        return QStringLiteral("audio/mp4");
    if (extension == QLatin1String("wav"))
        return QStringLiteral("audio/wav");
    if (extension == QLatin1String("ogg"))
        return QStringLiteral("audio/ogg");
    return QStringLiteral("audio/mpeg");
}

// Empty and repeated paths are skipped; a missing file is not an error, and a failed removal is
// logged without stopping the rest.
void AudioSelector::_deleteTemporaryFiles(const QStringList &paths) {
    QStringList seen;
    for (const QString &path : paths) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.append(path);
        QFile file(path);
        if (file.exists() && !file.remove())
            appLog(QStringLiteral("Error cleaning up temporary audio file: ") + path + QStringLiteral(": ") +
                   file.errorString());
    }
}

// Without a dialogs service the alert is dropped and the task finishes at once.
QCoro::Task<> AudioSelector::_showAlert(zelvora::Dialogs *dialogs, QString message, QString title) {
    if (dialogs)
        co_await dialogs->showMessage(std::move(title), std::move(message));
}

// Runs prepare (pick, possibly convert), extension check, length read, trim with a re-check when
// too long, size check and upload, in that order. Each failure shows its own alert and yields
// nullopt. onProcessingStarted is called before slow work and may run more than once (conversion,
// trimming, upload).
QCoro::Task<std::optional<AudioSelectionResult>>
AudioSelector::selectAudioFromDevice(AudioSelectorServices services,
                                     std::function<void()> onProcessingStarted) {
    if (!onProcessingStarted)
        onProcessingStarted = [] {};
    // Built before the first co_await, so every later exit, a failed prepare included, runs the
    // cleanup.
    TemporaryFilesGuard cleanup{{}, &AudioSelector::_deleteTemporaryFiles};

    auto prepared = co_await _prepareAudioSelection(services, onProcessingStarted);
    if (!prepared)
        co_return std::nullopt;
    PreparedAudioSelection selection = std::move(*prepared);
    // From here a converted file, if any, is deleted at the end; the picked original is never
    // listed.
    cleanup.paths = selection.cleanupPaths;

    // A converted video arrives with the converted file's extension, so it too must be an accepted
    // audio kind.
    if (!acceptedAudioExtensions().contains(selection.extension)) {
        co_await _showAlert(services.dialogs, QStringLiteral("Use an mp3, m4a, wav, or ogg file."),
                            QStringLiteral("Unsupported Audio Format"));
        co_return std::nullopt;
    }
    std::optional<std::chrono::microseconds> duration = co_await _readDuration(selection.file);
    if (!duration || duration->count() <= 0) {
        co_await _showAlert(services.dialogs, QStringLiteral("The selected audio clip could not be read."),
                            QStringLiteral("Audio Validation Failed"));
        co_return std::nullopt;
    }
    // The cut is measured again and rejected if still over the limit, so no path uploads a clip
    // longer than kMaxDurationMicroseconds.
    if (duration->count() > kMaxDurationMicroseconds) {
        onProcessingStarted();
        auto trimmed = co_await _trimSelectionToMaxDuration(services, selection);
        if (!trimmed)
            co_return std::nullopt;
        // Switched before re-reading, so the trimmed file is deleted even if the checks below
        // fail.
        cleanup.paths = trimmed->cleanupPaths;
        const auto trimmedDuration = co_await _readDuration(trimmed->file);
        if (!trimmedDuration || trimmedDuration->count() <= 0) {
            co_await _showAlert(services.dialogs, QStringLiteral("The trimmed audio clip could not be read."),
                                QStringLiteral("Audio Validation Failed"));
            co_return std::nullopt;
        }
        if (trimmedDuration->count() > kMaxDurationMicroseconds) {
            co_await _showAlert(services.dialogs, kTrimFailedMessage, QStringLiteral("Audio Trim Failed"));
            co_return std::nullopt;
        }
        selection = std::move(*trimmed);
        duration = trimmedDuration;
    }
    // For an untrimmed pick the size is the picker's, or the size on disk when the picker gave a
    // negative one; after trimming it is the cut file's size.
    if (selection.sizeBytes > kMaxFileSizeBytes) {
        co_await _showAlert(services.dialogs,
                            QStringLiteral("Audio clips must be 10 MB or smaller after trimming."),
                            QStringLiteral("Audio Too Large"));
        co_return std::nullopt;
    }
    // onProcessingStarted is passed on and called during the upload; the result is the storage
    // download address.
    const auto audioUrl =
        co_await _uploadFile(services, selection.file, selection.extension, onProcessingStarted);
    if (!audioUrl)
        co_return std::nullopt;
    // The duration is the measured one, of the trimmed file when trimming happened.
    AudioSelectionResult result;
    result.audioUrl = *audioUrl;
    result.fileName = selection.displayName;
    result.duration = *duration;
    result.fileSizeBytes = selection.sizeBytes;
    co_return result;
}

QCoro::Task<std::optional<AudioSelector::PreparedAudioSelection>>
AudioSelector::_prepareAudioSelection(AudioSelectorServices services,
                                      std::function<void()> onProcessingStarted) {
    // Without a picker nothing can be chosen, and it ends without an alert, like a cancelled pick.
    if (!services.picker)
        co_return std::nullopt;
    // On the desktop the one source is a file; videos among the files give their sound.
    const QStringList extensions = acceptedAudioExtensions() + videoExtensions();
    const auto picked = co_await services.picker->pickFile(QStringLiteral("Choose a sound"), extensions);
    // A cancelled pick (no result, or an empty path with a blank name) ends quietly; a result
    // without a readable regular file shows an alert.
    if (!picked || (picked->path.isEmpty() && picked->name.trimmed().isEmpty()))
        co_return std::nullopt;
    const QFileInfo info(picked->path);
    if (picked->path.isEmpty() || !info.isFile() || !info.isReadable()) {
        co_await _showAlert(services.dialogs,
                            QStringLiteral("The selected audio file could not be accessed."),
                            QStringLiteral("Audio Selection Failed"));
        co_return std::nullopt;
    }
    // The extension of the path, not of the picked name, decides between conversion and direct
    // use.
    const QString extension = _fileExtension(picked->path);
    if (videoExtensions().contains(extension)) {
        onProcessingStarted();
        const QString suggested = picked->path.split(u'\\').constLast();
        const auto converted = co_await _extractAudioFromVideo(services, picked->path, suggested);
        if (!converted)
            co_return std::nullopt;
        PreparedAudioSelection selection;
        selection.file = *converted;
        selection.displayName = _convertedAudioFileName(*converted, picked->name);
        selection.sizeBytes = QFileInfo(*converted).size();
        selection.extension = _fileExtension(*converted);
        // The converted file is listed for cleanup; the picked video is not.
        selection.cleanupPaths = QStringList{*converted};
        co_return selection;
    }
    PreparedAudioSelection selection;
    selection.file = picked->path;
    // A blank picked name falls back to the file name from the path.
    selection.displayName = picked->name.trimmed().isEmpty() ? lastPathSegment(picked->path) : picked->name;
    selection.sizeBytes = picked->size >= 0 ? picked->size : info.size();
    selection.extension = extension;
    co_return selection;
}

// Failures are recorded as an enum inside the try and alerted after it, since C++ forbids co_await
// inside a catch handler.
QCoro::Task<std::optional<QString>> AudioSelector::_extractAudioFromVideo(AudioSelectorServices services,
                                                                          QString file,
                                                                          QString suggestedFileName) {
    enum class Failure { none, unavailable, noAudio, failed };
    Failure failure = Failure::none;
    QString path;
    try {
        // A missing conversion service is raised as MediaConversionNotImplemented, so it takes the
        // "unavailable" branch.
        if (!services.conversion)
            throw MediaConversionNotImplemented(QStringLiteral("extractAudioFromVideo"));
        QVariantMap arguments;
        arguments.insert(QStringLiteral("sourcePath"), file);
        arguments.insert(QStringLiteral("suggestedFileName"), suggestedFileName);
        const QVariantMap reply =
            co_await services.conversion->invokeMethod(QStringLiteral("extractAudioFromVideo"), arguments);
        path = reply.value(QStringLiteral("path")).toString();
        // A reply without a path counts as a general failure.
        if (path.isEmpty())
            failure = Failure::failed;
    } catch (const MediaConversionNotImplemented &) {
        failure = Failure::unavailable;
    } catch (const MediaConversionError &error) {
        appLog(QStringLiteral("Error converting video to audio: ") + error.code() + u' ' + error.message());
        // Only the "no_audio_track" code gets its own message; any other code uses the general
        // conversion failure.
        failure = error.code() == QLatin1String("no_audio_track") ? Failure::noAudio : Failure::failed;
    } catch (const std::exception &error) {
        appLog(QStringLiteral("Error converting video to audio: ") + QString::fromUtf8(error.what()));
        failure = Failure::failed;
    }
    switch (failure) {
    case Failure::none:
        co_return path;
    case Failure::unavailable:
        co_await _showAlert(services.dialogs,
                            QStringLiteral("Video to audio conversion is not available on this device."),
                            QStringLiteral("Audio Conversion Unavailable"));
        break;
    case Failure::noAudio:
        co_await _showAlert(services.dialogs,
                            QStringLiteral("The selected video does not contain an audio track."),
                            QStringLiteral("Video Has No Audio"));
        break;
    case Failure::failed:
        co_await _showAlert(services.dialogs, kConversionFailedMessage,
                            QStringLiteral("Audio Conversion Failed"));
        break;
    }
    co_return std::nullopt;
}

// Cuts in-app for mp3, wav and ogg; other extensions, and in-app cuts that throw or yield nothing,
// go to the platform channel. The returned selection adds the cut file to the earlier cleanup
// paths, and its failures are alerted here and yield nullopt.
QCoro::Task<std::optional<AudioSelector::PreparedAudioSelection>>
AudioSelector::_trimSelectionToMaxDuration(AudioSelectorServices services, PreparedAudioSelection selection) {
    std::optional<TrimmedAudioFile> cut;
    try {
        if (selection.extension == QLatin1String("mp3"))
            cut = co_await _trimMp3ToMaxDuration(selection.file);
        else if (selection.extension == QLatin1String("wav"))
            cut = co_await _trimWavToMaxDuration(selection.file);
        else if (selection.extension == QLatin1String("ogg"))
            cut = co_await _trimOggToMaxDuration(selection.file);
    } catch (const std::exception &error) {
        appLog(QStringLiteral(
            "In-app audio trimming failed; handing the file to the media-conversion channel."));
        appLog(QString::fromUtf8(error.what()));
        cut.reset();
    }
    if (!cut) {
        enum class Failure { none, unavailable, failed };
        Failure failure = Failure::none;
        try {
            cut = co_await _trimAudioOnPlatform(services, selection);
        } catch (const MediaConversionNotImplemented &) {
            failure = Failure::unavailable;
        } catch (const MediaConversionError &error) {
            appLog(QStringLiteral("Error trimming audio: ") + error.code() + u' ' + error.message());
            failure = Failure::failed;
        } catch (const std::exception &error) {
            appLog(QStringLiteral("Error trimming audio: ") + QString::fromUtf8(error.what()));
            failure = Failure::failed;
        }
        if (failure == Failure::unavailable) {
            co_await _showAlert(services.dialogs,
                                QStringLiteral("Audio trimming is not available on this device."),
                                QStringLiteral("Audio Trim Unavailable"));
            co_return std::nullopt;
        }
        if (failure == Failure::failed || !cut) {
            co_await _showAlert(services.dialogs, kTrimFailedMessage, QStringLiteral("Audio Trim Failed"));
            co_return std::nullopt;
        }
    }
    PreparedAudioSelection trimmed;
    trimmed.file = cut->file;
    // The display name keeps the original stem with the cut's extension, e.g. "song.mp3" cut to
    // m4a shows as "song.m4a".
    trimmed.displayName = _fileNameWithExtension(selection.displayName, cut->extension);
    trimmed.sizeBytes = QFileInfo(cut->file).size();
    trimmed.extension = cut->extension;
    trimmed.cleanupPaths = selection.cleanupPaths;
    if (!trimmed.cleanupPaths.contains(cut->file))
        trimmed.cleanupPaths.append(cut->file);
    co_return trimmed;
}

// Throws rather than returning nullopt; _trimSelectionToMaxDuration turns the exceptions into
// alerts. A returned path without an extension is taken as m4a.
QCoro::Task<AudioSelector::TrimmedAudioFile>
AudioSelector::_trimAudioOnPlatform(AudioSelectorServices services, PreparedAudioSelection selection) {
    if (!services.conversion)
        throw MediaConversionNotImplemented(QStringLiteral("trimAudio"));
    QVariantMap arguments;
    arguments.insert(QStringLiteral("sourcePath"), selection.file);
    arguments.insert(QStringLiteral("suggestedFileName"), selection.displayName);
    // The channel takes milliseconds; integer division drops any sub-millisecond part of the
    // limit.
    arguments.insert(QStringLiteral("maxDurationMilliseconds"), kMaxDurationMicroseconds / 1000);
    const QVariantMap reply =
        co_await services.conversion->invokeMethod(QStringLiteral("trimAudio"), arguments);
    const QString path = reply.value(QStringLiteral("path")).toString();
    if (path.isEmpty())
        throw MediaConversionError(QStringLiteral("trim_failed"),
                                   QStringLiteral("The audio clip could not be trimmed."));
    QString extension = _fileExtension(path);
    if (extension.isEmpty())
        extension = QStringLiteral("m4a");
    co_return TrimmedAudioFile{path, extension};
}

// Waits until the player's status settles, allowing 15 seconds per status change with no overall
// limit; buffering, buffered and end-of-media count as loaded. A player error, InvalidMedia or a
// timeout gives nullopt. QMediaPlayer reports milliseconds, hence the × 1000, and callers reject a
// length of zero or less.
QCoro::Task<std::optional<std::chrono::microseconds>> AudioSelector::_readDuration(QString file) {
    std::unique_ptr<QMediaPlayer> player;
    QString error;
    try {
        player = std::make_unique<QMediaPlayer>();
        player->setSource(QUrl::fromLocalFile(file));
        const auto settled = [](QMediaPlayer::MediaStatus status) {
            return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                   status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia ||
                   status == QMediaPlayer::InvalidMedia;
        };
        while (!settled(player->mediaStatus()) && player->error() == QMediaPlayer::NoError) {
            const auto changed =
                co_await qCoro(player.get(), &QMediaPlayer::mediaStatusChanged, std::chrono::seconds(15));
            if (!changed) {
                error = QStringLiteral("the media player did not load the file in time");
                break;
            }
        }
        if (error.isEmpty() && player->error() != QMediaPlayer::NoError)
            error = player->errorString();
        if (error.isEmpty() && player->mediaStatus() == QMediaPlayer::InvalidMedia)
            error = QStringLiteral("the file is not playable media");
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!error.isEmpty()) {
        appLog(QStringLiteral("Error reading audio duration: ") + error);
        co_return std::nullopt;
    }
    const qint64 milliseconds = player->duration();
    co_return std::chrono::microseconds(milliseconds * 1000);
}

QCoro::Task<std::optional<QString>> AudioSelector::_uploadFile(AudioSelectorServices services, QString file,
                                                               QString extension,
                                                               std::function<void()> onProcessingStarted) {
    // The object path is "voice-cues/" plus the microsecond count and the extension.
    const QString objectPath =
        QStringLiteral("voice-cues/") + QString::number(microsecondsSinceEpoch()) + u'.' + extension;
    QString error;
    QString address;
    try {
        if (!services.storage)
            throw std::runtime_error("no storage service");
        // The callback runs after putFile is called and before the upload is awaited.
        auto upload = services.storage->putFile(objectPath, file, _contentTypeForExtension(extension),
                                                services.onUploadProgress);
        if (onProcessingStarted)
            onProcessingStarted();
        co_await upload;
        // The download address is fetched only after the upload completes without throwing; an
        // empty one counts as a failure.
        const QUrl url = co_await services.storage->downloadUrl(objectPath);
        address = url.toString();
        if (address.isEmpty())
            error = QStringLiteral("the storage service gave no download address");
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (error.isEmpty())
        co_return address;
    appLog(QStringLiteral("Error uploading audio file: ") + error);
    co_await _showAlert(services.dialogs, QStringLiteral("The audio clip could not be uploaded."),
                        QStringLiteral("Audio Upload Failed"));
    co_return std::nullopt;
}

// Errors, a missing storage service included, are only logged; the caller gets no result telling
// it the delete failed.
QCoro::Task<> AudioSelector::deleteUploadedAudio(zelvora::platform::CloudStorage *storage, QString audioUrl) {
    QString error;
    try {
        if (!storage)
            throw std::runtime_error("no storage service");
        co_await storage->deleteByDownloadUrl(QUrl(audioUrl));
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!error.isEmpty())
        appLog(QStringLiteral("Error deleting rejected audio upload: ") + error);
}
