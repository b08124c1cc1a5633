#include "core/reportlisting.h"

#include "db/database.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUuid>

namespace zelvora::server {

namespace {

// Keeps a stored text on its line: tabs, line breaks and other control characters become spaces.
QString oneLine(const QString &text) {
    QString line = text;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return line;
}

} // namespace

bool printGroupReports(const QString &location, QTextStream &out, QString *error) {
    const bool postgres = db::isPostgresLocation(location);
    if (!postgres && !QFileInfo(location).isFile()) {
        *error = QStringLiteral("no store at %1").arg(location);
        return false;
    }
    // Never the address itself in messages: it may carry a password.
    const QString shown = postgres ? QStringLiteral("the database") : location;
    const QString name =
        QStringLiteral("zelvora-reports-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        QSqlDatabase db = db::Database::connection(location, name);
        if (!postgres)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            *error = QStringLiteral("cannot open %1: %2").arg(shown, db.lastError().text());
        } else if (!db.tables().contains(QStringLiteral("group_reports"))) {
            ok = true; // a store that no server of this version has opened yet holds no reports
        } else {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            ok = q.exec(QStringLiteral(
                "SELECT r.date_updated, r.group_id, g.name, u.uid, r.reason FROM group_reports r"
                " JOIN friend_groups g ON g.id = r.group_id JOIN users u ON u.id = r.reporter_user_id"
                " ORDER BY r.date_updated DESC, r.id DESC"));
            if (!ok)
                *error = QStringLiteral("cannot read the reports: %1").arg(q.lastError().text());
            while (ok && q.next()) {
                const QDateTime at =
                    QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong() / 1000, QTimeZone::utc());
                const QString reason =
                    q.value(4).isNull() ? QStringLiteral("-") : oneLine(q.value(4).toString());
                out << at.toString(Qt::ISODate) << '\t' << q.value(1).toLongLong() << '\t'
                    << oneLine(q.value(2).toString()) << '\t' << oneLine(q.value(3).toString()) << '\t'
                    << reason << '\n';
            }
            out.flush();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace zelvora::server
