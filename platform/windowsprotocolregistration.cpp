/*
 * Registers the URL scheme for the current Windows user by writing three registry strings through
 * the injected RegistryWriter; a registry error is logged, never passed on.
 */
#include "windowsprotocolregistration.h"

#include <QDebug>

namespace zelvora::platform {

WindowsProtocolRegistration::WindowsProtocolRegistration(std::unique_ptr<RegistryWriter> writer,
                                                         QString executablePath)
    : m_writer(std::move(writer))
    , m_executablePath(std::move(executablePath)) {}

QString WindowsProtocolRegistration::escapeCommandArgument(const QString &argument) {
    QString escaped = argument;
    return escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
}

QString WindowsProtocolRegistration::command(const QString &executablePath) {
    // Example: C:\Apps\zelvora.exe gives "C:\Apps\zelvora.exe" "%1", where Windows puts the opened
    // link in place of %1.
    return QLatin1Char('"') + escapeCommandArgument(executablePath) + QStringLiteral("\" \"%1\"");
}

QCoro::Task<> WindowsProtocolRegistration::ensureRegistered() {
    const QString exe = m_executablePath.trimmed();
    // Without a path there is no command to register, so the call only logs and returns.
    if (exe.isEmpty()) {
        qWarning().noquote() << "Windows protocol registration skipped: executable path missing.";
        co_return;
    }
    const QString classKey = QStringLiteral("SOFTWARE\\Classes\\zelvora");
    try {
        m_writer->setCurrentUserString(classKey, QString(), QStringLiteral("URL:Zelvora"));
        // The empty "URL Protocol" value is what marks the class key as a URL scheme for Windows.
        m_writer->setCurrentUserString(classKey, QStringLiteral("URL Protocol"), QString());
        m_writer->setCurrentUserString(classKey + QStringLiteral("\\shell\\open\\command"), QString(),
                                       command(exe));
    } catch (const RegistryError &error) {
        qWarning().noquote() << "Windows protocol registration failed: " +
                                    QString::fromStdString(error.what());
    }
}

} // namespace zelvora::platform
