#pragma once
// The operator's view of group reports: reads the store of a data folder without writing to it, so
// it works while a server process serves the same folder.

#include <QString>
#include <QTextStream>

namespace zelvora::server {

/// Prints one line per stored group report, most recently reported first:
/// time (UTC), group id, group name, reporter uid and reason, separated by tabs.
/// Returns false with `error` set when the store can't be read.
bool printGroupReports(const QString &databaseFile, QTextStream &out, QString *error);

} // namespace zelvora::server
