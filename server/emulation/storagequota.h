#pragma once

#include <QString>

namespace zelvora::server::emulation {

class EmulationDatabase;
struct EmulationContext;

// The bytes accounts keep in the storage service against the settings' quotas: each account's own
// (stored objects plus the declared sizes of its open upload sessions), and the total of all
// anonymous accounts, which anyone can create.
class StorageQuota {
public:
    StorageQuota(const EmulationDatabase &database, const EmulationContext &context);

    // Why `uid` may not keep `addedBytes` more, empty when it may. `replacedBytes` are those of its
    // own object that the new one replaces; `exceptSessionHash` leaves that upload session's
    // reservation out (the session being finished).
    QString refusal(const QString &uid, qint64 addedBytes, qint64 replacedBytes = 0,
                    const QString &exceptSessionHash = {}) const;

    // Bytes `uid` keeps, reservations of open upload sessions included.
    qint64 usedBytes(const QString &uid, const QString &exceptSessionHash = {}) const;
    // Bytes all anonymous accounts keep, reservations included.
    qint64 anonymousBytes(const QString &exceptSessionHash = {}) const;
    // An account without an e-mail address or e-mail sign-in.
    bool isAnonymous(const QString &uid) const;

private:
    const EmulationDatabase &m_database;
    const EmulationContext &m_context;
};

} // namespace zelvora::server::emulation
