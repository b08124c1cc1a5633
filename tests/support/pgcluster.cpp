/*
 * Finds the PostgreSQL programs, creates a cluster with initdb in a temporary folder, starts
 * postgres on a loopback port picked by binding a throwaway listener, and waits until an admin
 * connection opens. shared() builds the cluster once per process and remembers a failure, so later
 * callers get the same error without a retry. A post routine deletes the cluster, which closes the
 * admin connection and stops the server. Every child goes through prepareChild, which switches to
 * the postgres user when running as root and asks the kernel to signal the child when the test
 * process dies.
 */
#include "pgcluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <QVersionNumber>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zelvora::test {

namespace {

const char *const kUser = "zelvora";

QString programDir() {
    const QString fromEnv = qEnvironmentVariable("ZELVORA_PG_BIN");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // An empty QVersionNumber compares below any parsed one, so the highest numbered directory
    // with an executable initdb wins: 14 and 16 give 16's bin, and a non-numeric name is never
    // picked.
    QVersionNumber best;
    QString found;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString &version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        const QVersionNumber number = QVersionNumber::fromString(version);
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() && number > best) {
            best = number;
            found = bin;
        }
    }
    if (!found.isEmpty())
        return found;
    // Last resort is the folder holding initdb on PATH; empty when there is none, which start()
    // reports.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

// Root can't run PostgreSQL: the programs run as the system's postgres user instead.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    bool active = false;
};

RunAs runAs() {
    RunAs who;
    // Not root, or root without a postgres account: who.active stays false and children run as the
    // test's own user.
    if (::geteuid() != 0)
        return who;
    if (const passwd *pw = ::getpwnam("postgres")) {
        who.uid = pw->pw_uid;
        who.gid = pw->pw_gid;
        who.active = true;
    }
    return who;
}

void prepareChild(QProcess &process, const RunAs &who) {
    // Runs in the child between fork and exec, so a failed user change ends the child with status
    // 127 before any PostgreSQL program runs.
    process.setChildProcessModifier([who] {
        if (who.active) {
            ::setgroups(0, nullptr);
            // Supplementary groups are dropped and the group set before the user, since after the
            // user changes the process can no longer change either.
            if (::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)
                ::_exit(127);
        }
        // Set after the change of user, which clears it: the server goes when the test goes.
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
    });
}

// Output is merged into one channel so the error text carries everything the program printed; a
// two-minute timeout, a crash or a non-zero exit all count as failure.
bool run(const QString &program, const QStringList &arguments, const RunAs &who, QString *error) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QDir::tempPath());
    prepareChild(process, who);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

QString adminConnection() {
    return QStringLiteral("zelvora-pg-admin");
}

} // namespace

bool testsUsePostgres() {
    return qEnvironmentVariable("ZELVORA_TEST_DATABASE") == QLatin1String("postgresql");
}

PgCluster *PgCluster::shared(QString *error) {
    static PgCluster *cluster = nullptr;
    static QString failure;
    // A failure is kept, so a cluster that did not start is tried only once per process.
    if (!cluster && failure.isEmpty()) {
        auto *fresh = new PgCluster;
        if (fresh->start(&failure)) {
            cluster = fresh;
            // Stopped while the application object still exists.
            qAddPostRoutine([] {
                delete cluster;
                cluster = nullptr;
            });
        } else {
            delete fresh;
            // start() may fail without setting a text; the fallback keeps failure non-empty so no
            // later call tries again.
            if (failure.isEmpty())
                failure = QStringLiteral("PostgreSQL did not start");
        }
    }
    if (!cluster)
        *error = failure;
    return cluster;
}

bool PgCluster::start(QString *error) {
    const QString bin = programDir();
    if (bin.isEmpty()) {
        *error = QStringLiteral("initdb/postgres not found (install the postgresql package, or set "
                                "ZELVORA_PG_BIN)");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the cluster");
        return false;
    }
    const RunAs who = runAs();
    const QString data = m_dir.filePath(QStringLiteral("cluster"));
    QDir().mkpath(data);
    // Both folders go to the postgres user because initdb writes the cluster there and the server
    // puts its socket in the parent folder.
    if (who.active) {
        for (const QString &path : {m_dir.path(), data}) {
            if (::chown(QFile::encodeName(path).constData(), who.uid, who.gid) != 0) {
                *error = QStringLiteral("cannot hand %1 to the postgres user").arg(path);
                return false;
            }
        }
    }
    // Trust authentication for the zelvora user lets the admin connection and every created
    // database address work without a password.
    if (!run(bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kUser),
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             who, error))
        return false;
    {
        // Binding port 0 makes the system choose a free port; the listener closes at the end of
        // the block so postgres can take the port.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        m_port = probe.serverPort();
    }
    // Durability settings off: the tests kill app servers, never this one.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setWorkingDirectory(m_dir.path());
    prepareChild(m_server, who);
    // -k puts the Unix socket in the temporary folder, TCP is limited to loopback, connections are
    // raised to 300 and logging is reduced to panics.
    m_server.start(
        bin + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-k"),
         m_dir.path(), QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
         QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
         QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"),
         QStringLiteral("full_page_writes=off"), QStringLiteral("-c"), QStringLiteral("max_connections=300"),
         QStringLiteral("-c"), QStringLiteral("log_min_messages=panic")});
    // Started only means the process launched, not that it accepts logins, hence the polling loop
    // below.
    if (!m_server.waitForStarted(10000)) {
        *error = QStringLiteral("postgres did not start: ") + m_server.errorString();
        return false;
    }
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), adminConnection());
    admin.setHostName(QStringLiteral("127.0.0.1"));
    admin.setPort(m_port);
    admin.setUserName(QString::fromLatin1(kUser));
    admin.setDatabaseName(QStringLiteral("postgres"));
    QElapsedTimer timer;
    timer.start();
    // Polls every 50 ms until a login succeeds, giving up after 30 s or as soon as the server
    // process is no longer running.
    while (!admin.open()) {
        if (m_server.state() != QProcess::Running || timer.elapsed() > 30000) {
            *error = QStringLiteral("postgres is not answering: ") + admin.lastError().text();
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

PgCluster::~PgCluster() {
    {
        // The handle is scoped so it is gone before removeDatabase, which otherwise warns that the
        // connection is still in use.
        QSqlDatabase admin = QSqlDatabase::database(adminConnection(), false);
        admin.close();
    }
    QSqlDatabase::removeDatabase(adminConnection());
    // SIGINT asks PostgreSQL to stop; after 10 s without exiting, the process is killed outright.
    if (m_server.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_server.processId()), SIGINT); // fast shutdown
        if (!m_server.waitForFinished(10000))
            m_server.kill();
    }
}

QString PgCluster::createDatabase(QString *error) {
    const QString name =
        QStringLiteral("test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_created);
    QSqlQuery query(QSqlDatabase::database(adminConnection()));
    // `name` is made of digits and letters here, never outside input.
    if (!query.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) {
        *error = QStringLiteral("cannot create a database: ") + query.lastError().text();
        return {};
    }
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(QString::fromLatin1(kUser))
        .arg(m_port)
        .arg(name);
}

} // namespace zelvora::test
