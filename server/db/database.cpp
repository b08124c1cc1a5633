#include "db/database.h"

#include "db/migrations.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>

Q_LOGGING_CATEGORY(lcDb, "zelvora.db")

namespace zelvora::server::db {

namespace {

std::string describe(const QString &what, const QSqlError &error) {
    // Only the driver's text: bound values (which may be secrets) are never part of it.
    return (what + QStringLiteral(": ") + error.text()).toStdString();
}

} // namespace

Database::Database(QString connectionName, Dialect dialect)
    : m_connectionName(std::move(connectionName))
    , m_dialect(dialect) {}

Database::~Database() {
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Database> Database::open(const QString &location, QString *error) {
    const QString name = QStringLiteral("zelvora-app-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool postgres = location.startsWith(QLatin1String("postgresql://")) ||
                          location.startsWith(QLatin1String("postgres://"));
    std::unique_ptr<Database> db(new Database(name, postgres ? Dialect::Postgres : Dialect::Sqlite));
    if (postgres) {
        const QUrl url(location);
        db->m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db->m_db.setHostName(url.host());
        if (url.port() > 0)
            db->m_db.setPort(url.port());
        db->m_db.setUserName(url.userName());
        db->m_db.setPassword(url.password());
        db->m_db.setDatabaseName(url.path().mid(1));
    } else {
        db->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db->m_db.setDatabaseName(location);
        db->m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    }
    if (!db->m_db.open()) {
        *error = QStringLiteral("cannot open the database: ") + db->m_db.lastError().text();
        return nullptr;
    }
    try {
        db->configure();
        db->migrate();
    } catch (const DbError &e) {
        *error = QString::fromStdString(e.what());
        return nullptr;
    }
    return db;
}

void Database::configure() {
    if (m_dialect != Dialect::Sqlite)
        return;
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // FULL: a commit is on disk before the call answers, so no acknowledged write is lost.
    exec(QStringLiteral("PRAGMA synchronous=FULL"));
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
}

QString Database::journalMode() const {
    if (m_dialect != Dialect::Sqlite)
        return {};
    Query q = exec(QStringLiteral("PRAGMA journal_mode"));
    return q.next() ? q.value(0).toString().toLower() : QString();
}

Query Database::exec(const QString &sql, const QVariantList &values) const {
    const auto prepare = [&](QSqlQuery &query) {
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw DbError(describe(QStringLiteral("prepare failed"), query.lastError()));
    };
    std::shared_ptr<Query::Slot> slot = m_statements.value(sql);
    if (!slot) {
        slot = std::make_shared<Query::Slot>(Query::Slot{QSqlQuery(m_db), false});
        prepare(slot->statement);
        m_statements.insert(sql, slot);
    }
    // The kept statement, unless it is still being read further up the stack.
    Query run = slot->busy ? Query(std::make_unique<QSqlQuery>(m_db)) : Query(slot.get());
    QSqlQuery &query = run.query();
    if (&query != &slot->statement)
        prepare(query);
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        throw DbError(describe(QStringLiteral("statement failed"), query.lastError()));
    return run;
}

qint64 Database::insert(const QString &sql, const QVariantList &values) const {
    Query q = exec(sql + QStringLiteral(" RETURNING id"), values);
    if (!q.next())
        throw DbError("insert returned no id");
    return q.value(0).toLongLong();
}

int Database::update(const QString &sql, const QVariantList &values) const {
    return exec(sql, values).numRowsAffected();
}

void Database::begin(bool write) {
    if (m_depth++ > 0)
        return;
    if (write && m_dialect == Dialect::Sqlite) {
        try {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
        } catch (const DbError &) {
            m_depth = 0;
            throw;
        }
        return;
    }
    if (!m_db.transaction()) {
        m_depth = 0;
        throw DbError(describe(QStringLiteral("begin failed"), m_db.lastError()));
    }
}

void Database::commit() {
    if (m_depth <= 0)
        throw DbError("commit without a transaction");
    if (--m_depth > 0)
        return;
    if (!m_db.commit()) {
        const QSqlError err = m_db.lastError();
        m_db.rollback();
        throw DbError(describe(QStringLiteral("commit failed"), err));
    }
}

void Database::rollback() {
    if (m_depth <= 0)
        return;
    // An inner failure rolls back the whole outer transaction.
    m_depth = 0;
    m_db.rollback();
}

int Database::schemaVersion() const {
    Query q = exec(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return q.next() ? q.value(0).toInt() : 0;
}

void Database::migrate() {
    exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at BIGINT NOT NULL)"));
    const int current = schemaVersion();
    for (const Migration &migration : migrations()) {
        if (migration.version <= current)
            continue;
        Transaction tx(*this);
        for (const QString &statement : migration.statements)
            exec(dialectSql(statement, m_dialect));
        exec(QStringLiteral(
                 "INSERT INTO schema_migrations (version, description, applied_at) VALUES (?, ?, ?)"),
             {migration.version, QString::fromLatin1(migration.description),
              QDateTime::currentMSecsSinceEpoch() * 1000});
        tx.commit();
        qCInfo(lcDb) << "Applied schema migration" << migration.version;
    }
}

} // namespace zelvora::server::db
