#include "emulation/emulationdatabase.h"

#include <QSqlError>
#include <QUuid>
#include <QVariant>

namespace zelvora::server::emulation {

namespace {

// Append only: each entry moves the schema from its index to the next version.
const char *const kMigrations[] = {
    // 1: accounts, sessions, sign-in codes, outbox, storage objects, Discord link states
    R"sql(
    CREATE TABLE accounts (
        uid TEXT PRIMARY KEY,
        email TEXT UNIQUE,
        email_verified INTEGER NOT NULL DEFAULT 0,
        password_hash TEXT,
        has_password_provider INTEGER NOT NULL DEFAULT 0,
        display_name TEXT,
        photo_url TEXT,
        disabled INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        last_login_at INTEGER NOT NULL
    );
    CREATE TABLE refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        uid TEXT NOT NULL,
        sign_in_provider TEXT NOT NULL,
        auth_time INTEGER NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE INDEX refresh_tokens_uid ON refresh_tokens(uid);
    CREATE TABLE oob_codes (
        code TEXT PRIMARY KEY,
        email TEXT NOT NULL,
        request_type TEXT NOT NULL,
        continue_url TEXT NOT NULL,
        api_key TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        expires_at INTEGER NOT NULL,
        used_at INTEGER
    );
    CREATE TABLE outbox (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        recipient TEXT NOT NULL,
        subject TEXT NOT NULL,
        body TEXT NOT NULL,
        link TEXT,
        created_at INTEGER NOT NULL
    );
    CREATE TABLE storage_objects (
        bucket TEXT NOT NULL,
        name TEXT NOT NULL,
        blob TEXT NOT NULL,
        content_type TEXT NOT NULL,
        size INTEGER NOT NULL,
        md5 TEXT NOT NULL,
        crc32c TEXT NOT NULL,
        generation INTEGER NOT NULL,
        download_tokens TEXT NOT NULL,
        owner_uid TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (bucket, name)
    );
    CREATE TABLE discord_link_states (
        state_hash TEXT PRIMARY KEY,
        user_id INTEGER NOT NULL,
        created_at INTEGER NOT NULL,
        expires_at INTEGER NOT NULL,
        consumed_at INTEGER,
        discord_user_id TEXT,
        discord_username TEXT
    );
    )sql",
    // 1 -> 2: identities whose tokens issued up to a moment no longer count (deleted accounts).
    R"sql(
    CREATE TABLE revoked_identities (
        uid TEXT PRIMARY KEY,
        revoked_at INTEGER NOT NULL
    );
    )sql",
    // 2 -> 3: resumable uploads in progress. The session id of the upload address is kept only as its
    // SHA-256; the parts received so far are files in a folder of a random name under storage/sessions.
    R"sql(
    CREATE TABLE upload_sessions (
        id_hash TEXT PRIMARY KEY,
        folder TEXT NOT NULL,
        bucket TEXT NOT NULL,
        name TEXT NOT NULL,
        owner_uid TEXT NOT NULL,
        content_type TEXT NOT NULL,
        total_size INTEGER NOT NULL,
        received INTEGER NOT NULL,
        parts INTEGER NOT NULL,
        final INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        expires_at INTEGER NOT NULL
    );
    CREATE INDEX upload_sessions_owner ON upload_sessions(owner_uid);
    CREATE INDEX storage_objects_owner ON storage_objects(owner_uid);
    )sql",
};

// Falls back to a fixed text so a message never ends in an empty reason.
QString describeError(const QSqlError &error) {
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

} // namespace

EmulationDatabase::EmulationDatabase(QString connectionName)
    : m_connectionName(std::move(connectionName)) {}

std::unique_ptr<EmulationDatabase> EmulationDatabase::open(const QString &path, QString *error) {
    // The UUID keeps this name apart from any other connection in Qt's process-wide registry, so
    // two instances can be open at once.
    const QString name =
        QStringLiteral("zelvora-emulation-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<EmulationDatabase> database(new EmulationDatabase(name));
    database->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database->m_db.setDatabaseName(path);
    // The error names the path together with the driver's reason.
    if (!database->m_db.open()) {
        *error = QStringLiteral("cannot open the database %1: %2")
                     .arg(path, describeError(database->m_db.lastError()));
        return nullptr;
    }
    try {
        // WAL lets readers run alongside a writer. busy_timeout makes a locked database wait up to
        // 5000 ms before a statement fails.
        database->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        database->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        database->exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        database->exec(QStringLiteral("PRAGMA busy_timeout=5000"));
        database->migrate();
    } catch (const DatabaseError &e) {
        *error = QStringLiteral("cannot prepare the database %1: %2").arg(path, QString::fromUtf8(e.what()));
        return nullptr;
    }
    return database;
}

// The handle in m_db must be released before removeDatabase, or Qt reports the connection as still
// in use.
EmulationDatabase::~EmulationDatabase() {
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Each call gets a fresh QSqlQuery, and values bind in order to the "?" marks. The returned query
// sits before its first row, so callers must call next() before reading values.
QSqlQuery EmulationDatabase::exec(const QString &sql, const QVariantList &values) const {
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        throw DatabaseError(describeError(query.lastError()).toStdString());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DatabaseError(describeError(query.lastError()).toStdString());
    return query;
}

void EmulationDatabase::migrate() {
    // target is the number of entries, here 3. A fresh file reads version 0 and runs all three
    // entries; a file at version 2 runs only index 2.
    const int target = int(std::size(kMigrations));
    for (int version = schemaVersion(); version < target; ++version) {
        // A migration's statements and its version bump share one transaction. If one fails, the
        // version is unchanged and the next open retries the whole entry.
        transaction([&] {
            // Statements are split on ";", so a migration must not use semicolons inside literals
            // or trigger bodies. The trimmed-empty check skips the whitespace left after the last
            // ";".
            const QStringList statements =
                QString::fromUtf8(kMigrations[version]).split(u';', Qt::SkipEmptyParts);
            for (const QString &statement : statements) {
                if (!statement.trimmed().isEmpty())
                    exec(statement);
            }
            // PRAGMA takes no bound values; the number comes from the list above, never from input.
            exec(QStringLiteral("PRAGMA user_version=%1").arg(version + 1));
        });
    }
}

// A query that returns no row counts as version 0.
int EmulationDatabase::schemaVersion() const {
    QSqlQuery query = exec(QStringLiteral("PRAGMA user_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

// Reports the mode as SQLite names it, such as "wal" after open().
QString EmulationDatabase::journalMode() const {
    QSqlQuery query = exec(QStringLiteral("PRAGMA journal_mode"));
    return query.next() ? query.value(0).toString() : QString();
}

// Throws, so a failed begin never runs the work in transaction().
void EmulationDatabase::begin() {
    if (!m_db.transaction())
        throw DatabaseError(describeError(m_db.lastError()).toStdString());
}

void EmulationDatabase::commit() {
    if (!m_db.commit())
        throw DatabaseError(describeError(m_db.lastError()).toStdString());
}

// Any failure is ignored, since this runs while another exception is already propagating.
void EmulationDatabase::rollback() {
    m_db.rollback();
}

} // namespace zelvora::server::emulation
