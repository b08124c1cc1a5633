#pragma once
// The operator's actions on a store (disabling a user, deleting a group, resolving reports): each is
// one row of `operator_actions`, written in the same transaction as the change it records, so the
// audit log holds exactly what was done. Running servers read the rows after the last one they saw
// (OperatorActionWatch) and act on them: a revoked user's keys stop working and their streams close,
// and the realtime stream announces what changed.

#include "domain/changes.h"
#include "wiretypes.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace zelvora::server {

namespace db {
class Database;
}

struct OperatorAction {
    /// "users.disable", "users.enable", "groups.delete", "reports.resolve".
    QString action;
    QString target;
    /// The operator's reason, or what the action touched.
    QString detail;
    /// A user whose keys and streams end now.
    std::optional<qint64> revokedUserId;
    ChangeSet changes;
};

/// Who runs this process, for the audit log: the login name, with the user sudo ran for when it did.
QString operatorName();

/// Writes the action's row; the caller's transaction commits it with the change.
void recordOperatorAction(const db::Database &db, Instant at, const OperatorAction &action);

class OperatorActionWatch : public QObject {
    Q_OBJECT
public:
    using OnRevoked = std::function<void(qint64 userId)>;
    using OnChanges = std::function<void(const ChangeSet &changes, Instant occurredAt)>;

    /// Starts after the newest row stored now: what was done before this server started is in effect.
    OperatorActionWatch(db::Database &db, OnRevoked onRevoked, OnChanges onChanges,
                        QObject *parent = nullptr);

    void start(int intervalMs = kIntervalMs);
    /// Reads and acts on the rows written since the last look.
    void poll();

    /// How often the store is looked at: an operator's action takes effect within this time.
    static constexpr int kIntervalMs = 250;

private:
    db::Database &m_db;
    OnRevoked m_onRevoked;
    OnChanges m_onChanges;
    qint64 m_lastSeen = 0;
    bool m_failing = false;
    QTimer m_timer;
};

} // namespace zelvora::server
