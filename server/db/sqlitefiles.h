#pragma once
// Whole SQLite files, apart from any connection of the server: a consistent copy of a file that
// others keep writing, and the file's own integrity check.

#include <QString>

namespace zelvora::server::db {

/// Copies the database `source` to the new file `target` with SQLite's online backup, in one read
/// transaction: the copy is the state of the last commit before it began, and writers go on
/// meanwhile (WAL). False with `error` set on failure.
bool copySqliteFile(const QString &source, const QString &target, QString *error);

/// The result of `PRAGMA integrity_check` on the file: "ok" when it is sound, else what is wrong.
QString sqliteIntegrity(const QString &path);

} // namespace zelvora::server::db
