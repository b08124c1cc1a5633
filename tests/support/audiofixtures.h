#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// Test-side tools for audio files: running ffmpeg and ffprobe, and reading the container
// structure (Ogg pages, RIFF chunks) of a cut file independently of the code under test.
namespace AudioFixtures {

// A test's private folders: fixtures/ for the files it makes, and tmp/ for the temporary files of
// the code under test (once it is TMPDIR), so that a test can see what was left behind.
class FixtureFolders {
public:
    // Makes both folders; false when that failed.
    bool setUp();
    // From now on the process's temporary files land in tmp/.
    void useTmpAsTmpdir() const;
    QString fixture(const QString &name) const { return m_fixtures + u'/' + name; }
    // A path in the private root, beside the two folders.
    QString root(const QString &name) const { return m_root.filePath(name); }
    QString temp() const { return m_temp; }
    // The files in tmp/.
    QStringList temporaryFiles() const;

private:
    QTemporaryDir m_root;
    QString m_fixtures;
    QString m_temp;
};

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
