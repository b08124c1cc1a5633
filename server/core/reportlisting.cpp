/*
 * Prints group reports and the audit log as tab-separated lines from a store opened read-only.
 * readStore makes a private, uniquely named connection, succeeds with nothing printed when the
 * table is absent, and removes the connection afterwards. printRows runs one query and turns each
 * row into fields through a callback. oneLine and timeText keep every field on one line, so the
 * tab-and-line layout holds whatever the stored text contains.
 */
#include "core/reportlisting.h"

#include "db/database.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QUuid>

#include <functional>

namespace zelvora::server {

namespace {

// Keeps a stored text on its line: tabs, line breaks and other control characters become spaces.
QString oneLine(const QString &text) {
    QString line = text;
    // Tabs, line feeds and carriage returns are control characters, so stored text holding them
    // cannot break a line or shift a column.
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return line;
}

QString timeText(const QVariant &microseconds) {
    if (microseconds.isNull())
        return QStringLiteral("-");
    // NULL shows as "-"; stored times are microseconds, and dividing by 1000 truncates them to the
    // milliseconds QDateTime takes.
    return QDateTime::fromMSecsSinceEpoch(microseconds.toLongLong() / 1000, QTimeZone::utc())
        .toString(Qt::ISODate);
}

// Opens the store read-only and hands it to `read`, unless it lacks `table` (a store that no server
// of this version has opened yet: nothing to list).
bool readStore(const QString &location, const QString &table, QString *error,
               const std::function<bool(QSqlDatabase &)> &read) {
    const bool postgres = db::isPostgresLocation(location);
    // A SQLite path must already be a file; a PostgreSQL location is only checked by connecting.
    if (!postgres && !QFileInfo(location).isFile()) {
        *error = QStringLiteral("no store at %1").arg(location);
        return false;
    }
    // Never the address itself in messages: it may carry a password.
    const QString shown = postgres ? QStringLiteral("the database") : location;
    // The UUID makes the connection name unique, so this listing never takes over another
    // connection of the process.
    const QString name =
        QStringLiteral("zelvora-listing-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        QSqlDatabase db = db::Database::connection(location, name);
        // SQLite opens read-only, and the busy timeout lets the read wait up to 5000 ms on a
        // writer's lock instead of failing at once.
        if (!postgres)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        // A store without the table lists nothing and still returns true.
        if (!db.open())
            *error = QStringLiteral("cannot open %1: %2").arg(shown, db.lastError().text());
        else
            ok = !db.tables().contains(table) || read(db);
        // The connection is closed and its QSqlDatabase leaves scope before removeDatabase, as Qt
        // requires for a connection to be removed cleanly.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Runs `sql` and prints each row through `line`.
bool printRows(QSqlDatabase &db, const QString &sql, const char *what, QTextStream &out, QString *error,
               const std::function<QStringList(const QSqlQuery &)> &line) {
    QSqlQuery q(db);
    // Forward-only lets the query hand rows over one by one instead of keeping them for scrolling
    // back.
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        *error = QStringLiteral("cannot read the %1: %2").arg(QLatin1String(what), q.lastError().text());
        return false;
    }
    while (q.next())
        out << line(q).join(u'\t') << '\n';
    out.flush();
    return true;
}

} // namespace

bool printGroupReports(const QString &location, bool includeResolved, QTextStream &out, QString *error) {
    return readStore(location, QStringLiteral("group_reports"), error, [&](QSqlDatabase &db) {
        // A store not yet migrated to resolutions has only open reports.
        const bool resolutions =
            db.record(QStringLiteral("group_reports")).contains(QStringLiteral("resolved_at"));
        // Selecting NULL in place of resolved_at keeps a sixth column in both layouts; the
        // open-only filter is added only where the column exists.
        const QString resolved = resolutions ? QStringLiteral("r.resolved_at") : QStringLiteral("NULL");
        const QString filter =
            includeResolved || !resolutions ? QString() : QStringLiteral(" WHERE r.resolved_at IS NULL");
        return printRows(db,
                         QStringLiteral("SELECT r.date_updated, r.group_id, g.name, u.uid, r.reason, ") +
                             resolved +
                             QStringLiteral(" FROM group_reports r JOIN friend_groups g ON g.id = r.group_id"
                                            " JOIN users u ON u.id = r.reporter_user_id") +
                             filter + QStringLiteral(" ORDER BY r.date_updated DESC, r.id DESC"),
                         "reports", out, error, [&](const QSqlQuery &q) {
                             QStringList fields{
                                 timeText(q.value(0)), QString::number(q.value(1).toLongLong()),
                                 oneLine(q.value(2).toString()), oneLine(q.value(3).toString()),
                                 q.value(4).isNull() ? QStringLiteral("-") : oneLine(q.value(4).toString())};
                             // The sixth field is added only with includeResolved, so the default
                             // listing has five columns.
                             if (includeResolved)
                                 fields.append(timeText(q.value(5)));
                             return fields;
                         });
    });
}

bool printAuditLog(const QString &location, QTextStream &out, QString *error) {
    return readStore(location, QStringLiteral("operator_actions"), error, [&](QSqlDatabase &db) {
        return printRows(db,
                         QStringLiteral("SELECT at, operator, action, target, detail FROM operator_actions"
                                        " ORDER BY id"),
                         "audit log", out, error, [](const QSqlQuery &q) {
                             // The action is printed as stored, the other text fields pass through
                             // oneLine, and a NULL detail shows as "-"; ordered by id, rows come
                             // out in the order they were written.
                             return QStringList{timeText(q.value(0)), oneLine(q.value(1).toString()),
                                                q.value(2).toString(), oneLine(q.value(3).toString()),
                                                q.value(4).isNull() ? QStringLiteral("-")
                                                                    : oneLine(q.value(4).toString())};
                         });
    });
}

} // namespace zelvora::server
