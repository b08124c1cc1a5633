#pragma once
// The operator's moderation commands: disabling and enabling a user, deleting a group, resolving a
// group's reports. Each runs in one write transaction with its audit row (see operatoractions.h);
// servers on the same store act on it within OperatorActionWatch::kIntervalMs.

#include <QString>
#include <QTextStream>

namespace zelvora::server {

enum class Moderation { DisableUser, EnableUser, DeleteGroup, ResolveReports };

/// Applies `what` to `target` (a uid for users, a group id for groups and reports) on the store at
/// `location` (a SQLite file path or a "postgresql://…" address), with the operator's `reason` in
/// the audit log. Writes what was done to `out`; false with `error` set when nothing was done.
bool moderate(const QString &location, Moderation what, const QString &target, const QString &reason,
              QTextStream &out, QString *error);

} // namespace zelvora::server
