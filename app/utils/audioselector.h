#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include "audiotrimming.h"

#include <stdexcept>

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
private:
    friend class TestAudioTrimming;

    // A cut copy of a picked file, written to the temporary directory; the caller deletes it.
    struct _TrimmedAudioFile {
        QString file;
        QString extension;
    };

    // Each reads the whole file, cuts it to at most 20 seconds and writes the result to a new
    // temporary file. Fails with AudioTrimException when the file can't be read, cut or written.
    static QCoro::Task<_TrimmedAudioFile> _trimMp3ToMaxDuration(QString file);
    static QCoro::Task<_TrimmedAudioFile> _trimWavToMaxDuration(QString file);
    static QCoro::Task<_TrimmedAudioFile> _trimOggToMaxDuration(QString file);
    static QCoro::Task<_TrimmedAudioFile>
    _cutToMaxDuration(QString file, AudioTrimming::TrimResult (*cut)(const QByteArray &), QString extension);

    // Name for a temporary file derived from a picked file's name: safe characters only,
    // "voice-cue" when nothing usable is left.
    static QString _sanitizedFileStem(const QString &name);
    // Writes `bytes` to a new file in the system temporary directory and returns its path.
    // Throws AudioTrimException when the file can't be written.
    static QString _writeTemporaryTrimmedFile(const QByteArray &bytes, const QString &extension,
                                              const QString &sourceName);
};
