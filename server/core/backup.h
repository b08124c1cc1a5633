#pragma once
// `zelvora-server backup` and `restore`: a data folder in one tar archive, taken while servers
// write to it. Each SQLite file of the folder (the store, the identity data) is copied with
// SQLite's online backup, all of them before the other files (stored objects, the identity
// signing key), so every write committed before the backup began is in the archive. The archive
// ends with a manifest of every file's size and SHA-256, which a restore checks.

#include <QString>
#include <QTextStream>

namespace zelvora::server {

/// Archives `dataDir` into `archivePath` (replaced only once the archive is complete; readable by
/// its owner only: it holds the identity data and signing key). False with `error` set on failure.
bool backupDataFolder(const QString &dataDir, const QString &archivePath, QTextStream &out, QString *error);

/// Unpacks `archivePath` into `dataDir`, which must be empty or absent, checks every file against
/// the manifest and each SQLite file's integrity. On failure nothing stays in `dataDir`.
bool restoreDataFolder(const QString &archivePath, const QString &dataDir, QTextStream &out, QString *error);

} // namespace zelvora::server
