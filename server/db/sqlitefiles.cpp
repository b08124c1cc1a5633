/*
 * Works on whole SQLite files through their own short-lived connections. copySqliteFile moves one
 * database into another with the online backup API, and sqliteIntegrity runs the integrity check
 * and joins its report lines.
 */
#include "db/sqlitefiles.h"

#include <sqlite3.h>

#include <QThread>

#include <memory>

namespace zelvora::server::db {

namespace {

struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

Handle openFile(const QString &path, int flags, QString *error) {
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    // Wrapped before rc is checked because SQLite can return a connection even when opening fails,
    // and that connection must still be closed; returning nullptr closes it.
    Handle db(raw);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(path, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : "out of memory"));
        return nullptr;
    }
    // Lock waits retry for up to 30 seconds before a call gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), 30000);
    return db;
}

} // namespace

bool copySqliteFile(const QString &source, const QString &target, QString *error) {
    const Handle from = openFile(source, SQLITE_OPEN_READWRITE, error);
    if (!from)
        return false;
    const Handle to = openFile(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!to)
        return false;
    // A failed init leaves its message on the destination connection, so the error is read from
    // `to`.
    sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup) {
        *error =
            QStringLiteral("cannot copy %1: %2").arg(source, QString::fromUtf8(sqlite3_errmsg(to.get())));
        return false;
    }
    // All pages in one step, so one read transaction sees them all; a writer in the middle of a
    // checkpoint may hold it off for a moment.
    int rc = SQLITE_OK;
    // A busy or locked step is retried up to 300 times, 100 ms apart, about 30 seconds in all; any
    // other result ends the loop.
    for (int attempt = 0; attempt < 300; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        QThread::msleep(100);
    }
    // Finished on every path; the reported code is the last step result, not finish's own.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = QStringLiteral("cannot copy %1: %2").arg(source, QString::fromUtf8(sqlite3_errstr(rc)));
        return false;
    }
    return true;
}

QString sqliteIntegrity(const QString &path) {
    QString error;
    // Read-write only so that a WAL file without its side files opens; nothing is written.
    const Handle db = openFile(path, SQLITE_OPEN_READWRITE, &error);
    if (!db)
        return error;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db.get()));
    QStringList lines;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        lines.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
    // A step that stops with an error adds the connection's message after any lines already read.
    if (rc != SQLITE_DONE)
        lines.append(QString::fromUtf8(sqlite3_errmsg(db.get())));
    sqlite3_finalize(statement);
    return lines.join(u'\n');
}

} // namespace zelvora::server::db
