#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Test-side tools for audio files: running ffmpeg and ffprobe, and reading the container
// structure (Ogg pages, RIFF chunks) of a cut file independently of the code under test.
namespace AudioFixtures {

struct ToolRun {
    bool started = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

ToolRun runTool(const QString &program, const QStringList &arguments);

// Runs ffmpeg quietly with `arguments` and then `path` as the output; returns the error text, or
// an empty text on success.
QString makeWithFfmpeg(const QString &path, const QStringList &arguments);
// The container duration as ffprobe reports it.
std::optional<double> probeDuration(const QString &path);
// The length of the audio the decoder puts out.
std::optional<double> decodedDuration(const QString &path);
// What ffmpeg reports while decoding the whole file (empty when it decodes cleanly; includes
// Ogg page checksum mismatches).
QByteArray decodeErrors(const QString &path);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

struct OggPage {
    qsizetype offset = 0;
    qsizetype length = 0;
    qint64 granule = 0;
    quint8 headerType = 0;
    int lastLacing = -1;
};
QList<OggPage> oggPages(const QByteArray &bytes);

struct RiffChunk {
    QByteArray id;
    qsizetype bodyOffset = 0;
    quint32 size = 0;
};
QList<RiffChunk> riffChunks(const QByteArray &bytes);
// A chunk with its pad byte, and a RIFF/WAVE file of chunks.
QByteArray riffChunk(const QByteArray &id, const QByteArray &body);
QByteArray riffWave(const QList<QByteArray> &chunks);

quint32 readU32le(const QByteArray &bytes, qsizetype offset);
QByteArray u32le(quint32 value);
QByteArray u16le(quint16 value);

} // namespace AudioFixtures
