#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "media/audiotrimming.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace zelvora {
class Dialogs;
class FilePicker;
namespace platform {
class CloudStorage;
class MediaConversionChannel;
} // namespace platform
} // namespace zelvora

// An uploaded voice-cue clip: its download address, display file name, length and byte size.
struct AudioSelectionResult {
    QString audioUrl;
    QString fileName;
    std::chrono::microseconds duration{0};
    qint64 fileSizeBytes = 0;
};

// What the selection operations pick, alert, convert and upload with.
struct AudioSelectorServices {
    zelvora::Dialogs *dialogs = nullptr;
    zelvora::FilePicker *picker = nullptr;
    zelvora::platform::CloudStorage *storage = nullptr;
    zelvora::platform::MediaConversionChannel *conversion = nullptr;
    /// Bytes sent of the upload so far and its total, as the upload goes.
    std::function<void(qint64, qint64)> onUploadProgress;
};

// Why an audio file could not be cut in the app; the text is ready to log.
class AudioTrimException : public std::runtime_error {
public:
    explicit AudioTrimException(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}

    QString message() const { return m_message; }

private:
    QString m_message;
};

// Turns a sound picked on the device into a voice-cue clip. Stateless: a set of static operations.
class AudioSelector {
public:
    static constexpr qint64 kMaxDurationMicroseconds = AudioTrimming::maxDurationMicroseconds;
    static constexpr qint64 kMaxFileSizeBytes = 10'485'760;

    /// Picks a sound (or a video whose sound is taken), checks, cuts and uploads it. Null when the
    /// person cancelled or after the one alert that says why not. `onProcessingStarted` runs each
    /// time a slow step begins (cutting, converting, uploading). Every temporary file it made is
    /// gone when it returns.
    static QCoro::Task<std::optional<AudioSelectionResult>>
    selectAudioFromDevice(AudioSelectorServices services, std::function<void()> onProcessingStarted);
    /// Deletes the uploaded object behind a download address; failures are only logged.
    static QCoro::Task<> deleteUploadedAudio(zelvora::platform::CloudStorage *storage, QString audioUrl);

    /// The extensions accepted as audio, and the video extensions whose sound can be taken.
    static QStringList acceptedAudioExtensions();
    static QStringList videoExtensions();

private:
    friend class TestAudioTrimming;
    friend class TestAudioSelector;
    friend struct AudioTrimBench;

    // Naming rules.
    static QString _fileExtension(const QString &path);
    static QString _fileNameWithExtension(QString name, QString extension);
    static QString _convertedAudioFileName(const QString &convertedPath, const QString &pickedName);
    static QString _contentTypeForExtension(const QString &extension);

    // A cut copy of a picked file, written to the temporary directory; the caller deletes it.
    struct TrimmedAudioFile {
        QString file;
        QString extension;
    };

    // A file on its way to upload; `cleanupPaths` are the temporary files made for it.
    struct PreparedAudioSelection {
        QString file;
        QString displayName;
        qint64 sizeBytes = 0;
        QString extension;
        QStringList cleanupPaths;
    };

    static QCoro::Task<std::optional<PreparedAudioSelection>>
    _prepareAudioSelection(AudioSelectorServices services, std::function<void()> onProcessingStarted);
    static QCoro::Task<std::optional<QString>>
    _extractAudioFromVideo(AudioSelectorServices services, QString file, QString suggestedFileName);
    static QCoro::Task<std::optional<PreparedAudioSelection>>
    _trimSelectionToMaxDuration(AudioSelectorServices services, PreparedAudioSelection selection);
    static QCoro::Task<TrimmedAudioFile> _trimAudioOnPlatform(AudioSelectorServices services,
                                                              PreparedAudioSelection selection);
    static QCoro::Task<std::optional<std::chrono::microseconds>> _readDuration(QString file);
    static QCoro::Task<std::optional<QString>> _uploadFile(AudioSelectorServices services, QString file,
                                                           QString extension,
                                                           std::function<void()> onProcessingStarted);
    static QCoro::Task<> _showAlert(zelvora::Dialogs *dialogs, QString message, QString title);
    static void _deleteTemporaryFiles(const QStringList &paths);

    // Each cuts the file to at most 20 seconds and writes the result to a new temporary file
    // (MP3 and Ogg read the whole file; WAV reads only its headers and the part it keeps). Fails
    // with AudioTrimException when the file can't be read, cut or written.
    static QCoro::Task<TrimmedAudioFile> _trimMp3ToMaxDuration(QString file);
    static QCoro::Task<TrimmedAudioFile> _trimWavToMaxDuration(QString file);
    static QCoro::Task<TrimmedAudioFile> _trimOggToMaxDuration(QString file);
    static QCoro::Task<TrimmedAudioFile>
    _cutToMaxDuration(QString file, AudioTrimming::TrimResult (*cut)(QIODevice &), QString extension);

    // Name for a temporary file derived from a picked file's name: safe characters only,
    // "voice-cue" when nothing usable is left.
    static QString _sanitizedFileStem(const QString &name);
    // Writes `bytes` to a new file in the system temporary directory and returns its path.
    // Throws AudioTrimException when the file can't be written.
    static QString _writeTemporaryTrimmedFile(const QByteArray &bytes, const QString &extension,
                                              const QString &sourceName);
};
