#pragma once
// Scheduled server tasks kept in the store, so that a restart loses none. Each task has a kind,
// the hop it concerns, a due time and its data as a registered record's JSON.

#include "db/database.h"
#include "wiretypes.h"

#include <QList>

namespace zelvora::server {

namespace taskkind {
inline const QString endHop = QStringLiteral("endHop");
inline const QString muteExpiry = QStringLiteral("muteExpiry");
} // namespace taskkind

struct ScheduledTask {
    qint64 id = 0;
    QString kind;
    std::optional<qint64> hopSessionId;
    Instant runAt;
    QByteArray payload;
    int attempts = 0;
};

class TaskQueue {
public:
    static constexpr int kMaxAttempts = 5;

    explicit TaskQueue(db::Database &db)
        : m_db(db) {}

    qint64 schedule(const QString &kind, std::optional<qint64> hopSessionId, Instant runAt,
                    const QByteArray &payload, Instant now);
    /// Cancels the pending tasks of `kind` for the hop.
    void cancel(const QString &kind, qint64 hopSessionId, Instant now);
    /// Pending tasks due at `now`, oldest first.
    QList<ScheduledTask> due(Instant now, int limit) const;
    /// Inside a write transaction: the oldest task due at `now`, locked for this transaction so
    /// that no other instance runs it too (on PostgreSQL rows another one holds are skipped).
    std::optional<ScheduledTask> claimDue(Instant now) const;
    void finish(qint64 taskId, Instant now);
    /// Records a failure (unless another instance has finished the task meanwhile); retried later,
    /// or given up after kMaxAttempts.
    void fail(const ScheduledTask &task, const QString &error, Instant now);
    std::optional<Instant> nextRunAt() const;
    int pendingCount() const;

private:
    db::Database &m_db;
};

} // namespace zelvora::server
