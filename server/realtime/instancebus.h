#pragma once
// Carries what one instance announced to the other instances on the same PostgreSQL store, through
// LISTEN/NOTIFY on connections of its own (on the event-loop thread, whose loop reads them).
// A message holds ids only: changed groups and users, and users whose keys were revoked; each
// instance reads the records it needs from the store. Lists too long for one notification are
// split over several.

#include "domain/changes.h"
#include "wiretypes.h"

#include <QObject>
#include <QSqlDriver>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zelvora::server {

namespace db {
class Database;
}

class InstanceBus : public QObject {
    Q_OBJECT
public:
    using OnChanges = std::function<void(const ChangeSet &changes, Instant occurredAt)>;
    using OnRevoked = std::function<void(qint64 userId)>;

    /// Listens on the store at `location`; null with `error` set when it can't.
    static std::unique_ptr<InstanceBus> open(const QString &location, OnChanges onChanges,
                                             OnRevoked onRevoked, QString *error);
    ~InstanceBus() override;

    /// Tells the other instances about committed changes.
    void announce(const ChangeSet &changes, Instant occurredAt);
    /// Tells the other instances that the user's keys were revoked.
    void announceRevoked(qint64 userId);
    /// Whether the listening connection is up (as far as its driver knows).
    bool listening() const;

    /// The notification payloads for `changes` (each within PostgreSQL's payload limit).
    /// `origin` names the sending instance, which skips its own messages.
    static QList<QByteArray> encode(const ChangeSet &changes, Instant occurredAt, const QString &origin = {});
    /// One payload's changes and their time; nothing for a revocation or an unreadable payload.
    static std::optional<std::pair<ChangeSet, Instant>> decode(const QByteArray &payload);

    static constexpr qsizetype kMaxPayloadBytes = 7000;
    /// How often the listening connection is checked.
    static constexpr int kWatchIntervalMs = 1000;
    static inline const QString kChannel = QStringLiteral("zelvora_events");

private:
    InstanceBus(OnChanges onChanges, OnRevoked onRevoked);
    void received(const QString &name, QSqlDriver::NotificationSource source, const QVariant &payload);
    void send(const QByteArray &payload);
    /// Listens again when the listening connection broke (a database restart, a network cut).
    void watch();

    /// Only listens: the driver reads notifications when its socket has data, so a connection that
    /// also ran statements could leave one unread in its buffer until the next one arrived.
    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<db::Database> m_sender;
    /// This instance's name in its messages.
    QString m_origin;
    QTimer m_watch;
    OnChanges m_onChanges;
    OnRevoked m_onRevoked;
};

} // namespace zelvora::server
