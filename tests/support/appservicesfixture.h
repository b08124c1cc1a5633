#pragma once
// Process-wide services for tests: in-memory key and preference stores, no identity client.

#include "core/appservices.h"
#include "preferencesstore.h"
#include "securekeystore.h"

namespace zelvora::test {

/// Services pointed at `serverUrl`; by default a closed loopback port, so every call fails as a
/// connection error.
inline AppServices memoryAppServices(const QString &serverUrl = QStringLiteral("http://127.0.0.1:1/")) {
    AppSettings settings;
    settings.serverUrl = serverUrl;
    return AppServices(settings, std::make_unique<platform::MemorySecureKeyStore>(),
                       std::make_unique<platform::MemoryPreferencesStore>(), nullptr);
}

} // namespace zelvora::test
