/*
 * Keeps secrets in the system keyring through qtkeychain jobs, or in a hash for tests. Each
 * keychain call builds one job, sets it up through prepare, waits for it with runJob, and turns
 * any error other than a missing entry into a SecureKeyStoreError. That error carries the
 * operation name, the job's error code and its message. The memory store keeps its values in
 * m_values and fails every call with the same exception type while m_failing is set, so callers
 * can exercise both paths.
 */
#include "securekeystore.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace zelvora::platform {

namespace {

// Starts a job and waits for its end. The job is owned here and never deletes itself,
// so it stays valid until the caller has read its result.
QCoro::Task<> runJob(QKeychain::Job *job) {
    // A backend may finish inside start(); the flag catches that case.
    bool finished = false;
    // Connected before start(), so a finish signalled during start() is still recorded; the loop
    // below awaits the signal only while the flag is unset.
    const auto connection =
        QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    while (!finished) {
        co_await qCoro(job, &QKeychain::Job::finished);
    }
    QObject::disconnect(connection);
}

// Auto-delete is off so the unique_ptr stays the job's only owner, and the job outlives its
// finished signal until its error and data have been read.
std::unique_ptr<QKeychain::Job> prepare(std::unique_ptr<QKeychain::Job> job, const QString &key) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // a secret is never written to a plain file
    job->setKey(key);
    return job;
}

[[noreturn]] void throwJobError(const char *operation, const QKeychain::Job &job) {
    throw SecureKeyStoreError(QStringLiteral("Secure key store %1 failed (%2): %3")
                                  .arg(QLatin1String(operation))
                                  .arg(int(job.error()))
                                  .arg(job.errorString())
                                  .toStdString());
}

} // namespace

KeychainSecureKeyStore::KeychainSecureKeyStore(QString serviceName)
    : m_serviceName(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> KeychainSecureKeyStore::read(QString key) {
    auto job = prepare(std::make_unique<QKeychain::ReadPasswordJob>(m_serviceName), key);
    co_await runJob(job.get());
    // A missing entry is not an error: read reports it as no value.
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throwJobError("read", *job);
    }
    // The cast holds because this job was created as a ReadPasswordJob.
    co_return static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
}

QCoro::Task<> KeychainSecureKeyStore::write(QString key, QString value) {
    auto writeJob = std::make_unique<QKeychain::WritePasswordJob>(m_serviceName);
    writeJob->setTextData(value);
    auto job = prepare(std::move(writeJob), key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) {
        throwJobError("write", *job);
    }
}

QCoro::Task<> KeychainSecureKeyStore::remove(QString key) {
    auto job = prepare(std::make_unique<QKeychain::DeletePasswordJob>(m_serviceName), key);
    co_await runJob(job.get());
    // Removing an absent key counts as success, as the interface promises.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throwJobError("remove", *job);
    }
}

void MemorySecureKeyStore::throwIfFailing(const char *operation) const {
    if (m_failing) {
        throw SecureKeyStoreError(std::string("Secure key store ") + operation +
                                  " failed: store unavailable");
    }
}

QCoro::Task<std::optional<QString>> MemorySecureKeyStore::read(QString key) {
    // Checked before m_values is touched, so a failing store neither reads nor changes anything.
    throwIfFailing("read");
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        co_return std::nullopt;
    }
    co_return QString(*it);
}

QCoro::Task<> MemorySecureKeyStore::write(QString key, QString value) {
    throwIfFailing("write");
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureKeyStore::remove(QString key) {
    throwIfFailing("remove");
    m_values.remove(key);
    co_return;
}

} // namespace zelvora::platform
