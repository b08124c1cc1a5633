#pragma once
// The operator's listings of a store (a data folder's SQLite file or a PostgreSQL database): group
// reports and the audit log of operator actions. They read without writing, so they work while
// servers serve the same store.

#include <QString>
#include <QTextStream>

namespace zelvora::server {

/// Prints one line per open group report (with `includeResolved`, every report and a sixth column:
/// when it was resolved, "-" while open), most recently reported first: time (UTC), group id, group
/// name, reporter uid and reason, separated by tabs. Returns false with `error` set when the store
/// can't be read. `location` is a SQLite file path or a "postgresql://…" address.
bool printGroupReports(const QString &location, bool includeResolved, QTextStream &out, QString *error);

/// Prints one line per operator action, oldest first: time (UTC), operator, action, target and
/// detail, separated by tabs.
bool printAuditLog(const QString &location, QTextStream &out, QString *error);

} // namespace zelvora::server
