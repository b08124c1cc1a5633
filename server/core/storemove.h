#pragma once
// `zelvora-server migrate`: copies every row of one store into another, empty one (SQLite to
// PostgreSQL or back), ids included, and proves the copy by each table's row count and checksum.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTextStream>

namespace zelvora::server {

namespace db {
class Database;
}

/// The store's tables, parents before the tables that refer to them.
const QStringList &storeTables();

struct TableDigest {
    QString table;
    qint64 rows = 0;
    /// SHA-256 over every row in id order, each value in a form that does not depend on the store.
    QByteArray checksum;
    bool operator==(const TableDigest &) const = default;
};

/// Counts and checksums of every table of `db`.
QList<TableDigest> digestStore(const db::Database &db);

/// "sqlite:DIR" (the data folder's store) or a "postgresql://…" address → a location for
/// db::Database::open; empty with `error` set when it is neither.
QString storeLocation(const QString &argument, QString *error);

/// Copies `from` into `to` (which must hold no rows), writing progress and the per-table result to
/// `out`. The source's writers wait while it is read, so the copy is one consistent state. Returns
/// false with `error` set when anything fails or does not match; the target then keeps nothing.
bool moveStore(const QString &from, const QString &to, QTextStream &out, QString *error);

} // namespace zelvora::server
