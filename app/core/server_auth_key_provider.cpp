/*
 * Finds the server auth key in three places in turn: secure storage, then an in-memory copy, then
 * the plain preferences entry. It hands the key out as a Bearer header value. readStoredKey does
 * the lookup and moves a preferences key into secure storage when it finds one. authHeaderValue
 * unwraps what is stored. saveAuthKey and clearAuthKey keep the three places in step, so a later
 * read finds the newest key or none.
 */
#include "core/server_auth_key_provider.h"

#include "preferencesstore.h"
#include "securekeystore.h"

#include <QRegularExpression>

namespace zelvora {

ServerAuthKeyProvider::ServerAuthKeyProvider(platform::SecureKeyStore *secureStore,
                                             platform::PreferencesStore *preferences)
    : m_secureStore(secureStore)
    , m_preferences(preferences) {}

// Splits on spaces, dropping empty pieces, and compares only the first piece without regard to
// case: "Bearer abc" gives "abc", "Bearer a b" gives nothing, and "abc" alone comes back
// unchanged.
std::optional<QString> ServerAuthKeyProvider::unwrapKey(const QString &value) {
    const QStringList parts = value.split(u' ', Qt::SkipEmptyParts);
    const QString scheme = parts.isEmpty() ? QString() : parts.first().toLower();
    if (scheme == QLatin1String("basic")) {
        static const QRegularExpression base64(QStringLiteral("^[a-zA-Z0-9+/]*=*$"));
        // The alphabet check runs before decoding, so stray characters or a missing or extra piece
        // give nothing instead of a partial key.
        if (parts.size() != 2 || !base64.match(parts[1]).hasMatch())
            return std::nullopt;
        const auto decoded =
            QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QString::fromUtf8(*decoded);
    }
    if (scheme == QLatin1String("bearer")) {
        if (parts.size() != 2)
            return std::nullopt;
        return parts[1];
    }
    // A value with no scheme word, including an empty one, is taken as the bare key.
    return value;
}

QCoro::Task<std::optional<QString>> ServerAuthKeyProvider::readStoredKey() {
    const QString name = QString::fromLatin1(kKeyName);
    try {
        const auto secure = co_await m_secureStore->read(name);
        // An empty secure entry counts as absent, so the fallbacks are tried.
        if (secure && !secure->isEmpty())
            co_return secure;
    } catch (const platform::SecureKeyStoreError &) {
        // Fall through to the in-memory copy and the preferences entry.
    }
    // The in-memory copy is set only by saveAuthKey, when its secure write failed.
    if (m_memoryKey && !m_memoryKey->isEmpty()) {
        // A copy: g++ 12 moves from the operand of `co_return`, even from a member.
        const QString key = *m_memoryKey;
        co_return key;
    }
    const auto stored = m_preferences->getString(name);
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    // Move the key out of the plain preferences file into secure storage; the entry goes only
    // once the secure copy is written, or the key would be lost with it.
    bool moved = false;
    try {
        co_await m_secureStore->write(name, *stored);
        moved = true;
    } catch (const platform::SecureKeyStoreError &) {
    }
    // When the secure write fails the preferences entry stays, so the move is tried again on the
    // next read.
    if (moved)
        m_preferences->remove(name);
    co_return stored;
}

QCoro::Task<std::optional<QString>> ServerAuthKeyProvider::authHeaderValue() {
    const auto stored = co_await readStoredKey();
    if (!stored)
        co_return std::nullopt;
    // A stored value with a scheme word but the wrong shape gives no header rather than a
    // malformed one.
    const auto key = unwrapKey(*stored);
    if (!key || key->isEmpty())
        co_return std::nullopt;
    co_return QStringLiteral("Bearer ") + *key;
}

QCoro::Task<> ServerAuthKeyProvider::saveAuthKey(QString key) {
    // A value with a scheme word but the wrong shape is stored as given rather than dropped.
    const QString unwrapped = unwrapKey(key).value_or(key);
    const QString name = QString::fromLatin1(kKeyName);
    try {
        co_await m_secureStore->write(name, unwrapped);
        m_memoryKey.reset();
    } catch (const platform::SecureKeyStoreError &) {
        m_memoryKey = unwrapped;
    }
    // Removed in both cases so that an older key in preferences is never read back in place of the
    // new one.
    m_preferences->remove(name);
}

QCoro::Task<> ServerAuthKeyProvider::clearAuthKey() {
    const QString name = QString::fromLatin1(kKeyName);
    try {
        // A removal error is ignored; the memory copy and the preferences entry are cleared
        // anyway.
        co_await m_secureStore->remove(name);
    } catch (const platform::SecureKeyStoreError &) {
    }
    m_memoryKey.reset();
    m_preferences->remove(name);
}

} // namespace zelvora
