#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace zelvora::platform {

// Registers the app as the handler of its URL scheme for the current user. Never fails to
// its caller: problems are logged and the app runs without (or with a partial) registration.
class UrlSchemeRegistration {
public:
    virtual ~UrlSchemeRegistration() = default;
    virtual QCoro::Task<> ensureRegistered() = 0;

    // The registration of this platform for the running executable: the Windows registry,
    // the XDG desktop entry on Linux, nothing elsewhere.
    static std::unique_ptr<UrlSchemeRegistration> createForThisPlatform(const QString &scheme,
                                                                        const QString &applicationName);
};

} // namespace zelvora::platform
