/*
 * Stores and lists the e-mails the emulated services would send, in the outbox table of the
 * emulation database. Each message is stamped with the context's clock in milliseconds.
 */
#include "emulation/outbox.h"

#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"

#include <QVariant>

namespace zelvora::server::emulation {

Outbox::Outbox(EmulationDatabase &database, const EmulationContext &context)
    : m_database(database)
    , m_context(context) {}

void Outbox::send(const QString &recipient, const QString &subject, const QString &body,
                  const QString &link) {
    // The recipient is stored exactly as given. messages() trims and lowercases its filter, so a
    // match needs recipients stored in that form.
    m_database.exec(QStringLiteral("INSERT INTO outbox (recipient, subject, body, link, created_at) "
                                   "VALUES (?, ?, ?, ?, ?)"),
                    {recipient, subject, body, link, m_context.nowMs()});
}

QList<OutboxMessage> Outbox::messages(const QString &recipient) const {
    // An empty recipient lists every message. Ordering by id gives insertion order.
    QSqlQuery query =
        recipient.isEmpty()
            ? m_database.exec(
                  QStringLiteral("SELECT id, recipient, subject, body, link, created_at FROM outbox "
                                 "ORDER BY id"))
            : m_database.exec(
                  QStringLiteral("SELECT id, recipient, subject, body, link, created_at FROM outbox "
                                 "WHERE recipient = ? ORDER BY id"),
                  {recipient.trimmed().toLower()});
    QList<OutboxMessage> result;
    while (query.next()) {
        // Columns are read by position and must follow the SELECT list order and the struct's
        // field order.
        result.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toString(), query.value(4).toString(), query.value(5).toLongLong()});
    }
    return result;
}

} // namespace zelvora::server::emulation
