/*
 * Picks the URL scheme registration for the build platform and points it at the running
 * executable; other platforms get an object whose ensureRegistered does nothing.
 */
#include "urlschemeregistration.h"

#include "windowsprotocolregistration.h"
#include "xdgurlschemeregistration.h"

#include <QCoreApplication>
#include <QDir>

namespace zelvora::platform {

namespace {

class NoUrlSchemeRegistration : public UrlSchemeRegistration {
public:
    QCoro::Task<> ensureRegistered() override { co_return; }
};

} // namespace

std::unique_ptr<UrlSchemeRegistration>
UrlSchemeRegistration::createForThisPlatform(const QString &scheme, const QString &applicationName) {
    const QString executable = QCoreApplication::applicationFilePath();
#if defined(Q_OS_WIN)
    Q_UNUSED(scheme);
    Q_UNUSED(applicationName);
    // The Windows registration writes a fixed scheme, so scheme and name are not passed; the path
    // is handed over with native separators.
    return std::make_unique<WindowsProtocolRegistration>(std::make_unique<WindowsRegistryWriter>(),
                                                         QDir::toNativeSeparators(executable));
#elif defined(Q_OS_LINUX)
    return std::make_unique<XdgUrlSchemeRegistration>(scheme, executable, applicationName);
#else
    Q_UNUSED(scheme);
    Q_UNUSED(applicationName);
    Q_UNUSED(executable);
    return std::make_unique<NoUrlSchemeRegistration>();
#endif
}

} // namespace zelvora::platform
