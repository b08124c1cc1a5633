/*
 * Emulates an identity REST API over the emulation database. It covers account operations under
 * one path prefix, the exchange of a refresh token for a new ID token, and a development-only list
 * of pending sign-in codes. handleAccounts picks an operation from the path remainder and turns
 * any IdentityError into the JSON error shape built by identityErrorResponse. Operations on an
 * existing account resolve it through accountForIdToken, and sign-ins end in issueSession, which
 * mints an ID token and stores a refresh token through AccountStore. E-mail sign-in takes two
 * steps: sendSignInLink stores an oob_codes row and puts the link in the outbox, and
 * signInWithEmailLink consumes that row inside a transaction.
 */
#include "emulation/identityservice.h"

#include "emulation/crypto.h"
#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"
#include "emulation/outbox.h"

#include "http/httpconnection.h"
#include "http/metrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVariant>

namespace zelvora::server::emulation {

namespace {

// The account operations share one prefix, while refresh and the code listing have their own
// paths.
const QString kIdentityPrefix = QStringLiteral("/identitytoolkit.googleapis.com/v1/");
const QString kRefreshPath = QStringLiteral("/securetoken.googleapis.com/v1/token");
const QString kOobCodesPrefix = QStringLiteral("/emulator/v1/projects/");
// Lookups show that a password exists, never the hash itself.
const QString kRedactedPasswordHash = QStringLiteral("UkVEQUNURUQ=");
// The refusal of a throttled caller.
const QString kTooManyAttempts = QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER");
// Window lengths for the rate limiters built in the constructor.
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;

// Gives an empty string when the key is missing or its value is not a string.
QString text(const QJsonObject &body, const char *key) {
    return body.value(QLatin1String(key)).toString();
}

} // namespace

// The message carries the code, sometimes followed by " : " and detail. It appears both as the
// top-level error message and in a single errors entry.
http::Response identityErrorResponse(const QString &message, int status) {
    const QJsonObject detail{{"message", message}, {"domain", "global"}, {"reason", "invalid"}};
    return http::Response::json(
        QJsonObject{
            {"error", QJsonObject{{"code", status}, {"message", message}, {"errors", QJsonArray{detail}}}}},
        status);
}

// Four rate limiters, with limits from settings. Sign-ups are limited per client per minute and
// per hour. Sign-in e-mails are limited per client and per recipient per hour.
IdentityService::IdentityService(EmulationContext &context, EmulationDatabase &database,
                                 AccountStore &accounts, Outbox &outbox, const IdentityTokens &tokens)
    : m_context(context)
    , m_database(database)
    , m_accounts(accounts)
    , m_outbox(outbox)
    , m_tokens(tokens)
    , m_signUpBurst(context.settings.maxSignUpsPerMinute, kMinuteMs)
    , m_signUpSteady(context.settings.maxSignUpsPerHour, kHourMs)
    , m_emailsByClient(context.settings.maxSignInEmailsPerHour, kHourMs)
    , m_emailsByRecipient(context.settings.maxSignInEmailsPerRecipient, kHourMs) {}

void IdentityService::registerRoutes(http::Router &router) {
    router.routePrefix(http::Method::Post, kIdentityPrefix,
                       [this](const http::Request &request) { return handleAccounts(request); });
    router.route(http::Method::Post, kRefreshPath,
                 [this](const http::Request &request) { return handleRefresh(request); });
    router.routePrefix(http::Method::Get, kOobCodesPrefix,
                       [this](const http::Request &request) { return handleOobCodes(request); });
}

QString IdentityService::normalizeEmail(const QString &email) {
    return email.trimmed().toLower();
}

bool IdentityService::isValidEmail(const QString &email) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s.]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

// ---- REST dispatch ----------------------------------------------------------------------------

http::Response IdentityService::handleAccounts(const http::Request &request) {
    // Only the presence of a key is checked, never its value. Only the query key is passed on, so
    // a key sent only in the header is stored as "local" by sendSignInLink.
    const QString apiKey = request.queryValue(QStringLiteral("key"));
    if (apiKey.isEmpty() && request.header("x-goog-api-key").isEmpty())
        return identityErrorResponse(QStringLiteral("API key not valid. Please pass a valid API key."));
    // The remainder after the prefix is percent-decoded, so "accounts%3AsignUp" dispatches as
    // "accounts:signUp".
    const QString operation = QUrl::fromPercentEncoding(request.pathRemainder.toUtf8());

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // A body that is missing or not a JSON object is refused before dispatch, even for operations
    // that read no field.
    if (!document.isObject())
        return identityErrorResponse(QStringLiteral("INVALID_ARGUMENT : Invalid JSON payload received."));
    const QJsonObject body = document.object();
    // The per-client rate limits are keyed on this value, derived from the remote address.
    const QString client = http::HttpEndpointState::addressKey(request.remoteAddress);

    // Only IdentityError becomes a JSON error; any other exception, such as DatabaseError, leaves
    // this method.
    try {
        if (operation == QLatin1String("accounts:signUp"))
            return http::Response::json(signUp(body, client));
        if (operation == QLatin1String("accounts:signInWithPassword"))
            return http::Response::json(signInWithPassword(body));
        if (operation == QLatin1String("accounts:signInWithCustomToken"))
            return http::Response::json(signInWithCustomToken(body));
        if (operation == QLatin1String("accounts:sendOobCode"))
            return http::Response::json(sendOobCode(body, apiKey, client));
        if (operation == QLatin1String("accounts:signInWithEmailLink"))
            return http::Response::json(signInWithEmailLinkRest(body));
        if (operation == QLatin1String("accounts:lookup"))
            return http::Response::json(lookup(body));
        if (operation == QLatin1String("accounts:update"))
            return http::Response::json(update(body));
        if (operation == QLatin1String("accounts:delete"))
            return http::Response::json(deleteAccount(body));
    } catch (const IdentityError &error) {
        return identityErrorResponse(error.message());
    }
    // An operation name that matches no branch answers 404.
    return identityErrorResponse(QStringLiteral("NOT_FOUND : This operation is not supported."), 404);
}

// The refresh token is returned unchanged and not rotated, so it stays usable until AccountStore
// stops recognising it.
http::Response IdentityService::handleRefresh(const http::Request &request) {
    if (request.queryValue(QStringLiteral("key")).isEmpty() && request.header("x-goog-api-key").isEmpty())
        return identityErrorResponse(QStringLiteral("API key not valid. Please pass a valid API key."));
    // SDKs send a form body; a JSON body is accepted as well.
    QString grantType, refreshToken;
    const QJsonDocument json = QJsonDocument::fromJson(request.body);
    if (json.isObject()) {
        grantType = text(json.object(), "grant_type");
        refreshToken = text(json.object(), "refresh_token");
    } else {
        const QUrlQuery form = request.formBody();
        grantType = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
        refreshToken = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    }
    // A missing token is reported before a wrong grant type.
    if (refreshToken.isEmpty())
        return identityErrorResponse(QStringLiteral("MISSING_REFRESH_TOKEN"));
    if (grantType != QLatin1String("refresh_token"))
        return identityErrorResponse(QStringLiteral("INVALID_GRANT_TYPE"));
    // An unknown token gives INVALID_REFRESH_TOKEN. The account is then looked up afresh, so a
    // disabled or deleted user cannot refresh.
    const auto session = m_accounts.refreshSession(refreshToken);
    if (!session)
        return identityErrorResponse(QStringLiteral("INVALID_REFRESH_TOKEN"));
    const auto account = m_accounts.find(session->uid);
    if (!account)
        return identityErrorResponse(QStringLiteral("USER_NOT_FOUND"));
    if (account->disabled)
        return identityErrorResponse(QStringLiteral("USER_DISABLED"));

    // The profile fields come from the account as it is now, so changes appear in the new token.
    // The sign-in method and time come from the stored session.
    IdTokenClaims claims{account->uid,         account->email,    account->emailVerified,
                         account->displayName, account->photoUrl, session->signInProvider,
                         session->authTime};
    const QString idToken = QString::fromLatin1(m_tokens.mintIdToken(claims));
    // The same token is sent as both access_token and id_token, and expires_in is a string.
    return http::Response::json(QJsonObject{
        {"access_token", idToken},
        {"expires_in", QString::number(IdentityTokens::idTokenLifetimeSeconds)},
        {"token_type", "Bearer"},
        {"refresh_token", refreshToken},
        {"id_token", idToken},
        {"user_id", account->uid},
        {"project_id", m_tokens.projectId()},
    });
}

// Returns every unused, unexpired code with its link, oldest first, and only for the project id
// this server's tokens carry.
http::Response IdentityService::handleOobCodes(const http::Request &request) const {
    // The codes sign anyone in: only a development server shows them, and only to this machine.
    if (!m_context.settings.dev || !request.isLocalDevelopmentCall())
        return identityErrorResponse(QStringLiteral("NOT_FOUND"), 404);
    // The remainder must be "<project>/oobCodes": "demo/oobCodes" splits into ["demo",
    // "oobCodes"], and any other shape answers 404.
    const QStringList parts = request.pathRemainder.split(u'/');
    if (parts.size() != 2 || parts[1] != QLatin1String("oobCodes"))
        return identityErrorResponse(QStringLiteral("NOT_FOUND"), 404);
    QJsonArray codes;
    // A different project answers 200 with an empty list rather than 404.
    if (QUrl::fromPercentEncoding(parts[0].toUtf8()) == m_tokens.projectId()) {
        QSqlQuery query = m_database.exec(
            QStringLiteral("SELECT code, email, request_type, continue_url, api_key FROM oob_codes "
                           "WHERE used_at IS NULL AND expires_at > ? ORDER BY created_at"),
            {m_context.nowMs()});
        while (query.next()) {
            const QString code = query.value(0).toString();
            QUrl link = m_context.url(QStringLiteral("/emulator/action"));
            QUrlQuery linkQuery;
            linkQuery.addQueryItem(QStringLiteral("mode"), QStringLiteral("signIn"));
            linkQuery.addQueryItem(QStringLiteral("lang"), QStringLiteral("en"));
            linkQuery.addQueryItem(QStringLiteral("oobCode"), code);
            linkQuery.addQueryItem(QStringLiteral("apiKey"), query.value(4).toString());
            // The continue address is percent-encoded as a whole, so its own query stays a single
            // value of continueUrl.
            linkQuery.addQueryItem(QStringLiteral("continueUrl"),
                                   QString::fromUtf8(QUrl::toPercentEncoding(query.value(3).toString())));
            link.setQuery(linkQuery);
            codes.append(QJsonObject{{"email", query.value(1).toString()},
                                     {"oobCode", code},
                                     {"oobLink", link.toString(QUrl::FullyEncoded)},
                                     {"requestType", query.value(2).toString()}});
        }
    }
    return http::Response::json(QJsonObject{{"oobCodes", codes}});
}

// ---- operations ---------------------------------------------------------------------------------

QJsonObject IdentityService::signUp(const QJsonObject &body, const QString &client) {
    // Only anonymous sign-up exists: any email or password field is refused before rate limiting.
    if (body.contains(QLatin1String("email")) || body.contains(QLatin1String("password")))
        throw IdentityError(
            QStringLiteral("OPERATION_NOT_ALLOWED : Password sign-up is disabled for this project."));
    const qint64 now = m_context.nowMs();
    // Both limits are checked before either records, so a refused attempt does not count against
    // the caller.
    if (!m_signUpBurst.allows(client, now) || !m_signUpSteady.allows(client, now)) {
        http::Metrics::process().countRefusal(QStringLiteral("sign_ups"));
        throw IdentityError(kTooManyAttempts);
    }
    m_signUpBurst.record(client, now);
    m_signUpSteady.record(client, now);
    // Creates an account with no e-mail; the session below is marked "anonymous".
    const Account account = m_accounts.create(Account{});
    QJsonObject result = issueSession(account, QStringLiteral("anonymous"));
    result.insert(QStringLiteral("kind"), QStringLiteral("identitytoolkit#SignupNewUserResponse"));
    return result;
}

// The checks run in this order: e-mail form, password presence, lockout, account existence,
// password, disabled. Lockout comes before the lookup, so a locked address answers the same
// whether or not it exists. A disabled account is revealed only after a correct password.
QJsonObject IdentityService::signInWithPassword(const QJsonObject &body) {
    const QString email = normalizeEmail(text(body, "email"));
    const QString password = text(body, "password");
    if (!isValidEmail(email))
        throw IdentityError(QStringLiteral("INVALID_EMAIL"));
    if (password.isEmpty())
        throw IdentityError(QStringLiteral("MISSING_PASSWORD"));
    if (isLockedOut(email))
        throw IdentityError(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been "
                                           "temporarily disabled due to many failed "
                                           "login attempts."));
    const auto account = m_accounts.findByEmail(email);
    if (!account)
        throw IdentityError(QStringLiteral("EMAIL_NOT_FOUND"));
    // An account without a password hash, such as an anonymous one, fails like a wrong password
    // and also counts a failure.
    if (account->passwordHash.isEmpty() || !crypto::verifyPassword(password, account->passwordHash)) {
        notePasswordFailure(email);
        throw IdentityError(QStringLiteral("INVALID_PASSWORD"));
    }
    if (account->disabled)
        throw IdentityError(QStringLiteral("USER_DISABLED"));
    // A success clears the failure count for this address.
    m_passwordFailures.remove(email);
    m_accounts.touchLogin(account->uid);
    QJsonObject result = issueSession(*account, QStringLiteral("password"));
    result.insert(QStringLiteral("kind"), QStringLiteral("identitytoolkit#VerifyPasswordResponse"));
    result.insert(QStringLiteral("email"), account->email);
    result.insert(QStringLiteral("displayName"), account->displayName);
    result.insert(QStringLiteral("registered"), true);
    return result;
}

// The uid comes from the verified custom token. An unknown uid creates an account with that uid
// and reports isNewUser true; a known, enabled one records the login.
QJsonObject IdentityService::signInWithCustomToken(const QJsonObject &body) {
    const QString token = text(body, "token");
    if (token.isEmpty())
        throw IdentityError(QStringLiteral("MISSING_CUSTOM_TOKEN"));
    QString detail;
    const auto uid = m_tokens.verifyCustomToken(token.toLatin1(), &detail);
    if (!uid)
        throw IdentityError(QStringLiteral("INVALID_CUSTOM_TOKEN : ") + detail);
    std::optional<Account> account = m_accounts.find(*uid);
    const bool isNewUser = !account;
    if (!account)
        account = m_accounts.create(Account{*uid});
    else if (account->disabled)
        throw IdentityError(QStringLiteral("USER_DISABLED"));
    else
        m_accounts.touchLogin(account->uid);
    QJsonObject result = issueSession(*account, QStringLiteral("custom"));
    result.insert(QStringLiteral("kind"), QStringLiteral("identitytoolkit#VerifyCustomTokenResponse"));
    result.insert(QStringLiteral("isNewUser"), isNewUser);
    return result;
}

// Accepts only EMAIL_SIGNIN with canHandleCodeInApp true. The e-mail and continue address are
// validated in sendSignInLink, and the reply echoes the normalised e-mail.
QJsonObject IdentityService::sendOobCode(const QJsonObject &body, const QString &apiKey,
                                         const QString &client) {
    const QString requestType = text(body, "requestType");
    if (requestType != QLatin1String("EMAIL_SIGNIN"))
        throw IdentityError(QStringLiteral("INVALID_REQ_TYPE : Only EMAIL_SIGNIN is supported."));
    if (!body.value(QLatin1String("canHandleCodeInApp")).toBool())
        throw IdentityError(
            QStringLiteral("INVALID_ARGUMENT : canHandleCodeInApp must be true for e-mail sign-in."));
    const QString email = normalizeEmail(text(body, "email"));
    sendSignInLink(email, QUrl(text(body, "continueUrl")), apiKey, client);
    return QJsonObject{{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}};
}

// Refuses a bad e-mail, an empty continue address or one not allowed by isAuthorizedContinueUrl.
// It then checks the per-client and per-recipient limits, recording both only when both allow.
IdentityService::SignInLink IdentityService::sendSignInLink(const QString &rawEmail, const QUrl &continueUrl,
                                                            const QString &apiKey, const QString &client) {
    const QString email = normalizeEmail(rawEmail);
    if (!isValidEmail(email))
        throw IdentityError(QStringLiteral("INVALID_EMAIL"));
    if (continueUrl.isEmpty())
        throw IdentityError(QStringLiteral("MISSING_CONTINUE_URI"));
    if (!isAuthorizedContinueUrl(continueUrl))
        throw IdentityError(QStringLiteral("UNAUTHORIZED_DOMAIN : Domain not allowlisted by project"));
    const qint64 now = m_context.nowMs();
    if (!m_emailsByClient.allows(client, now) || !m_emailsByRecipient.allows(email, now)) {
        http::Metrics::process().countRefusal(QStringLiteral("sign_in_emails"));
        throw IdentityError(kTooManyAttempts);
    }
    m_emailsByClient.record(client, now);
    m_emailsByRecipient.record(email, now);

    SignInLink result;
    // The code is stored as is, not hashed, because handleOobCodes and signInLinkTarget read it
    // back.
    result.oobCode = crypto::randomToken(36);
    // api_key is NOT NULL, so a missing key is stored as "local".
    const QString key = apiKey.isEmpty() ? QStringLiteral("local") : apiKey;
    m_database.exec(QStringLiteral("INSERT INTO oob_codes (code, email, request_type, continue_url, api_key, "
                                   "created_at, expires_at) VALUES (?, ?, 'EMAIL_SIGNIN', ?, ?, ?, ?)"),
                    {result.oobCode, email, continueUrl.toString(QUrl::FullyEncoded), key, now,
                     now + signInLinkLifetimeMs});

    // The link points at this server's /emulator/action and carries mode, lang, the code, the key
    // and the continue address.
    result.link = m_context.url(QStringLiteral("/emulator/action"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mode"), QStringLiteral("signIn"));
    query.addQueryItem(QStringLiteral("lang"), QStringLiteral("en"));
    query.addQueryItem(QStringLiteral("oobCode"), result.oobCode);
    query.addQueryItem(QStringLiteral("apiKey"), QString::fromUtf8(QUrl::toPercentEncoding(key)));
    query.addQueryItem(QStringLiteral("continueUrl"),
                       QString::fromUtf8(QUrl::toPercentEncoding(continueUrl.toString(QUrl::FullyEncoded))));
    result.link.setQuery(query);

    // Goes to the outbox, which GET /dev/outbox lists; the link is stored both in the body and as
    // its own field.
    m_outbox.send(
        email, QStringLiteral("Sign in to Zelvora"),
        QStringLiteral("Hello,\n\nOpen this link to sign in to Zelvora as %1:\n\n%2\n\nThe link works once "
                       "and expires in one hour. If you did not ask for it, ignore this message.\n")
            .arg(email, result.link.toString(QUrl::FullyEncoded)),
        result.link.toString(QUrl::FullyEncoded));
    return result;
}

std::optional<QUrl> IdentityService::signInLinkTarget(const QString &oobCode) const {
    QSqlQuery query = m_database.exec(
        QStringLiteral("SELECT continue_url, api_key FROM oob_codes WHERE code = ? AND used_at IS NULL "
                       "AND expires_at > ?"),
        {oobCode, m_context.nowMs()});
    if (!query.next())
        return std::nullopt;
    QUrl target(query.value(0).toString(), QUrl::StrictMode);
    QUrlQuery targetQuery(target);
    const std::pair<QString, QString> parameters[] = {
        {QStringLiteral("mode"), QStringLiteral("signIn")},
        {QStringLiteral("oobCode"), oobCode},
        {QStringLiteral("apiKey"), query.value(1).toString()},
        {QStringLiteral("lang"), QStringLiteral("en")},
    };
    for (const auto &[key, value] : parameters) {
        targetQuery.removeAllQueryItems(key);
        targetQuery.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    }
    target.setQuery(targetQuery);
    return target;
}

// An idToken in the body adds the e-mail to that signed-in account instead of signing in by e-mail
// alone. Either way the session is marked "password".
QJsonObject IdentityService::signInWithEmailLinkRest(const QJsonObject &body) {
    std::optional<QString> linkToUid;
    if (body.contains(QLatin1String("idToken")))
        linkToUid = accountForIdToken(body.value(QLatin1String("idToken"))).uid;
    const EmailLinkSignIn signIn = signInWithEmailLink(text(body, "email"), text(body, "oobCode"), linkToUid);
    QJsonObject result = issueSession(signIn.account, QStringLiteral("password"));
    result.insert(QStringLiteral("kind"), QStringLiteral("identitytoolkit#EmailLinkSigninResponse"));
    result.insert(QStringLiteral("email"), signIn.account.email);
    result.insert(QStringLiteral("isNewUser"), signIn.isNewUser);
    return result;
}

// Everything runs in one transaction: code lookup, expiry, e-mail checks, account choice, account
// update and marking the code used. Any throw rolls it all back and leaves the code unused. The
// code is checked before the e-mail, so a bad code is reported first.
IdentityService::EmailLinkSignIn
IdentityService::signInWithEmailLink(const QString &rawEmail, const QString &oobCode,
                                     const std::optional<QString> &linkToUid) {
    const QString email = normalizeEmail(rawEmail);
    if (oobCode.isEmpty())
        throw IdentityError(QStringLiteral("MISSING_OOB_CODE"));
    return m_database.transaction([&] {
        QSqlQuery code = m_database.exec(
            QStringLiteral(
                "SELECT email, expires_at FROM oob_codes WHERE code = ? AND request_type = 'EMAIL_SIGNIN' "
                "AND used_at IS NULL"),
            {oobCode});
        if (!code.next())
            throw IdentityError(QStringLiteral("INVALID_OOB_CODE"));
        // Looked up without the time condition, so an expired code gives EXPIRED_OOB_CODE rather
        // than INVALID_OOB_CODE.
        if (code.value(1).toLongLong() <= m_context.nowMs())
            throw IdentityError(QStringLiteral("EXPIRED_OOB_CODE"));
        if (!isValidEmail(email))
            throw IdentityError(QStringLiteral("INVALID_EMAIL"));
        // The stored e-mail was normalised when sent, so it is compared with the normalised one
        // here.
        if (code.value(0).toString() != email)
            throw IdentityError(
                QStringLiteral("INVALID_EMAIL : The email provided does not match the sign-in email "
                               "address."));

        EmailLinkSignIn result;
        const std::optional<Account> owner = m_accounts.findByEmail(email);
        // There are three cases. A signed-in account takes the e-mail unless another account
        // already owns it (EMAIL_EXISTS). Otherwise the existing owner signs in. Otherwise a new
        // account is created.
        if (linkToUid) {
            const auto account = m_accounts.find(*linkToUid);
            if (!account)
                throw IdentityError(QStringLiteral("USER_NOT_FOUND"));
            if (owner && owner->uid != account->uid)
                throw IdentityError(QStringLiteral("EMAIL_EXISTS"));
            result.account = *account;
        } else if (owner) {
            result.account = *owner;
        } else {
            result.account = m_accounts.create(Account{QString(), email});
            result.isNewUser = true;
        }
        if (result.account.disabled)
            throw IdentityError(QStringLiteral("USER_DISABLED"));
        // The account is marked verified and as having the password provider even when it has no
        // password hash.
        result.account.email = email;
        result.account.emailVerified = true;
        result.account.hasPasswordProvider = true;
        result.account.lastLoginAtMs = m_context.nowMs();
        m_accounts.update(result.account);
        // The code is marked used last, so it is spent only when everything before has succeeded.
        m_database.exec(QStringLiteral("UPDATE oob_codes SET used_at = ? WHERE code = ?"),
                        {m_context.nowMs(), oobCode});
        return result;
    });
}

QJsonObject IdentityService::lookup(const QJsonObject &body) {
    const Account account = accountForIdToken(body.value(QLatin1String("idToken")));
    return QJsonObject{{"kind", "identitytoolkit#GetAccountInfoResponse"},
                       {"users", QJsonArray{userInfo(account)}}};
}

// Removing the "password" provider clears the e-mail, its verification and the hash. displayName
// is cut to 256 characters and photoUrl to 2048; a present but empty value clears the field.
QJsonObject IdentityService::update(const QJsonObject &body) {
    Account account = accountForIdToken(body.value(QLatin1String("idToken")));
    const QJsonArray deleted = body.value(QLatin1String("deleteProvider")).toArray();
    for (const QJsonValue &provider : deleted) {
        if (provider.toString() == QLatin1String("password")) {
            account.email.clear();
            account.emailVerified = false;
            account.passwordHash.clear();
            account.hasPasswordProvider = false;
        }
    }
    if (body.contains(QLatin1String("displayName")))
        account.displayName = text(body, "displayName").left(256);
    if (body.contains(QLatin1String("photoUrl")))
        account.photoUrl = text(body, "photoUrl").left(2048);
    m_accounts.update(account);
    QJsonObject result = userInfo(account);
    result.insert(QStringLiteral("kind"), QStringLiteral("identitytoolkit#SetAccountInfoResponse"));
    // The token was already checked by accountForIdToken; it is verified again here only to read
    // its claims.
    if (body.value(QLatin1String("returnSecureToken")).toBool()) {
        // Fresh tokens carry the changed account; the session keeps its sign-in method and time,
        // unless that method was just removed.
        const IdTokenClaims claims =
            m_tokens.verifyIdToken(body.value(QLatin1String("idToken")).toString().toLatin1()).claims;
        QString provider = claims.signInProvider;
        // A session signed in by password is relabelled "anonymous" once the password provider is
        // gone.
        if (provider == QLatin1String("password") && !account.hasPasswordProvider)
            provider = QStringLiteral("anonymous");
        // Passes the old auth time, so the session's sign-in moment survives the refresh of its
        // tokens.
        const QJsonObject session = issueSession(account, provider, claims.authTime);
        for (auto it = session.begin(); it != session.end(); ++it)
            result.insert(it.key(), it.value());
    }
    return result;
}

// After the signature and expiry checks, the token is refused when its account is gone or
// disabled, or when it was issued no later than a revocation. For example, with revokedAt = 5,500
// ms, iat 5 s gives 5,000 ≤ 5,500 and is revoked, while iat 6 s gives 6,000 and passes.
IdTokenCheck IdentityService::verifyIdToken(QByteArrayView token) const {
    IdTokenCheck check = m_tokens.verifyIdToken(token);
    if (!check.ok())
        return check;
    const auto account = m_accounts.find(check.claims.uid);
    const auto revokedAt = m_accounts.revokedAt(check.claims.uid);
    // Token times are whole seconds: one issued in the second of a revocation counts as before it.
    if (!account || account->disabled || (revokedAt && check.claims.issuedAt * 1000 <= *revokedAt))
        check.error = TokenError::Revoked;
    return check;
}

// The account is removed first, and then the optional deletion callback hears its uid.
QJsonObject IdentityService::deleteAccount(const QJsonObject &body) {
    const Account account = accountForIdToken(body.value(QLatin1String("idToken")));
    m_accounts.remove(account.uid);
    if (m_accountDeleted)
        m_accountDeleted(account.uid);
    return QJsonObject{{"kind", "identitytoolkit#DeleteAccountResponse"}};
}

// ---- helpers ------------------------------------------------------------------------------------

Account IdentityService::accountForIdToken(const QJsonValue &idToken) const {
    // An expired token gives TOKEN_EXPIRED and every other token failure gives INVALID_ID_TOKEN.
    // The account must then exist and be enabled.
    if (!idToken.isString() || idToken.toString().isEmpty())
        throw IdentityError(QStringLiteral("MISSING_ID_TOKEN"));
    const IdTokenCheck check = m_tokens.verifyIdToken(idToken.toString().toLatin1());
    if (check.error == TokenError::Expired)
        throw IdentityError(QStringLiteral("TOKEN_EXPIRED"));
    if (!check.ok())
        throw IdentityError(QStringLiteral("INVALID_ID_TOKEN"));
    const auto account = m_accounts.find(check.claims.uid);
    if (!account)
        throw IdentityError(QStringLiteral("USER_NOT_FOUND"));
    if (account->disabled)
        throw IdentityError(QStringLiteral("USER_DISABLED"));
    return *account;
}

// authTime 0 means "now", in seconds. The refresh token is stored with the provider and auth time
// so handleRefresh can rebuild the same claims.
QJsonObject IdentityService::issueSession(const Account &account, const QString &signInProvider,
                                          qint64 authTime) {
    if (authTime == 0)
        authTime = m_tokens.nowSeconds();
    const IdTokenClaims claims{
        account.uid,    account.email, account.emailVerified, account.displayName, account.photoUrl,
        signInProvider, authTime};
    return QJsonObject{
        {"idToken", QString::fromLatin1(m_tokens.mintIdToken(claims))},
        {"refreshToken", m_accounts.issueRefreshToken(account.uid, signInProvider, authTime)},
        {"expiresIn", QString::number(IdentityTokens::idTokenLifetimeSeconds)},
        {"localId", account.uid},
    };
}

// Times are sent as strings of milliseconds. The password provider is listed only when the account
// has both an e-mail and the flag, and a password shows only as the redacted marker.
QJsonObject IdentityService::userInfo(const Account &account) const {
    QJsonObject user{
        {"localId", account.uid},
        {"emailVerified", account.emailVerified},
        {"createdAt", QString::number(account.createdAtMs)},
        {"lastLoginAt", QString::number(account.lastLoginAtMs)},
    };
    QJsonArray providers;
    if (!account.email.isEmpty()) {
        user.insert(QStringLiteral("email"), account.email);
        if (account.hasPasswordProvider) {
            providers.append(QJsonObject{{"providerId", "password"},
                                         {"rawId", account.email},
                                         {"federatedId", account.email},
                                         {"email", account.email}});
        }
    }
    if (!account.passwordHash.isEmpty())
        user.insert(QStringLiteral("passwordHash"), kRedactedPasswordHash);
    if (!account.displayName.isEmpty())
        user.insert(QStringLiteral("displayName"), account.displayName);
    if (!account.photoUrl.isEmpty())
        user.insert(QStringLiteral("photoUrl"), account.photoUrl);
    if (account.disabled)
        user.insert(QStringLiteral("disabled"), true);
    user.insert(QStringLiteral("providerUserInfo"), providers);
    return user;
}

bool IdentityService::isAuthorizedContinueUrl(const QUrl &url) const {
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    // This server's own web origin (scheme, host and port), or a host the deployment names.
    const QUrl &origin = m_context.origin;
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const bool sameOrigin = url.scheme() == origin.scheme() && host == origin.host().toLower() &&
                            url.port(defaultPort) == origin.port(defaultPort);
    return sameOrigin || m_context.settings.authorizedDomains.contains(host);
}

// The window starts at the first failure and resets when a failure arrives more than
// passwordLockoutMs after that start. It is a fixed window, not a sliding one.
void IdentityService::notePasswordFailure(const QString &email) {
    Failures &failures = m_passwordFailures[email];
    const qint64 now = m_context.nowMs();
    if (now - failures.windowStartMs > passwordLockoutMs)
        failures = Failures{0, now};
    ++failures.count;
}

// An expired window is dropped here. Inside the window, the address stays locked once the count
// reaches maxPasswordFailures.
bool IdentityService::isLockedOut(const QString &email) {
    const auto it = m_passwordFailures.constFind(email);
    if (it == m_passwordFailures.constEnd())
        return false;
    if (m_context.nowMs() - it->windowStartMs > passwordLockoutMs) {
        m_passwordFailures.remove(email);
        return false;
    }
    return it->count >= maxPasswordFailures;
}

// Creates the account or updates the existing one. Each call sets a new password hash, marks the
// e-mail verified and overwrites `disabled`. Passwords shorter than 6 characters are refused.
Account IdentityService::ensurePasswordAccount(const QString &rawEmail, const QString &password,
                                               bool disabled) {
    const QString email = normalizeEmail(rawEmail);
    if (!isValidEmail(email))
        throw IdentityError(QStringLiteral("INVALID_EMAIL"));
    if (password.size() < 6)
        throw IdentityError(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters"));
    std::optional<Account> account = m_accounts.findByEmail(email);
    if (!account)
        account = m_accounts.create(Account{QString(), email});
    account->emailVerified = true;
    account->hasPasswordProvider = true;
    account->passwordHash = crypto::hashPassword(password);
    account->disabled = disabled;
    m_accounts.update(*account);
    return *account;
}

} // namespace zelvora::server::emulation
