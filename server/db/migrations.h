#pragma once
// The numbered schema migrations of the app server's store.

#include "db/database.h"

#include <QStringList>

namespace zelvora::server::db {

struct Migration {
    int version;
    const char *description;
    /// Statements in portable SQL; "{ID}" stands for the auto-increment primary key column type.
    QStringList statements;
};

/// All migrations in ascending order.
const QList<Migration> &migrations();

/// The statement with the dialect's spelling of the placeholders above.
QString dialectSql(const QString &statement, Dialect dialect);

} // namespace zelvora::server::db
