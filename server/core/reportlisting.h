#pragma once
// The operator's view of group reports: reads the store (a data folder's SQLite file or a
// PostgreSQL database) without writing to it, so it works while servers serve the same store.

#include <QString>
#include <QTextStream>

namespace zelvora::server {

/// Prints one line per stored group report, most recently reported first:
/// time (UTC), group id, group name, reporter uid and reason, separated by tabs.
/// Returns false with `error` set when the store can't be read.
/// `location` is a SQLite file path or a "postgresql://…" address.
bool printGroupReports(const QString &location, QTextStream &out, QString *error);

} // namespace zelvora::server
