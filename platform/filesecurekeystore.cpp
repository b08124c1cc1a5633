/*
 * Keeps string secrets in one JSON file. The first read, write or remove calls load, which fills
 * an in-memory hash once per instance. Every change builds the next hash, writes it in full
 * through save, and only then replaces the in-memory copy. Reads are served from memory, so
 * changes another process makes to the file after the first load are not seen.
 */
#include "filesecurekeystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtGlobal>

namespace zelvora::platform {

namespace {

// Owner read and write (0600) for the file; owner read, write and enter (0700) for its folder.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

[[noreturn]] void fail(const QString &what) {
    throw SecureKeyStoreError(QStringLiteral("Secure key file %1").arg(what).toStdString());
}

} // namespace

FileSecureKeyStore::FileSecureKeyStore(QString filePath)
    : m_filePath(std::move(filePath)) {}

void FileSecureKeyStore::load() {
    if (m_loaded)
        return;
    // Set before any check, so an unreadable or corrupt file is reported once and never re-read.
    // The store then runs empty until a write replaces the file.
    m_loaded = true;
    QFile file(m_filePath);
    if (!file.exists())
        return;
    // A file that others may read is tightened before anything is taken from it.
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (file.permissions() & others)
        file.setPermissions(kPrivateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Secure key file %s is unreadable (%s); starting with no stored keys",
                 qPrintable(m_filePath), qPrintable(file.errorString()));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("Secure key file %s is corrupt (%s); starting with no stored keys", qPrintable(m_filePath),
                 error.error != QJsonParseError::NoError ? qPrintable(error.errorString()) : "not an object");
        return;
    }
    const QJsonObject object = document.object();
    // Entries whose value is not a string are dropped silently, and an empty object gives an empty
    // store.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            m_values.insert(it.key(), it.value().toString());
    }
}

void FileSecureKeyStore::save(const QHash<QString, QString> &values) {
    const QFileInfo info(m_filePath);
    QDir dir = info.absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath()))
        fail(QStringLiteral("folder %1 cannot be created").arg(dir.absolutePath()));
    // Applied on every save, so a folder that already existed with wider rights is narrowed too.
    QFile::setPermissions(dir.absolutePath(), kPrivateDir);

    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    // QSaveFile writes to a temporary file and renames it over the target on commit, so a failed
    // save leaves the previous file as it was.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("%1 cannot be written: %2").arg(m_filePath, file.errorString()));
    // Private before the first byte of a secret goes in; the rename keeps the mode.
    file.setPermissions(kPrivateFile);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit())
        fail(QStringLiteral("%1 cannot be written: %2").arg(m_filePath, file.errorString()));
}

QCoro::Task<std::optional<QString>> FileSecureKeyStore::read(QString key) {
    load();
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<> FileSecureKeyStore::write(QString key, QString value) {
    load();
    // A copy is changed and saved first. save throws on failure, so the in-memory values change
    // only once the file holds them.
    QHash<QString, QString> next = m_values;
    next.insert(key, value);
    save(next);
    m_values = std::move(next);
    co_return;
}

QCoro::Task<> FileSecureKeyStore::remove(QString key) {
    load();
    // Removing an absent key writes nothing.
    if (!m_values.contains(key))
        co_return;
    QHash<QString, QString> next = m_values;
    next.remove(key);
    save(next);
    m_values = std::move(next);
}

} // namespace zelvora::platform
