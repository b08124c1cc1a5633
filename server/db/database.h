#pragma once
// The app server's relational store: one connection per thread that uses it (the event loop's and
// each call worker's), SQLite (WAL) by default or PostgreSQL, with numbered schema migrations
// applied at open. On SQLite, readers run in parallel and writers queue in the database itself
// (a write transaction takes the write lock at its start, waiting up to the busy timeout). Every statement
// binds its values to "?" placeholders; nothing is ever spliced into SQL text.

#include "db/dialect.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <QHash>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zelvora::server::db {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The rows of one statement run. Statements are prepared once and kept; a run holds its
/// statement until it goes out of scope, when the statement is reset for the next run.
///
/// On SQLite the statement is SQLite's own (the QtSql driver rebuilds a field list for every run,
/// which costs more than most of our queries); elsewhere it is a QSqlQuery.
class Query {
public:
    struct Slot {
        QSqlQuery statement;
        bool busy = false;
    };
    struct NativeSlot {
        sqlite3_stmt *statement = nullptr;
        bool busy = false;
        NativeSlot() = default;
        NativeSlot(const NativeSlot &) = delete;
        NativeSlot &operator=(const NativeSlot &) = delete;
        ~NativeSlot();
    };

    /// A run of the kept statement of `slot`, which it holds until it goes out of scope.
    explicit Query(Slot *slot);
    /// A run of a statement of its own.
    explicit Query(std::unique_ptr<QSqlQuery> own);
    /// A run of a native statement: kept (`slot`) or its own (`own`).
    Query(NativeSlot *slot, std::unique_ptr<NativeSlot> own, sqlite3 *handle);
    Query(Query &&other) noexcept;
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    Query &operator=(Query &&) = delete;
    ~Query();

    bool next();
    QVariant value(int column) const;
    int numRowsAffected() const;

private:
    friend class Database;
    /// Binds `values` and runs the statement up to its first row; throws DbError on failure.
    void start(const QVariantList &values);
    sqlite3_stmt *native() const { return m_native ? m_native->statement : nullptr; }
    QSqlQuery &query() { return m_slot ? m_slot->statement : *m_own; }
    const QSqlQuery &query() const { return m_slot ? m_slot->statement : *m_own; }

    Slot *m_slot = nullptr;
    std::unique_ptr<QSqlQuery> m_own;
    NativeSlot *m_native = nullptr;
    std::unique_ptr<NativeSlot> m_ownNative;
    sqlite3 *m_handle = nullptr;
    bool m_rowWaiting = false; // the first step found a row that next() has not handed out yet
    bool m_done = false;
    int m_changes = 0;
};

class Database {
public:
    /// `location` is a "postgresql://user:pass@host:port/db" address or a SQLite file path.
    /// Returns null with `error` set when the store can't be opened or migrated.
    static std::unique_ptr<Database> open(const QString &location, QString *error);
    /// A connection (not yet open) to `location` under the connection name `name`: QPSQL for a
    /// PostgreSQL address (its query items, such as sslmode, become connection options), QSQLITE
    /// for a file path.
    static QSqlDatabase connection(const QString &location, const QString &name);
    /// How long a statement waits for another connection's write lock before it fails.
    static constexpr int kBusyTimeoutMs = 30000;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    Dialect dialect() const { return m_dialect; }
    const SqlDialect &sql() const { return SqlDialect::of(m_dialect); }
    /// The store's tables.
    QStringList tables() const { return m_db.tables(); }
    /// The table's column names in their order.
    QStringList columns(const QString &table) const;
    /// The driver under the connection (for notifications).
    QSqlDriver *driver() const { return m_db.driver(); }
    /// PostgreSQL: whether the connection to the server broke (a restart, a network cut).
    bool connectionBroken() const;
    /// PostgreSQL: opens the connection anew when it broke and nothing is using it; true when it is
    /// usable now. Statements outside a transaction and transactions' beginnings do this themselves.
    bool recover();

    /// Binds `values` in order to the (once prepared) statement `sql` and runs it. Throws DbError
    /// on failure.
    Query exec(const QString &sql, const QVariantList &values = {}) const;
    /// Runs an INSERT ... RETURNING id and returns the new row's id.
    qint64 insert(const QString &sql, const QVariantList &values = {}) const;
    /// Number of rows an UPDATE/DELETE touched.
    int update(const QString &sql, const QVariantList &values = {}) const;

    /// Highest applied migration.
    int schemaVersion() const;
    /// "wal" on SQLite in WAL mode.
    QString journalMode() const;

    /// `write`: on SQLite, take the write lock now (BEGIN IMMEDIATE), so that the transaction never
    /// has to upgrade a read snapshot that another writer has moved past.
    /// On PostgreSQL, a write transaction holds the store-wide write lock (see SqlDialect).
    void begin(bool write = true);
    void commit();
    void rollback();
    bool inTransaction() const { return m_depth > 0; }

private:
    Database(QString connectionName, Dialect dialect);
    void configure();
    void migrate();
    Query execNative(const QString &sql, const QVariantList &values) const;
    /// Runs a statement that can't be prepared (transaction control, schema changes).
    Query execDirect(const QString &sql) const;
    void rollbackNow() const;

    Query execOnce(const QString &sql, const QVariantList &values) const;

    QString m_connectionName;
    Dialect m_dialect;
    QSqlDatabase m_db;
    /// The SQLite connection under m_db, when that is what it is.
    sqlite3 *m_native = nullptr;
    mutable QHash<QString, std::shared_ptr<Query::Slot>> m_statements;
    mutable QHash<QString, std::shared_ptr<Query::NativeSlot>> m_nativeStatements;
    int m_depth = 0;
};

/// Statements run by every connection of the process, and the time they took to their first row.
struct StatementTotals {
    qint64 statements = 0;
    qint64 nanoseconds = 0;
};
StatementTotals statementTotals();

/// Begins a transaction; rolls it back when it goes out of scope uncommitted. Nested guards join
/// the outer transaction.
class Transaction {
public:
    enum class Mode { Write, Read };
    explicit Transaction(Database &db, Mode mode = Mode::Write)
        : m_db(db) {
        m_db.begin(mode == Mode::Write);
    }
    ~Transaction() {
        if (!m_done)
            m_db.rollback();
    }
    void commit() {
        m_db.commit();
        m_done = true;
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    Database &m_db;
    bool m_done = false;
};

/// Binds an optional value as SQL NULL when empty.
template <class T> QVariant nullable(const std::optional<T> &value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace zelvora::server::db
