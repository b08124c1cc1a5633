/*
 * Opens two connections to the store: one that only listens on kChannel and one that runs
 * pg_notify. Incoming notifications go to the OnRevoked callback when they carry a "k" key and
 * otherwise are decoded into a ChangeSet for OnChanges. Outgoing change sets become compact JSON
 * objects with one-letter keys, "i" origin, "t" time, "h", "r" reason and the "g", "s", "u" id
 * lists as decimal strings, split over several payloads when long. A timer checks the listening
 * connection every kWatchIntervalMs and subscribes again once it has recovered.
 */
#include "realtime/instancebus.h"

#include "db/database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUuid>

Q_LOGGING_CATEGORY(lcBus, "zelvora.bus")

namespace zelvora::server {

namespace {

QJsonArray idArray(const QList<qint64> &ids) {
    QJsonArray array;
    for (qint64 id : ids)
        array.append(QString::number(id)); // as text: JSON numbers lose 64-bit precision
    return array;
}

// Entries that are not strings or do not parse as a 64-bit integer are skipped, duplicates
// collapse, and a missing key or non-array value yields an empty set.
QSet<qint64> idSet(const QJsonValue &value) {
    QSet<qint64> ids;
    for (const QJsonValue &v : value.toArray()) {
        bool ok = false;
        const qint64 id = v.toString().toLongLong(&ok);
        if (ok)
            ids.insert(id);
    }
    return ids;
}

} // namespace

// Id128 gives the UUID as 32 hex digits without braces or hyphens; the first 12 serve as this
// instance's origin.
InstanceBus::InstanceBus(OnChanges onChanges, OnRevoked onRevoked)
    : m_origin(QUuid::createUuid().toString(QUuid::Id128).left(12))
    , m_onChanges(std::move(onChanges))
    , m_onRevoked(std::move(onRevoked)) {}

InstanceBus::~InstanceBus() = default;

// Any early return destroys the half-built bus and with it any connection already opened; the
// messages for the two open failures come from Database::open.
std::unique_ptr<InstanceBus> InstanceBus::open(const QString &location, OnChanges onChanges,
                                               OnRevoked onRevoked, QString *error) {
    std::unique_ptr<InstanceBus> bus(new InstanceBus(std::move(onChanges), std::move(onRevoked)));
    bus->m_db = db::Database::open(location, error);
    if (!bus->m_db)
        return nullptr;
    bus->m_sender = db::Database::open(location, error);
    if (!bus->m_sender)
        return nullptr;
    QSqlDriver *driver = bus->m_db->driver();
    if (!driver->subscribeToNotification(kChannel)) {
        *error = QStringLiteral("cannot listen for other instances' events");
        return nullptr;
    }
    InstanceBus *self = bus.get();
    // The lambda's context is the bus itself, so the connection is dropped when the bus is
    // destroyed.
    connect(driver, &QSqlDriver::notification, self,
            [self](const QString &name, QSqlDriver::NotificationSource source, const QVariant &payload) {
                self->received(name, source, payload);
            });
    connect(&self->m_watch, &QTimer::timeout, self, &InstanceBus::watch);
    self->m_watch.start(kWatchIntervalMs);
    return bus;
}

// base carries the metadata that every payload repeats; each id list is sorted, then appended in
// slices sized to the space left. With a base near 60 bytes, the first slice holds (7000 − 60 −
// 16) / 23 = 301 ids; a 700-id list yields slices of 301, 301 and 98, and those last 98 stay in
// current so the next list can share their payload.
QList<QByteArray> InstanceBus::encode(const ChangeSet &changes, Instant occurredAt, const QString &origin) {
    // Every id list goes out in slices that keep each payload under the limit.
    struct Part {
        const char *key;
        QList<qint64> ids;
    };
    Part parts[] = {
        {"g", changes.groups.values()}, {"s", changes.groupSetsOf.values()}, {"u", changes.users.values()}};
    QJsonObject base;
    if (!origin.isEmpty())
        base.insert(QStringLiteral("i"), origin);
    base.insert(QStringLiteral("t"), QString::number(occurredAt.time_since_epoch().count()));
    if (changes.highFrequency)
        base.insert(QStringLiteral("h"), true);
    // The reason is cut to 200 characters, which keeps base well under the limit so there is room
    // left for ids.
    if (!changes.reason.isEmpty())
        base.insert(QStringLiteral("r"), changes.reason.left(200));
    QList<QByteArray> payloads;
    QJsonObject current = base;
    const auto flush = [&] {
        // size() counts keys, so an object holding only base keys is never sent; an empty
        // ChangeSet gives no payloads.
        if (current.size() > base.size())
            payloads.append(QJsonDocument(current).toJson(QJsonDocument::Compact));
        current = base;
    };
    for (Part &part : parts) {
        std::sort(part.ids.begin(), part.ids.end());
        qsizetype at = 0;
        while (at < part.ids.size()) {
            // An id is at most 22 bytes in the array ("-9223372036854775808",).
            const qsizetype room =
                (kMaxPayloadBytes - QJsonDocument(current).toJson(QJsonDocument::Compact).size() - 16) / 23;
            // The current payload is full: it is sent, and the loop retries the same ids against a
            // fresh base.
            if (room <= 0) {
                flush();
                continue;
            }
            const QList<qint64> slice = part.ids.mid(at, room);
            current.insert(QLatin1String(part.key), idArray(slice));
            at += slice.size();
            // A key can appear only once per object, so the payload is flushed whenever more of
            // this list remains.
            if (at < part.ids.size())
                flush();
        }
    }
    flush();
    return payloads;
}

void InstanceBus::announce(const ChangeSet &changes, Instant occurredAt) {
    if (changes.isEmpty())
        return;
    for (const QByteArray &payload : encode(changes, occurredAt, m_origin))
        send(payload);
}

// PostgreSQL LISTEN belongs to one session, so a recovered connection must subscribe again; if
// recovery or the new subscription fails, the next timer tick tries again.
void InstanceBus::watch() {
    if (!m_db->connectionBroken())
        return;
    if (m_db->recover() && m_db->driver()->subscribeToNotification(kChannel)) {
        qCWarning(lcBus) << "The connection that hears other instances broke; listening again";
        return;
    }
    qCWarning(lcBus) << "The connection that hears other instances broke; trying again";
}

bool InstanceBus::listening() const {
    return !m_db->connectionBroken();
}

void InstanceBus::announceRevoked(qint64 userId) {
    send(QJsonDocument(QJsonObject{{"i", m_origin}, {"k", QString::number(userId)}})
             .toJson(QJsonDocument::Compact));
}

// A failure is logged and swallowed, so the caller goes on, and the other instances never see that
// message.
void InstanceBus::send(const QByteArray &payload) {
    try {
        m_sender->exec(QStringLiteral("SELECT pg_notify(?, ?)"), {kChannel, QString::fromUtf8(payload)});
    } catch (const std::exception &e) {
        qCWarning(lcBus).noquote() << "Announcing to other instances failed:" << e.what();
    }
}

void InstanceBus::received(const QString &name, QSqlDriver::NotificationSource source,
                           const QVariant &payload) {
    // This instance delivered its own events already (they come from its sending connection).
    if (name != kChannel || source == QSqlDriver::SelfSource)
        return;
    // A payload that is not a JSON object yields an empty object, which has no origin, no "k" and
    // decodes to no changes, so it is dropped.
    const QJsonObject message = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
    if (message.value(QLatin1String("i")).toString() == m_origin)
        return;
    // A "k" key marks a revocation whatever else the message holds; an id that does not parse is
    // ignored.
    if (message.contains(QLatin1String("k"))) {
        bool ok = false;
        const qint64 userId = message.value(QLatin1String("k")).toString().toLongLong(&ok);
        if (ok)
            m_onRevoked(userId);
        return;
    }
    if (const auto decoded = decode(payload.toString().toUtf8()))
        m_onChanges(decoded->first, decoded->second);
}

// A missing or unreadable "t" reads as 0, the epoch. nullopt is returned whenever no id list
// yields an id, which covers revocations and unreadable payloads.
std::optional<std::pair<ChangeSet, Instant>> InstanceBus::decode(const QByteArray &payload) {
    const QJsonObject message = QJsonDocument::fromJson(payload).object();
    ChangeSet changes;
    changes.groups = idSet(message.value(QLatin1String("g")));
    changes.groupSetsOf = idSet(message.value(QLatin1String("s")));
    changes.users = idSet(message.value(QLatin1String("u")));
    changes.highFrequency = message.value(QLatin1String("h")).toBool();
    changes.reason = message.value(QLatin1String("r")).toString();
    const Instant at(Duration(message.value(QLatin1String("t")).toString().toLongLong()));
    if (changes.isEmpty())
        return std::nullopt;
    return std::make_pair(std::move(changes), at);
}

} // namespace zelvora::server
