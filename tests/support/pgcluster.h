#pragma once
// One PostgreSQL server per test process, on a free loopback port with its cluster in a temporary
// folder (initdb, then postgres), and a fresh database for every store a test asks for. The
// programs come from ZELVORA_PG_BIN, else the newest /usr/lib/postgresql/*/bin, else PATH; when
// they are missing the tests that need them fail. Run as root, the server runs as the "postgres"
// system user (PostgreSQL refuses root). It ends with the test process, even a killed one.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zelvora::test {

class PgCluster {
public:
    /// The process's cluster, started on first use; null with `error` set when it can't start.
    static PgCluster *shared(QString *error);
    ~PgCluster();

    /// A new empty database; its "postgresql://…" address, or empty with `error` set.
    QString createDatabase(QString *error);
    quint16 port() const { return m_port; }

private:
    PgCluster() = default;
    bool start(QString *error);

    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
    int m_created = 0;
};

/// Whether the suite runs its servers on PostgreSQL (ZELVORA_TEST_DATABASE=postgresql).
bool testsUsePostgres();

} // namespace zelvora::test
