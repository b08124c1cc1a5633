#pragma once
// Runs the due scheduled tasks: polled by a timer, and poked right away after a change that
// may have made a task due (such as the development clock moving).

#include "domain/changes.h"
#include "domain/taskqueue.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

namespace zelvora::server {

class ServerClock;

class Scheduler : public QObject {
    Q_OBJECT
public:
    /// Runs one task's work inside the caller's transaction.
    using Runner = std::function<void(const ScheduledTask &task, ChangeSet &changes)>;
    using Publish = std::function<void(const ChangeSet &changes)>;

    Scheduler(db::Database &db, TaskQueue &queue, const ServerClock &clock, Publish publish,
              QObject *parent = nullptr);

    void setRunner(const QString &kind, Runner runner) { m_runners.insert(kind, std::move(runner)); }
    void start(int pollIntervalMs = 1000);
    /// Runs every task due now; returns how many ran.
    int runDue();

private:
    db::Database &m_db;
    TaskQueue &m_queue;
    const ServerClock &m_clock;
    Publish m_publish;
    QHash<QString, Runner> m_runners;
    QTimer m_timer;
    bool m_running = false;
};

} // namespace zelvora::server
