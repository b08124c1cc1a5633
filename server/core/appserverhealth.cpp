// The app server's health answers and metrics.

#include "core/appserver.h"

#include "core/callstack.h"
#include "db/migrations.h"
#include "http/metrics.h"
#include "http/router.h"
#include "realtime/eventhub.h"
#include "realtime/instancebus.h"

#include <cmath>

namespace zelvora::server {

// Checks, in turn: that the schema has reached the last migration's version, with a throw counted
// as the store not answering; and, only when a bus exists, that it is listening.
QStringList AppServer::readinessProblems() {
    QStringList problems;
    try {
        if (m_main->db->schemaVersion() < db::migrations().constLast().version)
            problems.append(QStringLiteral("the store's migrations are not all applied"));
    } catch (const std::exception &) {
        problems.append(QStringLiteral("the store does not answer"));
    }
    if (m_bus && !m_bus->listening())
        problems.append(QStringLiteral("not listening for other instances"));
    return problems;
}

// Both routes answer plain text ending in a newline and marked no-store, so proxies never serve a
// stale health answer.
void AppServer::registerHealthRoutes(http::Router &router) {
    const auto text = [](int status, const QString &body) {
        http::Response response;
        response.status = status;
        response.contentType = "text/plain; charset=utf-8";
        response.body = body.toUtf8() + '\n';
        return response.withHeader("Cache-Control", "no-store");
    };
    router.route(http::Method::Get, QStringLiteral("/healthz"),
                 [text](const http::Request &) { return text(200, QStringLiteral("ok")); });
    // Ready gives 200 "ready". Otherwise it answers 503 with one problem per line. Example: a
    // store that throws yields "the store does not answer".
    router.route(http::Method::Get, QStringLiteral("/readyz"), [this, text](const http::Request &) {
        const QStringList problems = readinessProblems();
        return problems.isEmpty() ? text(200, QStringLiteral("ready")) : text(503, problems.join(u'\n'));
    });
}

// Each reading is a closure evaluated when metrics are collected, not now. The realtime readings
// ask the hub, and the database readings read process-wide statement totals.
void AppServer::addMetrics(http::Metrics &metrics) {
    using Kind = http::Metrics::Kind;
    metrics.addReading(QStringLiteral("zelvora_realtime_streams"),
                       QStringLiteral("Open realtime.watch streams."), Kind::Gauge,
                       [this] { return double(m_hub->streamCount()); });
    metrics.addReading(QStringLiteral("zelvora_realtime_events_delivered_total"),
                       QStringLiteral("Realtime events delivered to streams."), Kind::Counter,
                       [this] { return double(m_hub->deliveredCount()); });
    metrics.addRefusalReading(QStringLiteral("streams_per_user"),
                              [this] { return double(m_hub->refusedCount()); });
    metrics.addReading(QStringLiteral("zelvora_database_statements_total"),
                       QStringLiteral("Statements run on the store."), Kind::Counter,
                       [] { return double(db::statementTotals().statements); });
    // The totals are kept in nanoseconds; dividing by 1e9 reports seconds (e.g. 2500000000 ns →
    // 2.5).
    metrics.addReading(QStringLiteral("zelvora_database_seconds_total"),
                       QStringLiteral("Time statements took on the store, to their first row."),
                       Kind::Counter, [] { return double(db::statementTotals().nanoseconds) / 1e9; });
    // One query gives both counts for pending tasks: column 0 is all of them, column 1 those whose
    // run_at is at or before the clock's now, in the clock's own duration units. A store error
    // yields NaN instead of a misleading zero.
    const auto tasks = [this](bool dueOnly) {
        try {
            auto q = m_main->db->exec(
                QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN run_at <= ? THEN 1 ELSE 0 END), 0)"
                               " FROM scheduled_tasks WHERE state = 'pending'"),
                {qint64(m_clock.now().time_since_epoch().count())});
            return q.next() ? q.value(dueOnly ? 1 : 0).toDouble() : 0.0;
        } catch (const std::exception &) {
            return std::nan("");
        }
    };
    metrics.addReading(QStringLiteral("zelvora_scheduled_tasks_pending"),
                       QStringLiteral("Scheduled tasks not yet run."), Kind::Gauge,
                       [tasks] { return tasks(false); });
    metrics.addReading(QStringLiteral("zelvora_scheduled_tasks_waiting"),
                       QStringLiteral("Scheduled tasks whose time has come and that wait for a run."),
                       Kind::Gauge, [tasks] { return tasks(true); });
    metrics.addReading(QStringLiteral("zelvora_call_threads"),
                       QStringLiteral("Threads that run remote calls."), Kind::Gauge,
                       [this] { return double(callThreads()); });
}

} // namespace zelvora::server
