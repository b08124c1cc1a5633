#pragma once

#include "emulation/accountstore.h"
#include "emulation/identitytokens.h"

#include "http/ratelimiter.h"
#include "http/router.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace zelvora::server::emulation {

class EmulationDatabase;
class Outbox;
struct EmulationContext;

// A refusal of the identity service, carried to the client as its error body. `message` is the
// REST message, optionally with detail after " : " (for example "INVALID_EMAIL : …").
class IdentityError : public std::exception {
public:
    explicit IdentityError(QString message)
        : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "identity error"; }

private:
    QString m_message;
};

// The emulated identity service: the subset of the Firebase Authentication REST protocol the
// client uses, under /identitytoolkit.googleapis.com/v1/ and /securetoken.googleapis.com/v1/token,
// with tokens signed by this server's key.
//
// For the app server's own layers it offers identity-token verification, custom-token minting
// and the e-mail sign-in link steps that the web pages perform.
class IdentityService {
public:
    // How long a sign-in link stays usable.
    static constexpr qint64 signInLinkLifetimeMs = 60 * 60 * 1000;
    // Wrong passwords allowed per address within the lockout window.
    static constexpr int maxPasswordFailures = 10;
    static constexpr qint64 passwordLockoutMs = 10 * 60 * 1000;

    IdentityService(EmulationContext &context, EmulationDatabase &database, AccountStore &accounts,
                    Outbox &outbox, const IdentityTokens &tokens);

    void registerRoutes(http::Router &router);

    // Verifies an ID token of this server: signature, issuer, audience (the project id), expiry, and
    // that its account still exists, is enabled and had its tokens not revoked since it was issued.
    IdTokenCheck verifyIdToken(QByteArrayView token) const;
    // Called with the uid of each deleted account, after its tokens are revoked.
    void setAccountDeletedHandler(std::function<void(const QString &uid)> handler) {
        m_accountDeleted = std::move(handler);
    }
    // A custom token with which the account `uid` can sign in (signInWithCustomToken).
    QByteArray mintCustomToken(const QString &uid) const { return m_tokens.mintCustomToken(uid); }
    const IdentityTokens &tokens() const { return m_tokens; }

    struct SignInLink {
        QString oobCode;
        QUrl link;
    };
    // Creates an e-mail sign-in code for `email`, puts the link into the outbox and returns it.
    // `continueUrl` must point at this server or an authorised host. `client` is the requester's
    // address key, against which (and against `email`) sends are rate-limited. Throws IdentityError.
    SignInLink sendSignInLink(const QString &email, const QUrl &continueUrl, const QString &apiKey,
                              const QString &client);

    struct EmailLinkSignIn {
        Account account;
        bool isNewUser = false;
    };
    // Consumes a sign-in code sent to `email`: signs in (creating the account when needed) or, with
    // `linkToUid`, attaches the address to that account. Throws IdentityError.
    EmailLinkSignIn signInWithEmailLink(const QString &email, const QString &oobCode,
                                        const std::optional<QString> &linkToUid);

    // Where the e-mail link with `oobCode` leads: the continue URL given when it was sent, with the
    // link's parameters appended. Empty when the code is unknown, used or expired.
    std::optional<QUrl> signInLinkTarget(const QString &oobCode) const;

    // Creates the password account `email`, or resets its password; used for the review account.
    Account ensurePasswordAccount(const QString &email, const QString &password, bool disabled = false);

    static QString normalizeEmail(const QString &email);
    static bool isValidEmail(const QString &email);

private:
    http::Response handleAccounts(const http::Request &request);
    http::Response handleRefresh(const http::Request &request);
    http::Response handleOobCodes(const http::Request &request) const;

    QJsonObject signUp(const QJsonObject &body, const QString &client);
    QJsonObject signInWithPassword(const QJsonObject &body);
    QJsonObject signInWithCustomToken(const QJsonObject &body);
    QJsonObject sendOobCode(const QJsonObject &body, const QString &apiKey, const QString &client);
    QJsonObject signInWithEmailLinkRest(const QJsonObject &body);
    QJsonObject lookup(const QJsonObject &body);
    QJsonObject update(const QJsonObject &body);
    QJsonObject deleteAccount(const QJsonObject &body);

    // The account behind an ID token in a request body; throws IdentityError.
    Account accountForIdToken(const QJsonValue &idToken) const;
    QJsonObject issueSession(const Account &account, const QString &signInProvider, qint64 authTime = 0);
    QJsonObject userInfo(const Account &account) const;
    bool isAuthorizedContinueUrl(const QUrl &url) const;
    void notePasswordFailure(const QString &email);
    bool isLockedOut(const QString &email);

    EmulationContext &m_context;
    EmulationDatabase &m_database;
    AccountStore &m_accounts;
    std::function<void(const QString &uid)> m_accountDeleted;
    Outbox &m_outbox;
    const IdentityTokens &m_tokens;

    struct Failures {
        int count = 0;
        qint64 windowStartMs = 0;
    };
    QHash<QString, Failures> m_passwordFailures;
    // Throttles of account creation and of sign-in e-mails; see ServerSettings.
    http::RateLimiter m_signUpBurst;
    http::RateLimiter m_signUpSteady;
    http::RateLimiter m_emailsByClient;
    http::RateLimiter m_emailsByRecipient;
};

// The error body of the identity service for `message`, with HTTP status `status`.
http::Response identityErrorResponse(const QString &message, int status = 400);

} // namespace zelvora::server::emulation
