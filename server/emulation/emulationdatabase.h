#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>
#include <stdexcept>

namespace zelvora::server::emulation {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The emulated services' own SQLite file (WAL mode), separate from the app server's database.
// Its schema is a numbered list of migrations, applied at open. Every statement binds its values.
class EmulationDatabase {
public:
    static std::unique_ptr<EmulationDatabase> open(const QString &path, QString *error);
    ~EmulationDatabase();
    EmulationDatabase(const EmulationDatabase &) = delete;
    EmulationDatabase &operator=(const EmulationDatabase &) = delete;

    // Prepares `sql`, binds `values` in order to its "?" placeholders and runs it; throws
    // DatabaseError on failure.
    QSqlQuery exec(const QString &sql, const QVariantList &values = {}) const;

    // Runs `work` inside a transaction: committed when it returns, rolled back when it throws.
    template <typename F> decltype(auto) transaction(F &&work) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    int schemaVersion() const;
    QString journalMode() const;

private:
    explicit EmulationDatabase(QString connectionName);
    void migrate();
    void begin();
    void commit();
    void rollback();

    QString m_connectionName;
    QSqlDatabase m_db;
};

} // namespace zelvora::server::emulation
