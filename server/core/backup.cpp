/*
 * Backs up and restores a data folder as one tar archive. The archive contains SQLite snapshots,
 * the folder's other files and a JSON manifest giving each file's size and SHA-256.
 * backupDataFolder() snapshots the databases into a temporary folder, streams them and the other
 * files through TarWriter into a QSaveFile, and writes the manifest as the last entry.
 * restoreDataFolder() reads entries with TarReader into an empty folder through unpack(), checks
 * every file against the manifest and each SQLite file's integrity, and removes what it wrote on
 * any failure.
 */
#include "core/backup.h"

#include "db/sqlitefiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace zelvora::server {

namespace {

const QString kManifest = QStringLiteral("zelvora-backup.json");
constexpr int kFormat = 1;
// Tar headers and contents are laid out in 512-byte blocks; kChunk (1 MiB) bounds each read and
// each extended header.
constexpr qint64 kBlock = 512;
constexpr qint64 kChunk = 1 << 20;

// --- tar (POSIX ustar, with pax headers for long names and large sizes) ---

void putOctal(char *field, int width, qint64 value) {
    // Writes width−1 zero-padded octal digits and a NUL. Example: width 8, value 0600 gives
    // "0000600\0".
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    memcpy(field, digits.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

// Fills the ustar header fields at their standard offsets (name, mode, uid, gid, size, mtime,
// checksum, type, magic). A size of 2^33 or more doesn't fit 11 octal digits and is written as 0,
// with the real size in a pax record.
QByteArray headerBlock(const QByteArray &name, char type, qint64 size, qint64 mtime) {
    QByteArray block(kBlock, '\0');
    char *h = block.data();
    memcpy(h, name.constData(), size_t(std::min<qsizetype>(name.size(), 100)));
    putOctal(h + 100, 8, type == '5' ? 0700 : 0600);
    putOctal(h + 108, 8, 0);
    putOctal(h + 116, 8, 0);
    putOctal(h + 124, 12, size < (qint64(1) << 33) ? size : 0);
    putOctal(h + 136, 12, mtime);
    h[156] = type;
    memcpy(h + 257, "ustar", 6);
    memcpy(h + 263, "00", 2);
    // The checksum is the byte sum taken with its own field as eight spaces, then written as six
    // octal digits, a NUL and a space.
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += static_cast<unsigned char>(h[i]);
    putOctal(h + 148, 7, sum);
    h[155] = ' ';
    return block;
}

QByteArray paxRecord(const QByteArray &key, const QByteArray &value) {
    // "<length> key=value\n", where the length counts its own digits too.
    const qsizetype rest = 1 + key.size() + 1 + value.size() + 1;
    qsizetype length = rest + 1;
    // Grows the length until its digit count plus the rest matches. Example: key "path" with a
    // 150-byte value gives rest 157; 158 and 159 fail, 160 fits since 3 + 157 = 160.
    while (QByteArray::number(length).size() + rest != length)
        ++length;
    return QByteArray::number(length) + ' ' + key + '=' + value + '\n';
}

QByteArray padding(qint64 size) {
    // Zeros up to the next 512-byte boundary: 1000 bytes gets 24, 1024 gets none.
    return QByteArray(int((kBlock - size % kBlock) % kBlock), '\0');
}

class TarWriter {
public:
    explicit TarWriter(QIODevice &out)
        : m_out(out) {}

    // Writes the entry's header; `size` bytes of content must follow through write().
    bool begin(const QString &path, qint64 size, qint64 mtime) {
        const QByteArray name = path.toUtf8();
        QByteArray pax;
        if (name.size() > 100)
            pax += paxRecord("path", name);
        if (size >= (qint64(1) << 33))
            pax += paxRecord("size", QByteArray::number(size));
        if (!pax.isEmpty() && !put(headerBlock("PaxHeader/" + name.right(80), 'x', pax.size(), mtime) + pax +
                                   padding(pax.size())))
            return false;
        m_remaining = size;
        m_size = size;
        return put(headerBlock(name, '0', size, mtime));
    }
    bool write(const QByteArray &bytes) {
        // write() fails once more bytes are given than begin() announced, and end() fails unless
        // exactly that many came.
        m_remaining -= bytes.size();
        return m_remaining >= 0 && put(bytes);
    }
    bool end() { return m_remaining == 0 && put(padding(m_size)); }
    // Two zero blocks mark the end of the archive.
    bool finish() { return put(QByteArray(2 * kBlock, '\0')); }

private:
    bool put(const QByteArray &bytes) { return m_out.write(bytes) == bytes.size(); }

    QIODevice &m_out;
    qint64 m_remaining = 0;
    qint64 m_size = 0;
};

struct TarEntry {
    QString path;
    char type = '0';
    qint64 size = 0;
};

class TarReader {
public:
    explicit TarReader(QIODevice &in)
        : m_in(in) {}

    // The next entry's header; nothing at the end of the archive or (with `error` set) on damage.
    std::optional<TarEntry> next(QString *error) {
        QString paxPath;
        qint64 paxSize = -1;
        // Loops past extended headers: an 'x' header's path and size apply to the next real entry,
        // and 'g' headers are read and ignored.
        for (;;) {
            const QByteArray block = m_in.read(kBlock);
            if (block.size() != kBlock) {
                *error = QStringLiteral("the archive ends early");
                return std::nullopt;
            }
            // An all-zero block is the end of the archive, returned without an error.
            if (block.count('\0') == kBlock)
                return std::nullopt;
            if (!checksumMatches(block)) {
                *error = QStringLiteral("the archive is damaged (a header's checksum does not match)");
                return std::nullopt;
            }
            TarEntry entry;
            entry.type = block[156];
            entry.size = octal(block.mid(124, 12));
            entry.path = QString::fromUtf8(block.left(100).split('\0').first());
            if (entry.size < 0) {
                *error = QStringLiteral("the archive is damaged (a size is not a number)");
                return std::nullopt;
            }
            if (entry.type == 'x' || entry.type == 'g') {
                if (entry.size > kChunk) {
                    *error = QStringLiteral("the archive has an oversized extended header");
                    return std::nullopt;
                }
                const QByteArray records = m_in.read(entry.size);
                m_in.read(padding(entry.size).size());
                if (entry.type == 'g')
                    continue;
                for (const QByteArray &record : records.split('\n')) {
                    const qsizetype space = record.indexOf(' ');
                    const qsizetype equals = record.indexOf('=');
                    // Records without a space before the '=' are skipped; the key sits between the
                    // first space and the first '='.
                    if (space < 0 || equals < space)
                        continue;
                    const QByteArray key = record.mid(space + 1, equals - space - 1);
                    if (key == "path")
                        paxPath = QString::fromUtf8(record.mid(equals + 1));
                    else if (key == "size")
                        paxSize = record.mid(equals + 1).toLongLong();
                }
                continue;
            }
            if (!paxPath.isEmpty())
                entry.path = paxPath;
            if (paxSize >= 0)
                entry.size = paxSize;
            return entry;
        }
    }
    QByteArray read(qint64 size) { return m_in.read(size); }
    void skipPadding(qint64 size) { m_in.read(padding(size).size()); }

private:
    static qint64 octal(const QByteArray &field) {
        const QByteArray digits = field.split('\0').first().trimmed();
        // An empty field reads as 0. Digits that aren't octal give −1, which callers treat as
        // damage.
        bool ok = digits.isEmpty();
        const qint64 value = digits.isEmpty() ? 0 : digits.toLongLong(&ok, 8);
        return ok ? value : -1;
    }
    static bool checksumMatches(const QByteArray &block) {
        unsigned sum = 0;
        for (int i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(block[i]);
        // The stored checksum field is parsed up to its NUL and trimmed of the trailing space.
        return qint64(sum) == octal(block.mid(148, 8));
    }
    QIODevice &m_in;
};

// --- the data folder ---

bool isSqlitePart(const QString &name) {
    return name.endsWith(QLatin1String(".sqlite-wal")) || name.endsWith(QLatin1String(".sqlite-shm")) ||
           name.endsWith(QLatin1String(".sqlite-journal"));
}

// Whether a file of the data folder goes into the archive as it is: not the SQLite files (copied
// through SQLite), not upload bodies still arriving, not the write probes of a starting server.
bool archivedAsIs(const QString &relative) {
    const QString name = QFileInfo(relative).fileName();
    // Only top-level *.sqlite files are left out, since those are copied through SQLite; a .sqlite
    // file deeper in the folder is archived as it is.
    if (!relative.contains(u'/') && name.endsWith(QLatin1String(".sqlite")))
        return false;
    return !isSqlitePart(name) && !name.startsWith(QLatin1String(".write-probe-")) &&
           !relative.startsWith(QLatin1String("storage/incoming/"));
}

// A path inside the archive that stays inside the folder it is unpacked to.
bool safeRelativePath(const QString &path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(u'/');
    // Any empty, "." or ".." part is rejected, so "a//b", "a/" and "../x" all fail.
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// Streams `file` into the archive as `path`, hashing what it writes.
bool addFile(TarWriter &tar, const QString &sourcePath, const QString &path, QJsonArray &manifest,
             qint64 *bytes, QString *error) {
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(sourcePath, file.errorString());
        return false;
    }
    // The size is read once, and exactly that many bytes are written: a file that grows
    // contributes only its first `size` bytes, one that shrinks fails.
    const qint64 size = file.size();
    const QFileInfo info(file);
    if (!tar.begin(path, size, info.lastModified().toSecsSinceEpoch())) {
        *error = QStringLiteral("cannot write the archive");
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 left = size;
    while (left > 0) {
        const QByteArray chunk = file.read(std::min(left, kChunk));
        if (chunk.isEmpty()) {
            *error = QStringLiteral("%1 shrank while it was read").arg(sourcePath);
            return false;
        }
        hash.addData(chunk);
        if (!tar.write(chunk)) {
            *error = QStringLiteral("cannot write the archive");
            return false;
        }
        left -= chunk.size();
    }
    if (!tar.end()) {
        *error = QStringLiteral("cannot write the archive");
        return false;
    }
    manifest.append(QJsonObject{{QStringLiteral("path"), path},
                                {QStringLiteral("size"), size},
                                {QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex())}});
    *bytes += size;
    return true;
}

} // namespace

// The archive is written through QSaveFile, so it only appears under its name once commit()
// succeeds; any earlier return leaves no partial archive. The snapshot folder goes away with
// QTemporaryDir.
bool backupDataFolder(const QString &dataDir, const QString &archivePath, QTextStream &out, QString *error) {
    const QDir data(dataDir);
    if (!data.exists()) {
        *error = QStringLiteral("no data folder at %1").arg(dataDir);
        return false;
    }
    const QString archiveAbsolute = QFileInfo(archivePath).absoluteFilePath();
    // An archive inside the data folder would be picked up by the walk below and be archived into
    // itself.
    if (archiveAbsolute.startsWith(data.absolutePath() + u'/')) {
        *error = QStringLiteral("the archive must be written outside the data folder");
        return false;
    }
    QTemporaryDir snapshots(QFileInfo(archiveAbsolute).absolutePath() +
                            QStringLiteral("/.zelvora-backup-XXXXXX"));
    if (!snapshots.isValid()) {
        *error = QStringLiteral("cannot make a working folder beside %1: %2")
                     .arg(archivePath, snapshots.errorString());
        return false;
    }
    // The SQLite files first, one right after the other: everything committed before now is in them.
    const QStringList databases = data.entryList({QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name);
    for (const QString &name : databases) {
        if (!db::copySqliteFile(data.filePath(name), snapshots.filePath(name), error))
            return false;
    }
    QSaveFile archive(archivePath);
    if (!archive.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(archivePath, archive.errorString());
        return false;
    }
    ::fchmod(archive.handle(), 0600);
    TarWriter tar(archive);
    QJsonArray manifest;
    qint64 bytes = 0;
    for (const QString &name : databases) {
        if (!addFile(tar, snapshots.filePath(name), name, manifest, &bytes, error))
            return false;
        out << name << ": copied with SQLite's online backup" << Qt::endl;
    }
    if (!databases.contains(QStringLiteral("app.sqlite")))
        out << "app.sqlite: not in the data folder (a PostgreSQL store? back it up with pg_dump)" << Qt::endl;
    // Hidden files are included and symlinks skipped. The list is sorted so archives of the same
    // folder list files in the same order.
    QStringList files;
    QDirIterator it(dataDir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = data.relativeFilePath(it.next());
        if (archivedAsIs(relative))
            files.append(relative);
    }
    files.sort();
    for (const QString &relative : files) {
        if (!QFileInfo::exists(data.filePath(relative)))
            continue; // deleted since the folder was read
        if (!addFile(tar, data.filePath(relative), relative, manifest, &bytes, error))
            return false;
    }
    const QByteArray manifestBytes =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), kFormat},
                                  {QStringLiteral("createdAt"),
                                   QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                  {QStringLiteral("files"), manifest}})
            .toJson(QJsonDocument::Indented);
    // The manifest goes last, after every file it describes, and the end blocks follow it before
    // the commit.
    if (!tar.begin(kManifest, manifestBytes.size(), QDateTime::currentSecsSinceEpoch()) ||
        !tar.write(manifestBytes) || !tar.end() || !tar.finish() || !archive.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(archivePath, archive.errorString());
        return false;
    }
    out << manifest.size() << " files, " << bytes << " bytes, in " << archivePath << Qt::endl;
    return true;
}

namespace {

bool unpack(TarReader &tar, const QDir &target, QTextStream &out, QString *error) {
    // Records what was actually unpacked, so it can be compared with the manifest once the whole
    // archive has been read.
    QHash<QString, QPair<qint64, QByteArray>> written; // path → size, SHA-256
    QJsonObject manifest;
    QString failure;
    // The loop ends at the end of the archive or on damage; `failure` tells the two apart after
    // the loop.
    while (const std::optional<TarEntry> entry = tar.next(&failure)) {
        if (entry->type == '5')
            continue; // folders come with their files
        // Type '\0' is accepted as a plain file; links, devices and anything else stop the
        // restore.
        if (entry->type != '0' && entry->type != '\0') {
            *error = QStringLiteral("the archive holds %1, which is not a plain file").arg(entry->path);
            return false;
        }
        if (!safeRelativePath(entry->path)) {
            *error = QStringLiteral("the archive names a file outside its folder: %1").arg(entry->path);
            return false;
        }
        // The manifest is read into memory, up to 64 MiB, and is neither written to disk nor
        // counted among the files.
        if (entry->path == kManifest) {
            if (entry->size > 64 * kChunk) {
                *error = QStringLiteral("the archive's manifest is too large");
                return false;
            }
            manifest = QJsonDocument::fromJson(tar.read(entry->size)).object();
            tar.skipPadding(entry->size);
            continue;
        }
        const QString path = target.filePath(entry->path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("cannot make the folder of %1").arg(path);
            return false;
        }
        QFile file(path);
        // An existing file is refused, so a path listed twice in the archive stops the restore
        // rather than overwriting.
        if (file.exists() || !file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write %1 (or the archive names it twice)").arg(path);
            return false;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 left = entry->size;
        while (left > 0) {
            const QByteArray chunk = tar.read(std::min(left, kChunk));
            if (chunk.isEmpty()) {
                *error = QStringLiteral("the archive ends inside %1").arg(entry->path);
                return false;
            }
            hash.addData(chunk);
            if (file.write(chunk) != chunk.size()) {
                *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
                return false;
            }
            left -= chunk.size();
        }
        if (!file.flush()) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            return false;
        }
        tar.skipPadding(entry->size);
        written.insert(entry->path, {entry->size, hash.result().toHex()});
    }
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    // Checked only after every entry is unpacked, since the manifest is the last entry; an archive
    // without one fails here.
    if (manifest.value(QLatin1String("format")).toInt() != kFormat) {
        *error = QStringLiteral("the archive has no manifest of this program's backups");
        return false;
    }
    const QJsonArray files = manifest.value(QLatin1String("files")).toArray();
    for (const QJsonValue &value : files) {
        const QJsonObject file = value.toObject();
        const QString path = file.value(QLatin1String("path")).toString();
        const auto found = written.constFind(path);
        if (found == written.constEnd() || found->first != file.value(QLatin1String("size")).toInteger() ||
            found->second != file.value(QLatin1String("sha256")).toString().toLatin1()) {
            *error = QStringLiteral("%1 is missing or differs from the archive's manifest").arg(path);
            return false;
        }
    }
    // Each listed file was matched above, so a larger count of written files means some file isn't
    // in the manifest.
    if (files.size() != written.size()) {
        *error = QStringLiteral("the archive holds files its manifest does not list");
        return false;
    }
    // Only the top-level SQLite files are checked; any check result other than "ok" fails the
    // restore.
    for (const QString &name : target.entryList({QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name)) {
        const QString integrity = db::sqliteIntegrity(target.filePath(name));
        out << name << ": integrity " << integrity << Qt::endl;
        if (integrity != QLatin1String("ok")) {
            *error = QStringLiteral("%1 fails its integrity check").arg(name);
            return false;
        }
    }
    out << files.size() << " files restored into " << target.path() << " (backup of "
        << manifest.value(QLatin1String("createdAt")).toString() << ")" << Qt::endl;
    return true;
}

} // namespace

bool restoreDataFolder(const QString &archivePath, const QString &dataDir, QTextStream &out, QString *error) {
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(archivePath, archive.errorString());
        return false;
    }
    QDir target(dataDir);
    const bool existed = target.exists();
    // Refuses a folder with anything in it, hidden files included, so a restore never mixes with
    // earlier data.
    if (existed && !target.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        *error = QStringLiteral("%1 is not empty: restore into an empty or new folder").arg(dataDir);
        return false;
    }
    if (!QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot make %1").arg(dataDir);
        return false;
    }
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TarReader tar(archive);
    if (unpack(tar, target, out, error))
        return true;
    // Nothing half-restored stays behind.
    if (existed) {
        for (const QFileInfo &info :
             target.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (info.isDir() && !info.isSymLink())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    } else {
        target.removeRecursively();
    }
    return false;
}

} // namespace zelvora::server
