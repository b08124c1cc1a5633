#pragma once

#include <QString>

#include <optional>

namespace zelvora::server::emulation {

class EmulationDatabase;
struct EmulationContext;

// One account of the emulated identity service. E-mail addresses are kept lower-cased.
struct Account {
    QString uid;
    QString email;
    bool emailVerified = false;
    QString passwordHash;
    // The e-mail sign-in provider ("password", also for e-mail links) is linked.
    bool hasPasswordProvider = false;
    QString displayName;
    QString photoUrl;
    bool disabled = false;
    qint64 createdAtMs = 0;
    qint64 lastLoginAtMs = 0;
};

// A signed-in session behind a refresh token.
struct RefreshSession {
    QString uid;
    QString signInProvider;
    qint64 authTime = 0; // seconds
};

// Accounts and refresh tokens in the emulation database. Refresh tokens are stored only as hashes.
class AccountStore {
public:
    AccountStore(EmulationDatabase &database, const EmulationContext &context);

    std::optional<Account> find(const QString &uid) const;
    std::optional<Account> findByEmail(const QString &email) const;
    // Stores a new account; an empty uid gets a fresh random one. Returns it as stored.
    Account create(Account account);
    // Writes every field of an existing account.
    void update(const Account &account);
    // Removes the account and revokes every token issued to it until now.
    void remove(const QString &uid);
    // The moment (ms) up to which the identity's tokens are revoked, if ever.
    std::optional<qint64> revokedAt(const QString &uid) const;
    void touchLogin(const QString &uid);

    QString issueRefreshToken(const QString &uid, const QString &signInProvider, qint64 authTime);
    std::optional<RefreshSession> refreshSession(const QString &token) const;

private:
    EmulationDatabase &m_database;
    const EmulationContext &m_context;
};

} // namespace zelvora::server::emulation
