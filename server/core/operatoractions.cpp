/*
 * Writes the audit row of an operator action and lets running servers follow those rows.
 * recordOperatorAction stores the action with its ChangeSet encoded as instance messages, one per
 * line. OperatorActionWatch keeps the highest row id it has seen and polls for newer rows on a
 * timer. For each new row, it calls m_onRevoked with a revoked user id and m_onChanges with every
 * message that decodes.
 */
#include "core/operatoractions.h"

#include "db/database.h"
#include "realtime/instancebus.h"

#include <QLoggingCategory>

#include <pwd.h>
#include <unistd.h>

namespace zelvora::server {

// Names the effective user, or its numeric uid when there is no password entry; run as root
// through sudo from the login ops, it gives "root (sudo by ops)".
QString operatorName() {
    const passwd *entry = ::getpwuid(::geteuid());
    QString name = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
    const QString sudoUser = qEnvironmentVariable("SUDO_USER");
    if (!sudoUser.isEmpty() && sudoUser != name)
        name += QStringLiteral(" (sudo by %1)").arg(sudoUser);
    return name;
}

void recordOperatorAction(const db::Database &db, Instant at, const OperatorAction &action) {
    // The changes in the form instances send each other, one message per line.
    const QList<QByteArray> messages = InstanceBus::encode(action.changes, at);
    // An empty change set, a blank detail and a missing revoked user are all stored as NULL rather
    // than as empty text.
    const QString changes = messages.isEmpty() ? QString() : QString::fromUtf8(messages.join('\n'));
    db.exec(QStringLiteral("INSERT INTO operator_actions (at, operator, action, target, detail, "
                           "revoked_user_id, changes) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {qint64(at.time_since_epoch().count()), operatorName(), action.action, action.target,
             action.detail.isEmpty() ? QVariant() : QVariant(action.detail),
             db::nullable(action.revokedUserId), changes.isEmpty() ? QVariant() : QVariant(changes)});
}

OperatorActionWatch::OperatorActionWatch(db::Database &db, OnRevoked onRevoked, OnChanges onChanges,
                                         QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_onRevoked(std::move(onRevoked))
    , m_onChanges(std::move(onChanges)) {
    // MAX(id) of an empty table is NULL, which reads as 0, so every later row counts as new; the
    // timer runs only after start.
    auto q = m_db.exec(QStringLiteral("SELECT MAX(id) FROM operator_actions"));
    if (q.next())
        m_lastSeen = q.value(0).toLongLong();
    connect(&m_timer, &QTimer::timeout, this, &OperatorActionWatch::poll);
}

void OperatorActionWatch::start(int intervalMs) {
    m_timer.start(intervalMs);
}

void OperatorActionWatch::poll() {
    struct Row {
        qint64 id;
        std::optional<qint64> revoked;
        QString changes;
    };
    QList<Row> rows;
    try {
        auto q = m_db.exec(QStringLiteral("SELECT id, revoked_user_id, changes FROM operator_actions"
                                          " WHERE id > ? ORDER BY id"),
                           {m_lastSeen});
        while (q.next()) {
            rows.append({q.value(0).toLongLong(),
                         q.value(1).isNull() ? std::nullopt : std::optional(q.value(1).toLongLong()),
                         q.value(2).toString()});
        }
        m_failing = false;
    } catch (const std::exception &e) {
        // Only the first failure of a run is logged; m_lastSeen stays put, so the same rows are
        // read again on the next tick.
        if (!m_failing)
            qWarning().noquote() << "Reading the operator's actions failed:" << e.what();
        m_failing = true;
        return;
    }
    // All rows are read before any callback runs, and m_lastSeen moves past each row as it is
    // handled.
    for (const Row &row : rows) {
        m_lastSeen = row.id;
        if (row.revoked)
            m_onRevoked(*row.revoked);
        // Lines that InstanceBus cannot decode are skipped.
        for (const QString &message : row.changes.split(u'\n', Qt::SkipEmptyParts)) {
            if (const auto decoded = InstanceBus::decode(message.toUtf8()))
                m_onChanges(decoded->first, decoded->second);
        }
    }
}

} // namespace zelvora::server
