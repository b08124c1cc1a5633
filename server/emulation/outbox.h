#pragma once

#include <QList>
#include <QString>

namespace zelvora::server::emulation {

class EmulationDatabase;
struct EmulationContext;

struct OutboxMessage {
    qint64 id = 0;
    QString recipient;
    QString subject;
    QString body;
    QString link;
    qint64 createdAtMs = 0;
};

// Where the emulated services put the e-mails they would send. Nothing leaves the machine; with
// --dev the messages can be read at /dev/outbox from loopback.
class Outbox {
public:
    Outbox(EmulationDatabase &database, const EmulationContext &context);

    void send(const QString &recipient, const QString &subject, const QString &body, const QString &link);
    // Newest last; only those for `recipient` when it is not empty.
    QList<OutboxMessage> messages(const QString &recipient = {}) const;

private:
    EmulationDatabase &m_database;
    const EmulationContext &m_context;
};

} // namespace zelvora::server::emulation
