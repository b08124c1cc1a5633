/*
 * Sends each secret operation to the system keyring and moves to a file store when no keyring is
 * found or a keyring call fails. useFile makes the choice on its first call with the injected
 * availability check and keeps it in m_useFile; switchToFile sets that to true and logs why. After
 * the switch every call in the process goes to the file, and the keyring is not asked again.
 */
#include "systemsecurekeystore.h"

#include <QFileInfo>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

namespace zelvora::platform {

SystemSecureKeyStore::SystemSecureKeyStore(QString serviceName, QString fallbackFilePath,
                                           std::function<bool()> keyringAvailable)
    : m_keyring(std::make_unique<KeychainSecureKeyStore>(std::move(serviceName)))
    , m_file(std::make_unique<FileSecureKeyStore>(std::move(fallbackFilePath)))
    , m_keyringAvailable(keyringAvailable ? std::move(keyringAvailable)
                                          : &SystemSecureKeyStore::systemKeyringAvailable) {}

SystemSecureKeyStore::~SystemSecureKeyStore() = default;

bool SystemSecureKeyStore::systemKeyringAvailable() {
#ifdef Q_OS_LINUX
    // No address and no standard per-user socket: there is no session bus to ask, and asking
    // would only start a slow autolaunch attempt.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // Without a bus address, the per-user socket "$XDG_RUNTIME_DIR/bus" is the only session
        // bus left to find.
        const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty() || !QFileInfo::exists(runtimeDir + QStringLiteral("/bus")))
            return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                               QStringLiteral("org.kde.kwalletd5")};
    QDBusConnectionInterface *names = bus.interface();
    for (const QString &service : services) {
        // A running Secret Service or KDE wallet counts first; failing that, one the bus could
        // start on demand also counts.
        if (names->isServiceRegistered(service).value())
            return true;
    }
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    if (activatable.isValid()) {
        for (const QString &service : services) {
            if (activatable.value().contains(service))
                return true;
        }
    }
    return false;
#else
    // Elsewhere the platform keyring is assumed, and its failures surface through the catch blocks
    // below.
    return true;
#endif
}

bool SystemSecureKeyStore::useFile() {
    // m_useFile is unset only before the first call; false is stored first so switchToFile can
    // then overwrite it with true.
    if (!m_useFile) {
        m_useFile = false;
        if (!m_keyringAvailable())
            switchToFile(QStringLiteral("no keyring service answers"));
    }
    return *m_useFile;
}

void SystemSecureKeyStore::switchToFile(const QString &reason) {
    m_useFile = true;
    qWarning("Secure key store: %s; keeping secrets in the private file %s instead", qPrintable(reason),
             qPrintable(m_file->filePath()));
}

QCoro::Task<std::optional<QString>> SystemSecureKeyStore::read(QString key) {
    if (!useFile()) {
        try {
            // key is passed as a copy so it is still intact for the file fallback below; a keyring
            // error sends this call and all later ones to the file.
            co_return co_await m_keyring->read(key);
        } catch (const SecureKeyStoreError &e) {
            switchToFile(QString::fromStdString(e.what()));
        }
    }
    co_return co_await m_file->read(std::move(key));
}

QCoro::Task<> SystemSecureKeyStore::write(QString key, QString value) {
    if (!useFile()) {
        try {
            co_await m_keyring->write(key, value);
            co_return;
        } catch (const SecureKeyStoreError &e) {
            switchToFile(QString::fromStdString(e.what()));
        }
    }
    co_await m_file->write(std::move(key), std::move(value));
}

QCoro::Task<> SystemSecureKeyStore::remove(QString key) {
    if (!useFile()) {
        try {
            co_await m_keyring->remove(key);
            co_return;
        } catch (const SecureKeyStoreError &e) {
            switchToFile(QString::fromStdString(e.what()));
        }
    }
    co_await m_file->remove(std::move(key));
}

} // namespace zelvora::platform
