#pragma once
// The app server's relational store: one connection per thread that uses it (the event loop's and
// each call worker's), SQLite (WAL) by default or PostgreSQL, with numbered schema migrations
// applied at open. On SQLite, readers run in parallel and writers queue in the database itself
// (a write transaction takes the write lock at its start, waiting up to the busy timeout). Every statement binds
// its values to "?" placeholders; nothing is ever spliced into SQL text.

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

namespace zelvora::server::db {

enum class Dialect { Sqlite, Postgres };

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The rows of one statement run. Statements are prepared once and kept; a run holds its
/// statement until it goes out of scope, when the statement is reset for the next run.
class Query {
public:
    struct Slot {
        QSqlQuery statement;
        bool busy = false;
    };

    /// A run of the kept statement of `slot`, which it holds until it goes out of scope.
    explicit Query(Slot *slot)
        : m_slot(slot) {
        m_slot->busy = true;
    }
    /// A run of a statement of its own.
    explicit Query(std::unique_ptr<QSqlQuery> own)
        : m_own(std::move(own)) {}
    Query(Query &&other) noexcept
        : m_slot(std::exchange(other.m_slot, nullptr))
        , m_own(std::move(other.m_own)) {}
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    Query &operator=(Query &&) = delete;
    ~Query() {
        if (m_slot) {
            m_slot->statement.finish();
            m_slot->busy = false;
        }
    }

    QSqlQuery &query() { return m_slot ? m_slot->statement : *m_own; }
    const QSqlQuery &query() const { return m_slot ? m_slot->statement : *m_own; }
    bool next() { return query().next(); }
    QVariant value(int column) const { return query().value(column); }
    int numRowsAffected() const { return query().numRowsAffected(); }
    operator const QSqlQuery &() const { return query(); }

private:
    Slot *m_slot = nullptr;
    std::unique_ptr<QSqlQuery> m_own;
};

class Database {
public:
    /// `location` is a "postgresql://user:pass@host:port/db" address or a SQLite file path.
    /// Returns null with `error` set when the store can't be opened or migrated.
    static std::unique_ptr<Database> open(const QString &location, QString *error);
    /// How long a statement waits for another connection's write lock before it fails.
    static constexpr int kBusyTimeoutMs = 30000;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    Dialect dialect() const { return m_dialect; }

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
    void begin(bool write = true);
    void commit();
    void rollback();
    bool inTransaction() const { return m_depth > 0; }

private:
    Database(QString connectionName, Dialect dialect);
    void configure();
    void migrate();

    QString m_connectionName;
    Dialect m_dialect;
    QSqlDatabase m_db;
    mutable QHash<QString, std::shared_ptr<Query::Slot>> m_statements;
    int m_depth = 0;
};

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
