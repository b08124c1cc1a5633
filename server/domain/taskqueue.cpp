/*
 * Keeps a durable queue of timed tasks in the scheduled_tasks table, whose rows move from
 * 'pending' to 'done', 'cancelled' or 'failed'. A worker claims the oldest due row with claimDue
 * inside a write transaction, runs it, then calls finish or fail. fail either moves run_at later
 * by a doubling delay or marks the row failed. nextRunAt and pendingCount read only pending rows,
 * so a caller can size its next wait and report the backlog.
 */
#include "domain/taskqueue.h"

#include "domain/rows.h"

namespace zelvora::server {

using namespace rows;

qint64 TaskQueue::schedule(const QString &kind, std::optional<qint64> hopSessionId, Instant runAt,
                           const QByteArray &payload, Instant now) {
    // Returns the new row's id. The payload is stored as UTF-8 text and turned back into bytes by
    // readTask.
    return m_db.insert(
        QStringLiteral("INSERT INTO scheduled_tasks (kind, hop_session_id, run_at, payload, state,"
                       " attempts, date_created) VALUES (?, ?, ?, ?, 'pending', 0, ?)"),
        {kind, v(hopSessionId), v(runAt), QString::fromUtf8(payload), v(now)});
}

void TaskQueue::cancel(const QString &kind, qint64 hopSessionId, Instant now) {
    // Only pending rows are touched, so tasks already done or failed keep their state. Every
    // pending task of this kind for the hop is cancelled at once.
    m_db.update(QStringLiteral("UPDATE scheduled_tasks SET state = 'cancelled', finished_at = ?"
                               " WHERE kind = ? AND hop_session_id = ? AND state = 'pending'"),
                {v(now), kind, hopSessionId});
}

namespace {

// Column indexes follow the SELECT lists of due and claimDue, so a change to either list must be
// mirrored here.
ScheduledTask readTask(const db::Query &q) {
    ScheduledTask t;
    t.id = i64(q, 0);
    t.kind = str(q, 1);
    t.hopSessionId = optI64(q, 2);
    t.runAt = instant(q, 3);
    t.payload = str(q, 4).toUtf8();
    t.attempts = q.value(5).toInt();
    return t;
}

} // namespace

QList<ScheduledTask> TaskQueue::due(Instant now, int limit) const {
    auto q = m_db.exec(QStringLiteral("SELECT id, kind, hop_session_id, run_at, payload, attempts"
                                      " FROM scheduled_tasks WHERE state = 'pending' AND run_at <= ?"
                                      " ORDER BY run_at, id LIMIT ?"),
                       {v(now), limit});
    QList<ScheduledTask> tasks;
    while (q.next())
        tasks.append(readTask(q));
    return tasks;
}

std::optional<ScheduledTask> TaskQueue::claimDue(Instant now) const {
    // The clause from m_db.sql().claimRows is appended after LIMIT 1, so the claimed row stays
    // held until the surrounding transaction ends.
    auto q = m_db.exec(QStringLiteral("SELECT id, kind, hop_session_id, run_at, payload, attempts"
                                      " FROM scheduled_tasks WHERE state = 'pending' AND run_at <= ?"
                                      " ORDER BY run_at, id LIMIT 1") +
                           m_db.sql().claimRows,
                       {v(now)});
    if (!q.next())
        return std::nullopt;
    return readTask(q);
}

void TaskQueue::finish(qint64 taskId, Instant now) {
    m_db.update(QStringLiteral("UPDATE scheduled_tasks SET state = 'done', finished_at = ? WHERE id = ?"),
                {v(now), taskId});
}

void TaskQueue::fail(const ScheduledTask &task, const QString &error, Instant now) {
    const int attempts = task.attempts + 1;
    // task.attempts is the count before this failure. A task read with 4 attempts reaches 5 here
    // and is marked failed rather than retried.
    if (attempts >= kMaxAttempts) {
        m_db.update(
            QStringLiteral("UPDATE scheduled_tasks SET state = 'failed', attempts = ?, last_error = ?,"
                           " finished_at = ? WHERE id = ? AND state = 'pending'"),
            {attempts, error, v(now), task.id});
        return;
    }
    // Back off: 5 s, 10 s, 20 s, ...
    const Instant retryAt = now + std::chrono::seconds(5 << (attempts - 1));
    m_db.update(
        QStringLiteral("UPDATE scheduled_tasks SET attempts = ?, last_error = ?, run_at = ? WHERE id = ?"
                       " AND state = 'pending'"),
        {attempts, error, v(retryAt), task.id});
}

std::optional<Instant> TaskQueue::nextRunAt() const {
    auto q = m_db.exec(QStringLiteral("SELECT MIN(run_at) FROM scheduled_tasks WHERE state = 'pending'"));
    // MIN over no rows still yields one row holding NULL, which here means nothing is pending.
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return instant(q, 0);
}

int TaskQueue::pendingCount() const {
    auto q = m_db.exec(QStringLiteral("SELECT COUNT(*) FROM scheduled_tasks WHERE state = 'pending'"));
    return q.next() ? q.value(0).toInt() : 0;
}

} // namespace zelvora::server
