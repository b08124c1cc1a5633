/*
 * Copies a whole store into an empty one and proves the copy. storeTables lists the tables moved,
 * and storeLocation turns a command argument into a store location. moveStore refuses a source
 * with an unlisted table, holds a transaction on each side and copies every listed table row by
 * row in id order. It then compares per-table digests from digestStore and commits only when all
 * match. A digest is a SHA-256 over every value in id order.
 */
#include "core/storemove.h"

#include "db/database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace zelvora::server {

namespace {

void hashValue(QCryptographicHash &hash, const QVariant &value) {
    // Each value is tagged by kind, and text and bytes carry their length, so neighbouring values
    // cannot run together: NULL is "N;", 5 is "I5;", and text "ab" is "T2:ab;".
    if (value.isNull()) {
        hash.addData("N;");
        return;
    }
    QByteArray text;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
        text = "I" + QByteArray::number(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits reproduce a double exactly, so equal doubles give equal
        // text.
        text = "D" + QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        text = "B" + QByteArray::number(bytes.size()) + ":" + bytes;
        break;
    }
    // Every other type, text included, is hashed as its UTF-8 string with its byte length.
    default: {
        const QByteArray utf8 = value.toString().toUtf8();
        text = "T" + QByteArray::number(utf8.size()) + ":" + utf8;
        break;
    }
    }
    hash.addData(text);
    hash.addData(";");
}

// Ordering by id makes the digest and the copy independent of the order a backend returns rows in.
QString selectAll(const QString &table, const QStringList &columns) {
    // Table and column names are the store's own, never outside input.
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(columns.join(QStringLiteral(", ")), table);
}

} // namespace

const QStringList &storeTables() {
    // Tables are copied and digested in this order.
    static const QStringList tables = {QStringLiteral("users"),           QStringLiteral("auth_sessions"),
                                       QStringLiteral("friend_groups"),   QStringLiteral("group_users"),
                                       QStringLiteral("hop_sessions"),    QStringLiteral("attendances"),
                                       QStringLiteral("voice_intervals"), QStringLiteral("group_memories"),
                                       QStringLiteral("user_sounds"),     QStringLiteral("mutes"),
                                       QStringLiteral("voice_cue_queue"), QStringLiteral("scheduled_tasks"),
                                       QStringLiteral("group_reports"),   QStringLiteral("operator_actions"),
                                       QStringLiteral("calendar_feeds")};
    return tables;
}

QList<TableDigest> digestStore(const db::Database &db) {
    QList<TableDigest> digests;
    for (const QString &table : storeTables()) {
        const QStringList columns = db.columns(table);
        // A table without columns is absent, which ends the digest with an error.
        if (columns.isEmpty())
            throw db::DbError(("the store has no table " + table).toStdString());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        TableDigest digest{table, 0, {}};
        auto q = db.exec(selectAll(table, columns));
        while (q.next()) {
            for (int c = 0; c < columns.size(); ++c)
                hashValue(hash, q.value(c));
            // The line mark ends each row, so two rows cannot hash like one row with their values
            // joined.
            hash.addData("\n");
            ++digest.rows;
        }
        // The checksum is the 64-character hex form of the SHA-256.
        digest.checksum = hash.result().toHex();
        digests.append(digest);
    }
    return digests;
}

QString storeLocation(const QString &argument, QString *error) {
    if (db::isPostgresLocation(argument))
        return argument;
    if (argument.startsWith(QLatin1String("sqlite:"))) {
        // Seven characters is the length of "sqlite:"; "sqlite:/srv/zelvora" gives
        // /srv/zelvora/app.sqlite.
        const QString dir = argument.mid(7);
        if (dir.isEmpty()) {
            *error = QStringLiteral("sqlite: needs a data folder, as in sqlite:/srv/zelvora");
            return {};
        }
        return QDir(dir).filePath(QStringLiteral("app.sqlite"));
    }
    *error = QStringLiteral("a store is sqlite:DIR or postgresql://user@host:port/database");
    return {};
}

bool moveStore(const QString &from, const QString &to, QTextStream &out, QString *error) {
    // A SQLite source must already be a file before Database::open is called on it.
    if (!db::isPostgresLocation(from) && !QFileInfo(from).isFile()) {
        *error = QStringLiteral("no store at %1").arg(from);
        return false;
    }
    QString failure;
    std::unique_ptr<db::Database> source = db::Database::open(from, &failure);
    if (!source) {
        *error = QStringLiteral("cannot open the source: ") + failure;
        return false;
    }
    std::unique_ptr<db::Database> target = db::Database::open(to, &failure);
    if (!target) {
        *error = QStringLiteral("cannot open the target: ") + failure;
        return false;
    }
    try {
        // Every table is copied or knowingly left: a table added later must be added to the list.
        static const QStringList notCopied = {QStringLiteral("schema_migrations"), // laid out by the target
                                              QStringLiteral("rate_events"),       // throttles of the moment
                                              QStringLiteral("sqlite_sequence")};
        // An unknown table stops the move before any transaction begins or anything is written.
        for (const QString &table : source->tables()) {
            if (!storeTables().contains(table) && !notCopied.contains(table)) {
                *error = QStringLiteral("the source has a table this command does not copy: %1").arg(table);
                return false;
            }
        }
        // The source's writers wait until the copy is done: what is copied is one state of it.
        db::Transaction reading(*source);
        // The target's transaction holds every insert until the digests agree.
        db::Transaction writing(*target);
        for (const QString &table : storeTables()) {
            auto q = target->exec(QStringLiteral("SELECT COUNT(*) FROM ") + table);
            // A single row in any listed target table refuses the move.
            if (q.next() && q.value(0).toLongLong() > 0) {
                *error =
                    QStringLiteral("the target already holds data (table %1); it must be empty").arg(table);
                return false;
            }
        }
        for (const QString &table : storeTables()) {
            const QStringList columns = source->columns(table);
            // Columns must match in name and order, because the insert binds the source's values
            // by position.
            if (columns != target->columns(table)) {
                *error = QStringLiteral("table %1 has other columns in the target").arg(table);
                return false;
            }
            QStringList marks;
            for (qsizetype i = 0; i < columns.size(); ++i)
                marks.append(QStringLiteral("?"));
            const QString insert =
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
            qint64 copied = 0;
            auto rows = source->exec(selectAll(table, columns));
            while (rows.next()) {
                QVariantList values;
                values.reserve(columns.size());
                for (int c = 0; c < columns.size(); ++c)
                    values.append(rows.value(c));
                try {
                    target->exec(insert, values);
                } catch (const db::DbError &e) {
                    // The failing row is named by the value of its first column.
                    throw db::DbError(QStringLiteral("%1, row %2: %3")
                                          .arg(table, rows.value(0).toString(), QString::fromUtf8(e.what()))
                                          .toStdString());
                }
                // A progress line every 5000 rows, as "  users: 10000 rows…".
                if (++copied % 5000 == 0)
                    out << "  " << table << ": " << copied << " rows…" << Qt::endl;
            }
            // Rows were inserted with their own ids, and the target dialect's reset statement for
            // the table is run when it has one.
            if (const QString reset = target->sql().resetIdentity(table); !reset.isEmpty())
                target->exec(reset);
            out << "copied " << table << ": " << copied << " rows" << Qt::endl;
        }
        // Both digests are read inside the open transactions, so the target's uncommitted rows are
        // what gets checked.
        const QList<TableDigest> expected = digestStore(*source);
        const QList<TableDigest> actual = digestStore(*target);
        bool same = true;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // value(i) yields an empty TableDigest when the target lacks that entry, which then
            // counts as different.
            const bool match = expected[i] == actual.value(i);
            same = same && match;
            out << (match ? "match " : "DIFFERENT ") << expected[i].table << '\t' << expected[i].rows
                << " rows\t" << expected[i].checksum << '\t' << actual.value(i).rows << " rows\t"
                << actual.value(i).checksum << Qt::endl;
        }
        // Returning without commit keeps none of the inserted rows.
        if (!same) {
            *error = QStringLiteral("the copy differs from the source; nothing was kept");
            return false;
        }
        // The target commits before the source's transaction ends.
        writing.commit();
        reading.commit();
    } catch (const std::exception &e) {
        *error = QStringLiteral("the copy failed, nothing was kept: ") + QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

} // namespace zelvora::server
