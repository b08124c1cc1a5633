/*
 * Stores the emulated identity service's accounts, revoked identities and refresh tokens in SQL
 * tables of the emulation database. Account reads share one column list and one row decoder.
 * Writes turn empty strings into NULL, so an unset field and an empty one read back the same.
 * Removing an account records a revocation time in the same transaction, and a refresh token is
 * returned once in the clear while only its hash is stored.
 */
#include "emulation/accountstore.h"

#include "emulation/crypto.h"
#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"

#include <QSqlRecord>
#include <QVariant>

namespace zelvora::server::emulation {

namespace {
// This order is shared by readAccount's indexes and the ten placeholders of create, so all three
// change together.
const QString kColumns = QStringLiteral(
    "uid, email, email_verified, password_hash, has_password_provider, display_name, photo_url, disabled, "
    "created_at, last_login_at");

QVariant nullable(const QString &text) {
    // A typed null QString makes the column NULL, and readAccount's toString turns it back into an
    // empty string.
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

std::optional<Account> readAccount(QSqlQuery &query) {
    if (!query.next())
        return std::nullopt;
    Account a;
    a.uid = query.value(0).toString();
    a.email = query.value(1).toString();
    a.emailVerified = query.value(2).toBool();
    a.passwordHash = query.value(3).toString();
    a.hasPasswordProvider = query.value(4).toBool();
    a.displayName = query.value(5).toString();
    a.photoUrl = query.value(6).toString();
    a.disabled = query.value(7).toBool();
    a.createdAtMs = query.value(8).toLongLong();
    a.lastLoginAtMs = query.value(9).toLongLong();
    return a;
}
} // namespace

AccountStore::AccountStore(EmulationDatabase &database, const EmulationContext &context)
    : m_database(database)
    , m_context(context) {}

std::optional<Account> AccountStore::find(const QString &uid) const {
    QSqlQuery query =
        m_database.exec(QStringLiteral("SELECT %1 FROM accounts WHERE uid = ?").arg(kColumns), {uid});
    return readAccount(query);
}

std::optional<Account> AccountStore::findByEmail(const QString &email) const {
    // An empty address never matches, not even an account stored with a NULL email.
    if (email.isEmpty())
        return std::nullopt;
    QSqlQuery query = m_database.exec(QStringLiteral("SELECT %1 FROM accounts WHERE email = ?").arg(kColumns),
                                      {email.toLower()});
    return readAccount(query);
}

Account AccountStore::create(Account account) {
    if (account.uid.isEmpty())
        account.uid = crypto::randomAlphanumeric(28);
    account.email = account.email.toLower();
    // Both times are set to now, whatever the caller passed.
    account.createdAtMs = account.lastLoginAtMs = m_context.nowMs();
    m_database.exec(
        QStringLiteral("INSERT INTO accounts (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kColumns),
        {account.uid, nullable(account.email), account.emailVerified, nullable(account.passwordHash),
         account.hasPasswordProvider, nullable(account.displayName), nullable(account.photoUrl),
         account.disabled, account.createdAtMs, account.lastLoginAtMs});
    return account;
}

void AccountStore::update(const Account &account) {
    // uid and created_at are never rewritten, and a uid with no row changes nothing.
    m_database.exec(
        QStringLiteral("UPDATE accounts SET email = ?, email_verified = ?, password_hash = ?, "
                       "has_password_provider = ?, display_name = ?, photo_url = ?, disabled = ?, "
                       "last_login_at = ? WHERE uid = ?"),
        {nullable(account.email.toLower()), account.emailVerified, nullable(account.passwordHash),
         account.hasPasswordProvider, nullable(account.displayName), nullable(account.photoUrl),
         account.disabled, account.lastLoginAtMs, account.uid});
}

void AccountStore::remove(const QString &uid) {
    // Deleting and revoking in one transaction means a failure leaves neither step done.
    m_database.transaction([&] {
        m_database.exec(QStringLiteral("DELETE FROM accounts WHERE uid = ?"), {uid});
        // OR REPLACE lets a second removal of the same uid overwrite the earlier revoked_at.
        m_database.exec(
            QStringLiteral("INSERT OR REPLACE INTO revoked_identities (uid, revoked_at) VALUES (?, ?)"),
            {uid, m_context.nowMs()});
    });
}

std::optional<qint64> AccountStore::revokedAt(const QString &uid) const {
    QSqlQuery query =
        m_database.exec(QStringLiteral("SELECT revoked_at FROM revoked_identities WHERE uid = ?"), {uid});
    if (!query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

void AccountStore::touchLogin(const QString &uid) {
    m_database.exec(QStringLiteral("UPDATE accounts SET last_login_at = ? WHERE uid = ?"),
                    {m_context.nowMs(), uid});
}

QString AccountStore::issueRefreshToken(const QString &uid, const QString &signInProvider, qint64 authTime) {
    // 32 random bytes give a 43-character unpadded base64url token. The caller receives the token
    // and the table only its hash.
    const QString token = crypto::randomToken(32);
    m_database.exec(
        QStringLiteral("INSERT INTO refresh_tokens (token_hash, uid, sign_in_provider, auth_time, "
                       "created_at) VALUES (?, ?, ?, ?, ?)"),
        {crypto::tokenHash(token), uid, signInProvider, authTime, m_context.nowMs()});
    return token;
}

std::optional<RefreshSession> AccountStore::refreshSession(const QString &token) const {
    // The presented token is hashed the same way, so a lookup matches only the exact token that
    // was issued.
    QSqlQuery query = m_database.exec(
        QStringLiteral("SELECT uid, sign_in_provider, auth_time FROM refresh_tokens WHERE token_hash = ?"),
        {crypto::tokenHash(token)});
    if (!query.next())
        return std::nullopt;
    return RefreshSession{query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong()};
}

} // namespace zelvora::server::emulation
