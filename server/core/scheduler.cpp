/*
 * Runs due tasks one at a time, each in its own transaction. claimDue picks a task, the runner
 * registered for its kind does the work, finish marks it done, and the collected changes are
 * published after commit. A failing task is recorded with fail in a fresh transaction and the pass
 * goes on, while a failure outside any task ends the pass.
 */
#include "core/scheduler.h"

#include "domain/serverclock.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScheduler, "zelvora.scheduler")

namespace zelvora::server {

Scheduler::Scheduler(db::Database &db, TaskQueue &queue, const ServerClock &clock, Publish publish,
                     QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_queue(queue)
    , m_clock(clock)
    , m_publish(std::move(publish)) {
    connect(&m_timer, &QTimer::timeout, this, [this] { runDue(); });
}

void Scheduler::start(int pollIntervalMs) {
    m_timer.start(pollIntervalMs);
    // Runs a pass at once instead of waiting one full interval.
    runDue();
}

int Scheduler::runDue() {
    // A call made while a pass is running returns 0 without running anything.
    if (m_running)
        return 0;
    m_running = true;
    int ran = 0;
    try {
        // One task per transaction, claimed inside it: with several instances on one store each
        // due task runs once, on whichever instance claims it first.
        for (;;) {
            ChangeSet changes;
            std::optional<ScheduledTask> task;
            try {
                db::Transaction tx(m_db);
                task = m_queue.claimDue(m_clock.now());
                if (!task) {
                    tx.commit();
                    break;
                }
                const auto runner = m_runners.constFind(task->kind);
                // A kind without a runner is still finished, so it is not claimed again on the
                // next pass.
                if (runner != m_runners.constEnd())
                    (*runner)(*task, changes);
                else
                    qCWarning(lcScheduler) << "No runner for task kind" << task->kind;
                m_queue.finish(task->id, m_clock.now());
                tx.commit();
            } catch (const std::exception &e) {
                // Without a claimed task the error came from claiming itself, so it ends the pass
                // through the outer catch.
                if (!task)
                    throw;
                qCWarning(lcScheduler).noquote() << "Task" << task->id << task->kind << "failed:" << e.what();
                // The work's transaction was never committed; the failure is recorded on its own,
                // and the task's changes are not published.
                db::Transaction tx(m_db);
                m_queue.fail(*task, QString::fromUtf8(e.what()), m_clock.now());
                tx.commit();
                continue;
            }
            ++ran;
            qCInfo(lcScheduler).noquote() << "Ran task" << task->id << task->kind;
            m_publish(changes);
        }
    } catch (const std::exception &e) {
        qCWarning(lcScheduler).noquote() << "Scheduler pass failed:" << e.what();
    }
    m_running = false;
    return ran;
}

} // namespace zelvora::server
