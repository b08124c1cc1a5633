#include "db/database.h"

#include "db/migrations.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>

Q_LOGGING_CATEGORY(lcDb, "zelvora.db")

namespace zelvora::server::db {

namespace {

std::string describe(const QString &what, const QSqlError &error) {
    // Only the driver's text: bound values (which may be secrets) are never part of it.
    return (what + QStringLiteral(": ") + error.text()).toStdString();
}

std::string describeNative(const char *what, sqlite3 *handle) {
    return std::string(what) + ": " + sqlite3_errmsg(handle);
}

void bindNative(sqlite3_stmt *statement, int index, const QVariant &value) {
    // A typed null (as the PostgreSQL driver reads an empty column) is NULL too.
    if (value.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        sqlite3_bind_null(statement, index);
        return;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: // what the PostgreSQL driver reads from a BIGINT column
    case QMetaType::Short:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(statement, index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                            SQLITE_TRANSIENT);
        return;
    }
    default: {
        if (value.typeId() == QMetaType::QString && value.toString().isNull()) {
            sqlite3_bind_null(statement, index);
            return;
        }
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        return;
    }
    }
}

} // namespace

Query::NativeSlot::~NativeSlot() {
    sqlite3_finalize(statement);
}

Query::Query(Slot *slot)
    : m_slot(slot) {
    m_slot->busy = true;
}

Query::Query(std::unique_ptr<QSqlQuery> own)
    : m_own(std::move(own)) {}

Query::Query(NativeSlot *slot, std::unique_ptr<NativeSlot> own, sqlite3 *handle)
    : m_native(own ? own.get() : slot)
    , m_ownNative(std::move(own))
    , m_handle(handle) {
    if (!m_ownNative)
        m_native->busy = true;
}

Query::Query(Query &&other) noexcept
    : m_slot(std::exchange(other.m_slot, nullptr))
    , m_own(std::move(other.m_own))
    , m_native(std::exchange(other.m_native, nullptr))
    , m_ownNative(std::move(other.m_ownNative))
    , m_handle(other.m_handle)
    , m_rowWaiting(other.m_rowWaiting)
    , m_done(other.m_done)
    , m_changes(other.m_changes) {}

Query::~Query() {
    if (m_slot) {
        m_slot->statement.finish();
        m_slot->busy = false;
    }
    if (m_native) {
        sqlite3_reset(m_native->statement);
        sqlite3_clear_bindings(m_native->statement);
        m_native->busy = false;
    }
}

void Query::start(const QVariantList &values) {
    sqlite3_stmt *statement = native();
    for (qsizetype i = 0; i < values.size(); ++i)
        bindNative(statement, int(i + 1), values[i]);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        m_rowWaiting = true;
    } else if (rc == SQLITE_DONE) {
        m_done = true;
        m_changes = sqlite3_changes(m_handle);
    } else {
        throw DbError(describeNative("statement failed", m_handle));
    }
}

bool Query::next() {
    sqlite3_stmt *statement = native();
    if (!statement)
        return query().next();
    if (m_rowWaiting) {
        m_rowWaiting = false;
        return true;
    }
    if (m_done)
        return false;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
        return true;
    m_done = true;
    if (rc != SQLITE_DONE)
        throw DbError(describeNative("reading rows failed", m_handle));
    return false;
}

QVariant Query::value(int column) const {
    sqlite3_stmt *statement = native();
    if (!statement)
        return query().value(column);
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    }
}

int Query::numRowsAffected() const {
    return native() ? m_changes : query().numRowsAffected();
}

Database::Database(QString connectionName, Dialect dialect)
    : m_connectionName(std::move(connectionName))
    , m_dialect(dialect) {}

Database::~Database() {
    m_nativeStatements.clear();
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase Database::connection(const QString &location, const QString &name) {
    if (isPostgresLocation(location)) {
        const QUrl url(location);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName(QUrl::FullyDecoded));
        db.setPassword(url.password(QUrl::FullyDecoded));
        db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
        QStringList options;
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            // Only plain option names and values; anything else could smuggle further options in.
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:-]*$"));
            if (plain.match(key).hasMatch() && plain.match(value).hasMatch() && !key.isEmpty())
                options.append(key + QLatin1Char('=') + value);
        }
        if (!options.isEmpty())
            db.setConnectOptions(options.join(QLatin1Char(';')));
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(location);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    return db;
}

std::unique_ptr<Database> Database::open(const QString &location, QString *error) {
    const QString name = QStringLiteral("zelvora-app-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool postgres = isPostgresLocation(location);
    std::unique_ptr<Database> db(new Database(name, postgres ? Dialect::Postgres : Dialect::Sqlite));
    db->m_db = connection(location, name);
    if (!db->m_db.open()) {
        *error = QStringLiteral("cannot open the database: ") + db->m_db.lastError().text();
        return nullptr;
    }
    const QVariant handle = db->m_db.driver()->handle();
    if (!postgres && handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        db->m_native = *static_cast<sqlite3 *const *>(handle.constData());
    try {
        db->configure();
        db->migrate();
    } catch (const DbError &e) {
        *error = QString::fromStdString(e.what());
        return nullptr;
    }
    return db;
}

QStringList Database::columns(const QString &table) const {
    const QSqlRecord record = m_db.record(table);
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names.append(record.fieldName(i));
    return names;
}

void Database::configure() {
    if (m_dialect != Dialect::Sqlite) {
        // Notices ("relation … already exists, skipping") are no news.
        exec(QStringLiteral("SET client_min_messages TO warning"));
        return;
    }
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

Query Database::execNative(const QString &sql, const QVariantList &values) const {
    const auto prepare = [&](Query::NativeSlot &slot) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_native, text.constData(), int(text.size()), &slot.statement, nullptr) !=
            SQLITE_OK)
            throw DbError(describeNative("prepare failed", m_native));
    };
    std::shared_ptr<Query::NativeSlot> slot = m_nativeStatements.value(sql);
    if (!slot) {
        slot = std::make_shared<Query::NativeSlot>();
        prepare(*slot);
        m_nativeStatements.insert(sql, slot);
    }
    // The kept statement, unless it is still being read further up the stack.
    std::unique_ptr<Query::NativeSlot> own;
    if (slot->busy) {
        own = std::make_unique<Query::NativeSlot>();
        prepare(*own);
    }
    Query run(slot.get(), std::move(own), m_native);
    run.start(values);
    return run;
}

Query Database::execDirect(const QString &sql) const {
    auto query = std::make_unique<QSqlQuery>(m_db);
    query->setForwardOnly(true);
    if (!query->exec(sql))
        throw DbError(describe(QStringLiteral("statement failed"), query->lastError()));
    return Query(std::move(query));
}

namespace {

std::atomic<qint64> g_statements{0};
std::atomic<qint64> g_statementNanoseconds{0};

// Adds the time from its construction to its end to the process's statement totals.
class StatementTimer {
public:
    StatementTimer() { m_timer.start(); }
    ~StatementTimer() {
        g_statements.fetch_add(1, std::memory_order_relaxed);
        g_statementNanoseconds.fetch_add(m_timer.nsecsElapsed(), std::memory_order_relaxed);
    }

private:
    QElapsedTimer m_timer;
};

} // namespace

StatementTotals statementTotals() {
    return {g_statements.load(std::memory_order_relaxed),
            g_statementNanoseconds.load(std::memory_order_relaxed)};
}

Query Database::exec(const QString &sql, const QVariantList &values) const {
    const StatementTimer timer;
    if (m_native)
        return execNative(sql, values);
    try {
        return execOnce(sql, values);
    } catch (const DbError &) {
        // Outside a transaction a statement may simply run again on a new connection; inside one,
        // the transaction's work is gone with the connection and the caller's rollback tells.
        if (m_depth > 0 || !const_cast<Database *>(this)->recover())
            throw;
        qCWarning(lcDb) << "The database connection broke; connected again";
        return execOnce(sql, values);
    }
}

bool Database::connectionBroken() const {
    if (m_dialect != Dialect::Postgres)
        return false;
    // The driver closes the connection itself on some failures.
    if (!m_db.isOpen())
        return true;
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return false;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    return !connection || PQstatus(connection) == CONNECTION_BAD;
}

bool Database::recover() {
    if (m_dialect != Dialect::Postgres)
        return false;
    if (!connectionBroken()) {
        // A connection the server ended answers with that error first and only looks broken to the
        // client at its next read: one trivial statement tells.
        try {
            execOnce(QStringLiteral("SELECT 1"), {});
            return false;
        } catch (const DbError &) {
        }
        if (!connectionBroken())
            return false;
    }
    // Kept statements belong to the old connection; one still being read can't be dropped.
    for (const auto &slot : std::as_const(m_statements)) {
        if (slot->busy)
            return false;
    }
    m_statements.clear();
    m_db.close();
    if (!m_db.open())
        return false;
    try {
        configure();
    } catch (const DbError &) {
        return false;
    }
    return true;
}

Query Database::execOnce(const QString &sql, const QVariantList &values) const {
    if (!this->sql().preparable(sql)) {
        if (!values.isEmpty())
            throw DbError("a statement that takes values must be preparable");
        return execDirect(sql);
    }
    const auto prepare = [&](QSqlQuery &query) {
        query.setForwardOnly(true);
        query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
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
    if (m_depth > 0) {
        ++m_depth;
        return;
    }
    // A transaction that can't begin because the connection broke begins on a new one.
    for (int attempt = 0;; ++attempt) {
        m_depth = 1;
        try {
            for (const QString &statement : write ? sql().beginWrite : sql().beginRead)
                exec(statement);
            return;
        } catch (const DbError &) {
            m_depth = 0;
            rollbackNow();
            if (attempt > 0 || !recover())
                throw;
            qCWarning(lcDb) << "The database connection broke; connected again";
        }
    }
}

void Database::commit() {
    if (m_depth <= 0)
        throw DbError("commit without a transaction");
    if (--m_depth > 0)
        return;
    try {
        exec(QStringLiteral("COMMIT"));
    } catch (const DbError &) {
        rollbackNow();
        throw;
    }
}

void Database::rollback() {
    if (m_depth <= 0)
        return;
    // An inner failure rolls back the whole outer transaction.
    m_depth = 0;
    rollbackNow();
}

void Database::rollbackNow() const {
    if (m_native) {
        sqlite3_exec(m_native, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("ROLLBACK")); // nothing to undo is no failure worth reporting
}

int Database::schemaVersion() const {
    Query q = exec(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return q.next() ? q.value(0).toInt() : 0;
}

void Database::migrate() {
    // One write transaction: instances that start together on one store migrate it once.
    Transaction tx(*this);
    exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at BIGINT NOT NULL)"));
    const int current = schemaVersion();
    for (const Migration &migration : migrations()) {
        if (migration.version <= current)
            continue;
        for (const QString &statement : migration.statements)
            exec(dialectSql(statement, m_dialect));
        exec(QStringLiteral(
                 "INSERT INTO schema_migrations (version, description, applied_at) VALUES (?, ?, ?)"),
             {migration.version, QString::fromLatin1(migration.description),
              QDateTime::currentMSecsSinceEpoch() * 1000});
        qCInfo(lcDb) << "Applied schema migration" << migration.version;
    }
    tx.commit();
}

} // namespace zelvora::server::db
