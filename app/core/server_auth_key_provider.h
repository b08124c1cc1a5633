#pragma once
// Keeps the server auth key in secure key storage and turns it into the authorization value
// of server calls. Never fails: storage errors are absorbed.

#include "authkeysource.h"

#include <optional>

namespace zelvora::platform {
class SecureKeyStore;
class PreferencesStore;
} // namespace zelvora::platform

namespace zelvora {

class ServerAuthKeyProvider : public AuthKeySource {
public:
    static constexpr auto kKeyName = "zelvora_server_auth_key";

    ServerAuthKeyProvider(platform::SecureKeyStore *secureStore, platform::PreferencesStore *preferences);

    /// "Bearer <key>", or nothing when there is no usable key.
    QCoro::Task<std::optional<QString>> authHeaderValue() override;
    /// Stores a new key (unwrapped from "Bearer …"/"Basic …" when it has that form).
    QCoro::Task<> saveAuthKey(QString key);
    /// Forgets the key everywhere.
    QCoro::Task<> clearAuthKey();

    /// The key inside a stored or received value; nothing when the value has a scheme word
    /// ("Basic"/"Bearer") but the wrong shape.
    static std::optional<QString> unwrapKey(const QString &value);

private:
    QCoro::Task<std::optional<QString>> readStoredKey();

    platform::SecureKeyStore *m_secureStore;
    platform::PreferencesStore *m_preferences;
    std::optional<QString> m_memoryKey;
};

} // namespace zelvora
