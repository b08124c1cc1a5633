#pragma once
// The SQL that differs between the two stores, in one place: column types of the generated ids,
// how transactions begin, row-claiming clauses, identity resets after a bulk copy and the
// cross-instance notifications. Everything else the server runs is the same text on both.

#include <QString>
#include <QStringList>

namespace zelvora::server::db {

enum class Dialect { Sqlite, Postgres };

struct SqlDialect {
    Dialect kind;
    /// The column type of an auto-generated 64-bit primary key.
    QString idColumn;
    /// Statements that open a transaction that writes. Writers run one at a time on both stores:
    /// SQLite takes its write lock, PostgreSQL a transaction-scoped advisory lock, so the rules'
    /// "check, then write" steps see every write committed before them.
    QStringList beginWrite;
    /// Statements that open a read-only transaction over one consistent snapshot.
    QStringList beginRead;
    /// Appended to a SELECT that claims pending rows for this connection only.
    QString claimRows;
    /// Whether the store sends notifications to other connections (LISTEN/NOTIFY).
    bool notifies = false;

    /// Whether `sql` can be a prepared statement with bound values (PostgreSQL prepares only
    /// SELECT, INSERT, UPDATE, DELETE and VALUES).
    bool preparable(const QString &sql) const;
    /// After rows were copied in with their ids: makes the table's next generated id follow them.
    /// Empty when the store needs nothing.
    QString resetIdentity(const QString &table) const;

    static const SqlDialect &of(Dialect dialect);
};

/// Whether `location` names a PostgreSQL database ("postgresql://…" or "postgres://…").
bool isPostgresLocation(const QString &location);

} // namespace zelvora::server::db
