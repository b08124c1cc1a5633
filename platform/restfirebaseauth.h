#pragma once

#include "clock.h"
#include "firebaseauth.h"

#include <QJsonObject>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace zelvora::platform {

class SecureKeyStore;

// Deployment settings of the identity service. Both base addresses are settings: the
// production hosts, or a server that emulates them under its own origin.
struct FirebaseAuthConfig {
    QString apiKey;
    QUrl identityToolkitUrl; // requests go to {identityToolkitUrl}/v1/accounts:...
    QUrl secureTokenUrl;     // token renewal goes to {secureTokenUrl}/v1/token
    // Secure key store entry that keeps the signed-in account (with its refresh token)
    // across restarts.
    QString persistenceKey = QStringLiteral("zelvora_firebase_auth_session");
    std::chrono::milliseconds requestTimeout{20000};
};

// Firebase Authentication over its REST protocol (Identity Toolkit and Secure Token
// services). The signed-in account is kept in the secure key store only; if that store
// is unavailable the session lasts for this process and is not written anywhere else.
class RestFirebaseAuth : public FirebaseAuth {
    Q_OBJECT
public:
    RestFirebaseAuth(FirebaseAuthConfig config, SecureKeyStore &secureStore, const Clock &clock,
                     QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~RestFirebaseAuth() override;

    // Restores the account persisted by an earlier run (no network). Never throws.
    QCoro::Task<> restore();
    bool isRestored() const override { return m_restored; }

    std::optional<FirebaseUser> currentUser() const override;
    QCoro::Task<FirebaseUser> signInAnonymously() override;
    QCoro::Task<FirebaseUser> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<> verifyPassword(QString email, QString password) override;
    QCoro::Task<FirebaseUser> signInWithCustomToken(QString token) override;
    QCoro::Task<FirebaseUser> signInWithEmailLink(QString email, QString emailLink) override;
    bool isSignInWithEmailLink(const QString &link) const override;
    QCoro::Task<> sendSignInLinkToEmail(QString email, QUrl continueUrl) override;
    QCoro::Task<FirebaseUser> linkWithEmailLink(QString email, QString emailLink) override;
    QCoro::Task<FirebaseUser> unlink(QString providerId) override;
    QCoro::Task<FirebaseUser> reload() override;
    QCoro::Task<QString> idToken(bool forceRefresh) override;
    QCoro::Task<> deleteUser() override;
    QCoro::Task<> signOut() override;
    std::optional<HeldFirebaseSession> holdCurrentSession() const override;
    QCoro::Task<> resumeSession(HeldFirebaseSession session) override;
    QCoro::Task<> deleteHeldAccount(HeldFirebaseSession session) override;

private:
    struct Session {
        FirebaseUser user;
        QString idToken;
        QString refreshToken;
        Clock::TimePoint expiresAt;
    };
    struct Tokens {
        QString uid;
        QString idToken;
        QString refreshToken;
        Clock::TimePoint expiresAt;
    };

    QCoro::Task<QJsonObject> post(QUrl url, QByteArray body, QByteArray contentType);
    QCoro::Task<QJsonObject> callAccounts(QString operation, QJsonObject request);
    QUrl accountsUrl(const QString &operation) const;
    Tokens tokensFrom(const QJsonObject &response, const char *idTokenField, const char *refreshTokenField,
                      const char *expiresField, const char *uidField) const;

    QCoro::Task<QJsonObject> lookupAccount(QString idToken);
    static FirebaseUser userFromAccount(FirebaseUser user, const QJsonObject &account);
    QCoro::Task<FirebaseUser> signInWith(QString operation, QJsonObject request, bool anonymous);
    QCoro::Task<FirebaseUser> reloadSession(quint64 generation);
    QCoro::Task<QString> validIdToken(quint64 generation, bool forceRefresh);
    // Puts new tokens of the account of `generation` into its session and persists it; throws
    // when another account became current meanwhile.
    QCoro::Task<> adoptTokens(quint64 generation, Tokens tokens);
    // New tokens for a refresh token from the token service.
    QCoro::Task<Tokens> renewTokens(QString refreshToken);
    QCoro::Task<FirebaseUser> linkSession(quint64 generation, QJsonObject request);
    QCoro::Task<FirebaseUser> unlinkSession(quint64 generation, QString providerId);
    QCoro::Task<> deleteSession(quint64 generation);
    // Awaits an operation on the account of that generation; signs it out when the service
    // reports it disabled or its session revoked.
    template <typename T> QCoro::Task<T> guarded(quint64 generation, QCoro::Task<T> operation);
    quint64 requireSession() const;
    void setSession(Session session);
    // Makes the persisted session current when it is usable.
    void restoreSession(const QString &stored);
    QCoro::Task<> persist();
    QCoro::Task<> clearSession(quint64 generation);

    FirebaseAuthConfig m_config;
    SecureKeyStore &m_secureStore;
    const Clock &m_clock;
    QNetworkAccessManager *m_network;
    std::optional<Session> m_session;
    quint64 m_generation = 0; // bumped whenever the current account changes
    bool m_restored = false;
};

} // namespace zelvora::platform
