/*
 * Checks whether an upload may add bytes to the storage service against two settings-driven
 * limits: one per account, and one shared by all anonymous accounts. refusal is the entry point.
 * It computes the net growth, then asks usedBytes and, for anonymous callers only, anonymousBytes.
 * Both sum the sizes of stored objects and the declared totals of unfinished, unexpired upload
 * sessions, each with a single aggregate query.
 */
#include "emulation/storagequota.h"

#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"

#include <QVariant>

namespace zelvora::server::emulation {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Reads the first column of the first row, so an aggregate query with no row counts as zero.
qint64 single(QSqlQuery query) {
    return query.next() ? query.value(0).toLongLong() : 0;
}

// Binds as text: a null string would bind as NULL, which no "<>" comparison lets through.
QString sessionKey(const QString &hash) {
    return hash.isEmpty() ? QStringLiteral("none") : hash;
}

// An SQL condition on the accounts alias "a", spliced into queries with arg(). It is true when the
// account has neither an e-mail address nor the password provider.
const char *const kAnonymous = "COALESCE(a.email, '') = '' AND a.has_password_provider = 0";

} // namespace

StorageQuota::StorageQuota(const EmulationDatabase &database, const EmulationContext &context)
    : m_database(database)
    , m_context(context) {}

qint64 StorageQuota::usedBytes(const QString &uid, const QString &exceptSessionHash) const {
    const qint64 stored = single(m_database.exec(
        QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM storage_objects WHERE owner_uid = ?"), {uid}));
    // Only sessions that are unfinished (final = 0) and not yet expired still reserve their
    // declared total_size.
    const qint64 reserved = single(m_database.exec(
        QStringLiteral("SELECT COALESCE(SUM(total_size), 0) FROM upload_sessions "
                       "WHERE owner_uid = ? AND final = 0 AND expires_at > ? AND id_hash <> ?"),
        {uid, m_context.nowMs(), sessionKey(exceptSessionHash)}));
    return stored + reserved;
}

qint64 StorageQuota::anonymousBytes(const QString &exceptSessionHash) const {
    const qint64 stored =
        single(m_database.exec(QStringLiteral("SELECT COALESCE(SUM(o.size), 0) FROM storage_objects o "
                                              "JOIN accounts a ON a.uid = o.owner_uid WHERE %1")
                                   .arg(QLatin1String(kAnonymous))));
    const qint64 reserved =
        single(m_database.exec(QStringLiteral("SELECT COALESCE(SUM(s.total_size), 0) FROM upload_sessions s "
                                              "JOIN accounts a ON a.uid = s.owner_uid WHERE %1 AND s.final = "
                                              "0 AND s.expires_at > ? AND s.id_hash <> ?")
                                   .arg(QLatin1String(kAnonymous)),
                               {m_context.nowMs(), sessionKey(exceptSessionHash)}));
    return stored + reserved;
}

bool StorageQuota::isAnonymous(const QString &uid) const {
    QSqlQuery query = m_database.exec(
        QStringLiteral("SELECT %1 FROM accounts a WHERE a.uid = ?").arg(QLatin1String(kAnonymous)), {uid});
    // An uid with no account row also counts as anonymous, so it falls under the shared limit too.
    return !query.next() || query.value(0).toBool();
}

QString StorageQuota::refusal(const QString &uid, qint64 addedBytes, qint64 replacedBytes,
                              const QString &exceptSessionHash) const {
    // A replacement that shrinks or keeps the size is always allowed, even for an account already
    // over quota. For example, added 4 MiB and replaced 6 MiB gives a growth of -2 MiB, so no
    // query runs.
    const qint64 growth = addedBytes - replacedBytes;
    if (growth <= 0)
        return {};
    // Widening to qint64 before multiplying keeps large megabyte settings from overflowing int.
    // Example: quota 100 MiB, used 95 MiB, added 10 MiB, replaced 4 MiB. The growth is 6 MiB, 101
    // > 100, so the upload is refused.
    const qint64 quota = qint64(m_context.settings.storageQuotaMegabytes) * kMiB;
    if (usedBytes(uid, exceptSessionHash) + growth > quota)
        return QStringLiteral("Quota exceeded: an account keeps at most %1 MiB in storage.")
            .arg(m_context.settings.storageQuotaMegabytes);
    const qint64 anonymousQuota = qint64(m_context.settings.anonymousStorageMegabytes) * kMiB;
    // The shared pool is only consulted for anonymous callers, after their own limit has passed.
    if (isAnonymous(uid) && anonymousBytes(exceptSessionHash) + growth > anonymousQuota)
        return QStringLiteral("Quota exceeded: the storage for accounts without an e-mail address is full; "
                              "add an e-mail address to your account to upload more.");
    return {};
}

} // namespace zelvora::server::emulation
