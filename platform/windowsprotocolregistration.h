#pragma once

#include "registrywriter.h"
#include "urlschemeregistration.h"

#include <memory>

namespace zelvora::platform {

// Registers the "zelvora" URL scheme for the current Windows user: three string values
// under HKEY_CURRENT_USER\SOFTWARE\Classes, the last one the command that opens a link.
class WindowsProtocolRegistration : public UrlSchemeRegistration {
public:
    WindowsProtocolRegistration(std::unique_ptr<RegistryWriter> writer, QString executablePath);

    QCoro::Task<> ensureRegistered() override;

    // "\"<exe>\" \"%1\"", each double quote in the path written as \".
    static QString command(const QString &executablePath);
    static QString escapeCommandArgument(const QString &argument);

private:
    std::unique_ptr<RegistryWriter> m_writer;
    QString m_executablePath;
};

} // namespace zelvora::platform
