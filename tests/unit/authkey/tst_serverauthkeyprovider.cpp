// The server auth key's storage, migration, fallback and header value.

#include "core/server_auth_key_provider.h"
#include "preferencesstore.h"
#include "securekeystore.h"

#include <QCoroTask>
#include <QTest>

using namespace zelvora;
using platform::MemoryPreferencesStore;
using platform::MemorySecureKeyStore;

namespace {
// The one entry name under which every test seeds and inspects both the secure store and the
// preferences store.
const QString kName = QStringLiteral("zelvora_server_auth_key");
// QCoro::waitFor runs an event loop until the provider's coroutine finishes, so each test can read
// the asynchronous header as a plain value.
std::optional<QString> headerOf(ServerAuthKeyProvider &p) {
    return QCoro::waitFor(p.authHeaderValue());
}
} // namespace

class TestServerAuthKeyProvider : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a raw stored value with the header the provider must give for it. An empty
    // expected header stands for no header at all. Every accepted form comes out as "Bearer " plus
    // the bare key, whatever case the scheme was written in. Rows with one part too few or too
    // many, base64 that does not decode, or a Basic value that decodes to nothing give no header.
    void headerFromStoredValue_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("header"); // empty = no header
        QTest::newRow("plain key") << "k3y"
                                   << "Bearer k3y";
        QTest::newRow("bearer form") << "Bearer k3y"
                                     << "Bearer k3y";
        QTest::newRow("bearer any case") << "bEaReR k3y"
                                         << "Bearer k3y";
        QTest::newRow("basic form") << QString::fromLatin1("Basic " + QByteArray("k3y").toBase64())
                                    << "Bearer k3y";
        QTest::newRow("basic, bad base64") << "Basic a-b"
                                           << "";
        QTest::newRow("basic, three parts") << "Basic YQ== YQ=="
                                            << "";
        QTest::newRow("bearer without key") << "Bearer"
                                            << "";
        QTest::newRow("bearer, three parts") << "Bearer a b"
                                             << "";
        QTest::newRow("basic of empty key") << QStringLiteral("Basic =") << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    // The "empty" row writes nothing, so it tests a missing entry rather than a stored empty
    // string. value_or maps std::nullopt to an empty QString so the two can be compared.
    void headerFromStoredValue() {
        QFETCH(QString, stored);
        QFETCH(QString, header);
        MemorySecureKeyStore secure;
        MemoryPreferencesStore prefs;
        if (!stored.isEmpty())
            secure.setValue(kName, stored);
        ServerAuthKeyProvider provider(&secure, &prefs);
        const auto value = headerOf(provider);
        QCOMPARE(value.value_or(QString()), header);
    }

    // Only the preferences store holds the key at first. The first header request copies it into
    // secure storage and deletes the preference. The repeated request then proves the key is still
    // found with the preference gone.
    void keyInPreferencesMovesToSecureStorage() {
        MemorySecureKeyStore secure;
        MemoryPreferencesStore prefs;
        prefs.setString(kName, QStringLiteral("legacy"));
        ServerAuthKeyProvider provider(&secure, &prefs);
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer legacy")));
        QCOMPARE(secure.values().value(kName), QStringLiteral("legacy"));
        QVERIFY(!prefs.getString(kName));
        // Served from secure storage from now on.
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer legacy")));
    }

    // With secure storage failing, the legacy entry is the only copy: it must outlive the move.
    void legacyKeyKeptWhenSecureStorageFails() {
        // The store is set to fail before the provider is built, so the very first move attempt
        // already fails.
        MemorySecureKeyStore secure;
        MemoryPreferencesStore prefs;
        prefs.setString(kName, QStringLiteral("legacy"));
        secure.setFailing(true);
        ServerAuthKeyProvider provider(&secure, &prefs);
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer legacy")));
        QCOMPARE(prefs.getString(kName), std::optional<QString>(QStringLiteral("legacy")));
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer legacy")));
        // Moved once the store works again.
        secure.setFailing(false);
        // With writes working again, this request retries the move. Afterwards the key must be in
        // secure storage and gone from preferences.
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer legacy")));
        QCOMPARE(secure.values().value(kName), QStringLiteral("legacy"));
        QVERIFY(!prefs.getString(kName));
    }

    // Saving takes the key in its "Bearer" form and stores only the bare key. It also drops the
    // older preference entry, so the two copies cannot disagree.
    void saveUnwrapsAndReplacesPreferenceEntry() {
        MemorySecureKeyStore secure;
        MemoryPreferencesStore prefs;
        prefs.setString(kName, QStringLiteral("old"));
        ServerAuthKeyProvider provider(&secure, &prefs);
        QCoro::waitFor(provider.saveAuthKey(QStringLiteral("Bearer fresh")));
        QCOMPARE(secure.values().value(kName), QStringLiteral("fresh"));
        QVERIFY(!prefs.getString(kName));
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer fresh")));
    }

    // With secure writes failing, the saved key has to be held by the provider itself.
    void failingSecureStorageKeepsKeyInMemoryOnly() {
        MemorySecureKeyStore secure;
        MemoryPreferencesStore prefs;
        secure.setFailing(true);
        ServerAuthKeyProvider provider(&secure, &prefs);
        QCoro::waitFor(provider.saveAuthKey(QStringLiteral("mem")));
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer mem")));
        // Served again on every later call, not only once.
        QCOMPARE(headerOf(provider), std::optional<QString>(QStringLiteral("Bearer mem")));
        QVERIFY(!prefs.getString(kName)); // never written in the clear
        QVERIFY(secure.values().isEmpty());

        // Clearing must also drop the copy the provider holds in memory, not only the stored
        // entries.
        QCoro::waitFor(provider.clearAuthKey());
        QCOMPARE(headerOf(provider), std::nullopt);
    }

    // The two stores start with different values. After the clear, neither of them may leave a key
    // behind.
    void clearForgetsEverywhere() {
        MemorySecureKeyStore secure;
        MemoryPreferencesStore prefs;
        secure.setValue(kName, QStringLiteral("a"));
        prefs.setString(kName, QStringLiteral("b"));
        ServerAuthKeyProvider provider(&secure, &prefs);
        QCoro::waitFor(provider.clearAuthKey());
        QVERIFY(secure.values().isEmpty());
        QVERIFY(!prefs.getString(kName));
        QCOMPARE(headerOf(provider), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestServerAuthKeyProvider)
#include "tst_serverauthkeyprovider.moc"
