#pragma once

#include "clock.h"
#include "firebaseuser.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace zelvora::platform {

// A signed-in account set aside while another one signs in: enough to make it current again or
// to delete it afterwards. Held in memory only, for the length of one account switch.
struct HeldFirebaseSession {
    FirebaseUser user;
    QString idToken;
    QString refreshToken;
    Clock::TimePoint expiresAt;
};

// Firebase Authentication as the client uses it: one current account, the sign-in methods,
// and the operations on the signed-in account. Operations fail with FirebaseAuthException;
// an operation on the current account that finds it disabled or its session revoked
// ("user-disabled", "user-token-expired") also signs it out.
class FirebaseAuth : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<FirebaseUser> currentUser() const = 0;

    virtual QCoro::Task<FirebaseUser> signInAnonymously() = 0;
    virtual QCoro::Task<FirebaseUser> signInWithEmailAndPassword(QString email, QString password) = 0;
    // Checks an e-mail and password at the service without signing in: throws what signing in
    // with them would throw ("invalid-credential", …) and leaves the current account alone.
    virtual QCoro::Task<> verifyPassword(QString email, QString password) = 0;
    virtual QCoro::Task<FirebaseUser> signInWithCustomToken(QString token) = 0;
    virtual QCoro::Task<FirebaseUser> signInWithEmailLink(QString email, QString emailLink) = 0;
    // Whether the link is an e-mail sign-in link (see EmailActionLink).
    virtual bool isSignInWithEmailLink(const QString &link) const = 0;
    // Asks the service to e-mail a sign-in link that leads to continueUrl.
    virtual QCoro::Task<> sendSignInLinkToEmail(QString email, QUrl continueUrl) = 0;

    // Links an e-mail sign-in link to the current account (same uid afterwards).
    // "provider-already-linked" when it already has the "password" provider.
    virtual QCoro::Task<FirebaseUser> linkWithEmailLink(QString email, QString emailLink) = 0;
    // Removes a provider from the current account; "no-such-provider" when it has none.
    virtual QCoro::Task<FirebaseUser> unlink(QString providerId) = 0;
    // Reads the current account again from the service.
    virtual QCoro::Task<FirebaseUser> reload() = 0;
    // The current account's ID token, renewed when expiring or when forceRefresh is set.
    virtual QCoro::Task<QString> idToken(bool forceRefresh) = 0;
    // Deletes the current account at the service, then signs out.
    virtual QCoro::Task<> deleteUser() = 0;

    // The current account, set aside so that a switch can come back to it (nothing when
    // signed out).
    virtual std::optional<HeldFirebaseSession> holdCurrentSession() const = 0;
    // Makes a held account current again (a switch that must be undone).
    virtual QCoro::Task<> resumeSession(HeldFirebaseSession session) = 0;
    // Deletes a held account at the service, renewing its token when needed; the current
    // account is not touched.
    virtual QCoro::Task<> deleteHeldAccount(HeldFirebaseSession session) = 0;
    virtual QCoro::Task<> signOut() = 0;
    // Restoring the account persisted by an earlier run is over (then restorationFinished has
    // been sent). An implementation that cannot tell says false: start-up then waits for an
    // account to become current, up to its timeout.
    virtual bool isRestored() const { return false; }

Q_SIGNALS:
    // A different account (or none) became current: sign-in, sign-out, account switch,
    // or an account restored at start.
    void authStateChanged();
    // Anything about the current account changed, including authStateChanged cases.
    void userChanged();
    // See isRestored(); sent after the authStateChanged of a restored account, if there was one.
    void restorationFinished();
};

} // namespace zelvora::platform
