/*
 * Implements the test-side audio tools. runTool wraps a blocking QProcess, and the ffmpeg and
 * ffprobe helpers build on it to make fixtures and to measure files. The Ogg and RIFF walkers read
 * container structure straight from bytes, using the little-endian helpers at the end.
 * FixtureFolders::setUp must succeed before its paths are used, because they stay empty until it
 * does.
 */
#include "audiofixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace AudioFixtures {

bool FixtureFolders::setUp() {
    // An invalid root means QTemporaryDir could not create its folder, and both paths are left
    // empty.
    if (!m_root.isValid())
        return false;
    m_fixtures = m_root.filePath(QStringLiteral("fixtures"));
    m_temp = m_root.filePath(QStringLiteral("tmp"));
    return QDir().mkpath(m_fixtures) && QDir().mkpath(m_temp);
}

void FixtureFolders::useTmpAsTmpdir() const {
    // Later temporary files of this process, and of processes it starts afterwards, land in tmp/.
    qputenv("TMPDIR", QFile::encodeName(m_temp));
}

QStringList FixtureFolders::temporaryFiles() const {
    return QDir(m_temp).entryList(QDir::Files);
}

ToolRun runTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    run.started = process.waitForStarted();
    // A program that never started keeps exit code -1 and empty output.
    if (!run.started)
        return run;
    process.waitForFinished(180'000);
    // A crash counts as exit code -1 even if QProcess reports a code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

QString makeWithFfmpeg(const QString &path, const QStringList &arguments) {
    // The quiet flags go first, then the caller's arguments, and the path goes last as the output
    // file; -y overwrites an existing one.
    const ToolRun run = runTool(QStringLiteral("ffmpeg"),
                                QStringList{"-v", "error", "-nostdin", "-y"} + arguments + QStringList{path});
    if (!run.started)
        return QStringLiteral("ffmpeg could not be started; it is installed by scripts/install-deps.sh");
    if (run.exitCode != 0)
        return QStringLiteral("ffmpeg failed for %1: %2").arg(path, QString::fromUtf8(run.standardError));
    return {};
}

std::optional<double> probeDuration(const QString &path) {
    const ToolRun run =
        runTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                            "default=noprint_wrappers=1:nokey=1", path});
    bool ok = false;
    // ffprobe prints only the number, for example "2.500000", which becomes 2.5.
    const double seconds = run.standardOutput.trimmed().toDouble(&ok);
    if (!run.started || run.exitCode != 0 || !ok)
        return std::nullopt;
    return seconds;
}

std::optional<double> decodedDuration(const QString &path) {
    const ToolRun probe = runTool(QStringLiteral("ffprobe"),
                                  {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=sample_rate", "-of", "default=noprint_wrappers=1:nokey=1", path});
    // A failed probe parses as 0, which the rate check below turns into nullopt.
    const int rate = probe.standardOutput.trimmed().toInt();
    const ToolRun decode = runTool(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-ac", "1", "-"});
    if (rate <= 0 || decode.exitCode != 0)
        return std::nullopt;
    // Mono s16le output has two bytes per sample, so 88200 bytes at 44100 Hz gives 44100 samples
    // and 1.0 s.
    return double(decode.standardOutput.size() / 2) / rate;
}

QByteArray decodeErrors(const QString &path) {
    const ToolRun run =
        runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
    // The prefix keeps a failed decode from returning empty text, which would read as a clean
    // decode.
    if (!run.started || run.exitCode != 0)
        return "decoding failed: " + run.standardError;
    return run.standardError;
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QList<OggPage> oggPages(const QByteArray &bytes) {
    QList<OggPage> pages;
    qsizetype offset = 0;
    // Each page header is 27 bytes starting with "OggS". The walk stops at the first gap or
    // truncated header.
    while (offset + 27 <= bytes.size() && bytes.mid(offset, 4) == "OggS") {
        // Byte 26 holds the segment count. The lacing bytes that follow add up to the body size.
        const int segments = quint8(bytes.at(offset + 26));
        if (offset + 27 + segments > bytes.size())
            break;
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += quint8(bytes.at(offset + 27 + i));
        OggPage page;
        page.offset = offset;
        page.length = 27 + segments + body;
        page.granule = qFromLittleEndian<qint64>(bytes.constData() + offset + 6);
        page.headerType = quint8(bytes.at(offset + 5));
        // The last lacing value sits at 26 + segments, and it is -1 for a page without segments.
        page.lastLacing = segments > 0 ? quint8(bytes.at(offset + 26 + segments)) : -1;
        // A page is listed only if its whole body is present.
        if (offset + page.length > bytes.size())
            break;
        pages.append(page);
        offset += page.length;
    }
    return pages;
}

QList<RiffChunk> riffChunks(const QByteArray &bytes) {
    QList<RiffChunk> chunks;
    // Skips the 12-byte "RIFF", size and "WAVE" header.
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const RiffChunk chunk{bytes.mid(offset, 4), offset + 8, readU32le(bytes, offset + 4)};
        chunks.append(chunk);
        // Odd bodies carry a pad byte, so size 5 at body offset 20 puts the next chunk at 26.
        offset = chunk.bodyOffset + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

QByteArray riffChunk(const QByteArray &id, const QByteArray &body) {
    QByteArray chunk = id + u32le(quint32(body.size())) + body;
    if (body.size() & 1)
        chunk.append('\0');
    return chunk;
}

QByteArray riffWave(const QList<QByteArray> &chunks) {
    QByteArray body = "WAVE";
    for (const QByteArray &chunk : chunks)
        body += chunk;
    // The RIFF size counts "WAVE" and the chunks, not the 8-byte RIFF header itself.
    return "RIFF" + u32le(quint32(body.size())) + body;
}

quint32 readU32le(const QByteArray &bytes, qsizetype offset) {
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

QByteArray u32le(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray u16le(quint16 value) {
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace AudioFixtures
