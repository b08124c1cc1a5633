/*
 * Keeps a Firebase Authentication session over the identity toolkit and secure token REST
 * endpoints, and persists it as one JSON secret in a SecureKeyStore. The session lives in
 * m_session, and m_generation rises whenever the signed-in account changes or ends. Each account
 * operation reads the generation at its start and checks it again after its awaits, so work
 * started for one account never alters another. Public calls go through guarded, which ends the
 * session when the service says it can never be renewed. Sign-ins look the account up before
 * adopting it, and persist runs after each change of session.
 */
#include "restfirebaseauth.h"

#include "emailactionlink.h"
#include "firebaseauthexception.h"
#include "restresponse.h"
#include "securekeystore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QUrlQuery>

namespace zelvora::platform {

Q_LOGGING_CATEGORY(lcFirebaseAuth, "zelvora.platform.firebaseauth")

namespace {

using namespace std::chrono_literals;

// An ID token this close to its expiry is renewed before use.
constexpr auto TokenRefreshMargin = 30s;

const QString PasswordProvider = QStringLiteral("password");

FirebaseAuthException noCurrentUser() {
    return FirebaseAuthException(QStringLiteral("no-current-user"),
                                 QStringLiteral("No account is signed in."));
}

FirebaseAuthException accountChanged() {
    return FirebaseAuthException(QStringLiteral("user-mismatch"),
                                 QStringLiteral("The signed-in account changed during the operation."));
}

FirebaseAuthException badResponse(const QString &what) {
    return FirebaseAuthException(
        QStringLiteral("internal-error"),
        QStringLiteral("Unexpected response from the identity service: %1").arg(what));
}

QUrl appendPath(QUrl base, const QString &suffix) {
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    base.setPath(path + suffix);
    return base;
}

QList<FirebaseUserInfo> providerDataFrom(const QJsonArray &array) {
    QList<FirebaseUserInfo> result;
    for (const auto &value : array) {
        const QJsonObject info = value.toObject();
        FirebaseUserInfo entry;
        entry.providerId = info.value(QStringLiteral("providerId")).toString();
        // rawId is preferred and federatedId used when it is empty; entries without a providerId
        // are dropped, and non-object entries become empty objects and are dropped too.
        entry.uid = info.value(QStringLiteral("rawId")).toString();
        if (entry.uid.isEmpty()) {
            entry.uid = info.value(QStringLiteral("federatedId")).toString();
        }
        entry.email = info.value(QStringLiteral("email")).toString();
        entry.displayName = info.value(QStringLiteral("displayName")).toString();
        entry.photoUrl = info.value(QStringLiteral("photoUrl")).toString();
        if (!entry.providerId.isEmpty()) {
            result.append(entry);
        }
    }
    return result;
}

// The persisted form of a session; the whole object is one secret.
QJsonObject sessionToJson(const FirebaseUser &user, const QString &idToken, const QString &refreshToken,
                          Clock::TimePoint expiresAt) {
    QJsonArray providers;
    for (const auto &info : user.providerData) {
        // Stored under "rawId" so providerDataFrom reads the entries back as they were.
        providers.append(QJsonObject{{QStringLiteral("providerId"), info.providerId},
                                     {QStringLiteral("rawId"), info.uid},
                                     {QStringLiteral("email"), info.email},
                                     {QStringLiteral("displayName"), info.displayName},
                                     {QStringLiteral("photoUrl"), info.photoUrl}});
    }
    return QJsonObject{
        {QStringLiteral("version"), 1},
        {QStringLiteral("uid"), user.uid},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("emailVerified"), user.emailVerified},
        {QStringLiteral("isAnonymous"), user.isAnonymous},
        {QStringLiteral("displayName"), user.displayName},
        {QStringLiteral("photoUrl"), user.photoUrl},
        {QStringLiteral("providerData"), providers},
        {QStringLiteral("idToken"), idToken},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("expiresAtMs"),
         double(std::chrono::duration_cast<std::chrono::milliseconds>(expiresAt.time_since_epoch()).count())},
    };
}

} // namespace

RestFirebaseAuth::RestFirebaseAuth(FirebaseAuthConfig config, SecureKeyStore &secureStore, const Clock &clock,
                                   QNetworkAccessManager *network, QObject *parent)
    : FirebaseAuth(parent)
    , m_config(std::move(config))
    , m_secureStore(secureStore)
    , m_clock(clock)
    , m_network(network ? network : new QNetworkAccessManager(this)) {}

RestFirebaseAuth::~RestFirebaseAuth() = default;

std::optional<FirebaseUser> RestFirebaseAuth::currentUser() const {
    if (!m_session) {
        return std::nullopt;
    }
    return m_session->user;
}

bool RestFirebaseAuth::isSignInWithEmailLink(const QString &link) const {
    return EmailActionLink::isSignInLink(link);
}

// --- transport -------------------------------------------------------------------------

QUrl RestFirebaseAuth::accountsUrl(const QString &operation) const {
    // For example, operation "lookup" gives {identityToolkitUrl}/v1/accounts:lookup?key={apiKey}.
    QUrl url = appendPath(m_config.identityToolkitUrl, QStringLiteral("/v1/accounts:") + operation);
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_config.apiKey}});
    return url;
}

QCoro::Task<QJsonObject> RestFirebaseAuth::post(QUrl url, QByteArray body, QByteArray contentType) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(int(m_config.requestTimeout.count()));
    const RestResponse response =
        co_await RestResponse::send(*m_network, request, QByteArrayLiteral("POST"), body);
    // No HTTP status means the request got no answer; a non-success status is mapped from the
    // service's error body.
    if (!response.hasHttpStatus()) {
        throw FirebaseAuthException(QStringLiteral("network-request-failed"), response.errorString);
    }
    if (!response.isSuccess()) {
        throw FirebaseAuthException::fromErrorResponse(response.status, response.body);
    }
    // An empty or blank success body counts as an empty object and is not treated as an error.
    if (response.body.trimmed().isEmpty()) {
        co_return QJsonObject{};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw badResponse(QStringLiteral("not a JSON object"));
    }
    co_return doc.object();
}

QCoro::Task<QJsonObject> RestFirebaseAuth::callAccounts(QString operation, QJsonObject request) {
    co_return co_await post(accountsUrl(operation), QJsonDocument(request).toJson(QJsonDocument::Compact),
                            QByteArrayLiteral("application/json"));
}

RestFirebaseAuth::Tokens RestFirebaseAuth::tokensFrom(const QJsonObject &response, const char *idTokenField,
                                                      const char *refreshTokenField, const char *expiresField,
                                                      const char *uidField) const {
    Tokens tokens;
    // Field names differ between endpoints, so callers pass them in. The uid may be empty, and
    // callers compare it only when it is present.
    tokens.uid = response.value(QLatin1String(uidField)).toString();
    tokens.idToken = response.value(QLatin1String(idTokenField)).toString();
    tokens.refreshToken = response.value(QLatin1String(refreshTokenField)).toString();
    // expiresIn is a string of seconds in every documented response; accept a number too.
    const QJsonValue expires = response.value(QLatin1String(expiresField));
    qint64 seconds = expires.isString() ? expires.toString().toLongLong() : qint64(expires.toDouble());
    // A missing, zero or negative lifetime falls back to one hour: expiresIn "3600" or absent both
    // give now + 3600 s.
    if (seconds <= 0) {
        seconds = 3600;
    }
    tokens.expiresAt = m_clock.now() + std::chrono::seconds(seconds);
    if (tokens.idToken.isEmpty() || tokens.refreshToken.isEmpty()) {
        throw badResponse(QStringLiteral("tokens missing"));
    }
    return tokens;
}

// --- session bookkeeping ------------------------------------------------------------------

quint64 RestFirebaseAuth::requireSession() const {
    if (!m_session) {
        throw noCurrentUser();
    }
    // The returned generation is what later steps compare against to notice an account change
    // during their awaits.
    return m_generation;
}

void RestFirebaseAuth::setSession(Session session) {
    // switched means a different account (or the first one) and bumps the generation; changed
    // means any user field differs. A change of tokens alone emits nothing.
    const bool switched = !m_session || m_session->user.uid != session.user.uid;
    const bool changed = !m_session || m_session->user != session.user;
    if (switched) {
        ++m_generation;
    }
    m_session = std::move(session);
    // Signals are emitted only after m_session holds the new session, so handlers read the new
    // state.
    if (switched) {
        Q_EMIT authStateChanged();
    }
    if (changed) {
        Q_EMIT userChanged();
    }
}

QCoro::Task<> RestFirebaseAuth::persist() {
    if (!m_session) {
        co_return;
    }
    // The text is captured before the await, so it is the session as of this call even if the
    // session changes during the write.
    const QByteArray text = QJsonDocument(sessionToJson(m_session->user, m_session->idToken,
                                                        m_session->refreshToken, m_session->expiresAt))
                                .toJson(QJsonDocument::Compact);
    try {
        co_await m_secureStore.write(m_config.persistenceKey, QString::fromUtf8(text));
        if (!m_session) {
            // Signed out while writing: the removal must be the last word.
            co_await m_secureStore.remove(m_config.persistenceKey);
        }
    } catch (const SecureKeyStoreError &error) {
        // The session stays usable for this run; it is never written anywhere in the clear.
        qCWarning(lcFirebaseAuth) << "Firebase session kept for this run only:" << error.what();
    }
}

QCoro::Task<> RestFirebaseAuth::clearSession(quint64 generation) {
    // A stale generation does nothing, so a late failure from an earlier account cannot sign out
    // the account that followed it.
    if (!m_session || generation != m_generation) {
        co_return;
    }
    // State is cleared and signals are sent before the awaited removal, so the sign-out is visible
    // at once even if removal fails.
    m_session.reset();
    ++m_generation;
    Q_EMIT authStateChanged();
    Q_EMIT userChanged();
    try {
        co_await m_secureStore.remove(m_config.persistenceKey);
    } catch (const SecureKeyStoreError &error) {
        qCWarning(lcFirebaseAuth) << "Persisted Firebase session not removed:" << error.what();
    }
}

QCoro::Task<> RestFirebaseAuth::restore() {
    std::optional<QString> stored;
    try {
        stored = co_await m_secureStore.read(m_config.persistenceKey);
    } catch (const SecureKeyStoreError &error) {
        qCWarning(lcFirebaseAuth) << "Persisted Firebase session not readable:" << error.what();
    }
    // Set even when reading failed, so restoration counts as done either way.
    m_restored = true;
    // A session created by a sign-in while the read was pending takes precedence over the stored
    // one.
    if (stored && !m_session)
        restoreSession(*stored);
    // Emitted in every case, whether or not a session was restored.
    Q_EMIT restorationFinished();
}

void RestFirebaseAuth::restoreSession(const QString &stored) {
    // Unparsable text gives an empty object, whose version reads as 0, so it is ignored below.
    const QJsonObject json = QJsonDocument::fromJson(stored.toUtf8()).object();
    Session session;
    session.user.uid = json.value(QStringLiteral("uid")).toString();
    session.user.email = json.value(QStringLiteral("email")).toString();
    session.user.emailVerified = json.value(QStringLiteral("emailVerified")).toBool();
    session.user.isAnonymous = json.value(QStringLiteral("isAnonymous")).toBool();
    session.user.displayName = json.value(QStringLiteral("displayName")).toString();
    session.user.photoUrl = json.value(QStringLiteral("photoUrl")).toString();
    session.user.providerData = providerDataFrom(json.value(QStringLiteral("providerData")).toArray());
    session.idToken = json.value(QStringLiteral("idToken")).toString();
    session.refreshToken = json.value(QStringLiteral("refreshToken")).toString();
    // A missing expiresAtMs yields the clock's epoch, an expiry in the past, so the first idToken
    // call renews the token.
    session.expiresAt = Clock::TimePoint(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::milliseconds(qint64(json.value(QStringLiteral("expiresAtMs")).toDouble()))));
    // An empty ID token is accepted: a refresh token and a uid are enough to continue the session.
    if (json.value(QStringLiteral("version")).toInt() != 1 || session.user.uid.isEmpty() ||
        session.refreshToken.isEmpty()) {
        qCWarning(lcFirebaseAuth) << "Persisted Firebase session is unusable; ignored";
        return;
    }
    setSession(std::move(session));
}

// --- sign-in ------------------------------------------------------------------------------

QCoro::Task<QJsonObject> RestFirebaseAuth::lookupAccount(QString idToken) {
    const QJsonObject request{{QStringLiteral("idToken"), idToken}};
    const QJsonObject response = co_await callAccounts(QStringLiteral("lookup"), request);
    // Only the first account in the users array is used, and it must carry a localId.
    const QJsonObject account = response.value(QStringLiteral("users")).toArray().first().toObject();
    if (account.value(QStringLiteral("localId")).toString().isEmpty()) {
        throw badResponse(QStringLiteral("no account in the lookup"));
    }
    co_return account;
}

FirebaseUser RestFirebaseAuth::userFromAccount(FirebaseUser user, const QJsonObject &account) {
    user.uid = account.value(QStringLiteral("localId")).toString();
    user.email = account.value(QStringLiteral("email")).toString();
    user.emailVerified = account.value(QStringLiteral("emailVerified")).toBool();
    user.displayName = account.value(QStringLiteral("displayName")).toString();
    user.photoUrl = account.value(QStringLiteral("photoUrl")).toString();
    user.providerData = providerDataFrom(account.value(QStringLiteral("providerUserInfo")).toArray());
    // An anonymous account stays anonymous only while it has no way to sign in again.
    const bool hasPassword =
        !user.email.isEmpty() && !account.value(QStringLiteral("passwordHash")).toString().isEmpty();
    // isAnonymous can only be cleared, never set, by a lookup: an anonymous user that gains an
    // email with a password hash, or any provider entry, stops being anonymous.
    user.isAnonymous = user.isAnonymous && !hasPassword && user.providerData.isEmpty();
    return user;
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::signInWith(QString operation, QJsonObject request,
                                                       bool anonymous) {
    // returnSecureToken asks the service to include ID and refresh tokens in its answer.
    request.insert(QStringLiteral("returnSecureToken"), true);
    const QJsonObject response = co_await callAccounts(operation, request);
    const Tokens tokens = tokensFrom(response, "idToken", "refreshToken", "expiresIn", "localId");
    // The account is read before it becomes current, so a failed sign-in changes nothing.
    const QJsonObject account = co_await lookupAccount(tokens.idToken);
    Session session;
    // Set before userFromAccount, which keeps the flag only while the account has no way to sign
    // in again.
    session.user.isAnonymous = anonymous;
    session.user = userFromAccount(session.user, account);
    // The uid check applies only when the sign-in answer named a uid.
    if (!tokens.uid.isEmpty() && tokens.uid != session.user.uid) {
        throw badResponse(QStringLiteral("the lookup returned another account"));
    }
    session.idToken = tokens.idToken;
    session.refreshToken = tokens.refreshToken;
    session.expiresAt = tokens.expiresAt;
    setSession(std::move(session));
    // Copied before persist, since m_session may change or end while persist is awaited.
    const FirebaseUser user = m_session->user;
    co_await persist();
    co_return user;
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::signInAnonymously() {
    return signInWith(QStringLiteral("signUp"), QJsonObject{}, true);
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::signInWithEmailAndPassword(QString email, QString password) {
    return signInWith(QStringLiteral("signInWithPassword"),
                      QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
                      false);
}

QCoro::Task<> RestFirebaseAuth::verifyPassword(QString email, QString password) {
    const QJsonObject request{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    // Checks the credentials without touching the current session; the returned tokens are
    // discarded.
    co_await callAccounts(QStringLiteral("signInWithPassword"), request);
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::signInWithCustomToken(QString token) {
    return signInWith(QStringLiteral("signInWithCustomToken"), QJsonObject{{QStringLiteral("token"), token}},
                      false);
}

namespace {

QJsonObject emailLinkRequest(const QString &email, const QString &emailLink) {
    const auto action = EmailActionLink::parse(emailLink);
    // Anything other than a parsable link in signIn mode is rejected before any request is made.
    if (!action || action->mode != QLatin1String("signIn")) {
        throw FirebaseAuthException(QStringLiteral("argument-error"),
                                    QStringLiteral("The link is not an e-mail sign-in link."));
    }
    QJsonObject request{{QStringLiteral("email"), email}, {QStringLiteral("oobCode"), action->oobCode}};
    // tenantId is sent only when the link names one.
    if (!action->tenantId.isEmpty()) {
        request.insert(QStringLiteral("tenantId"), action->tenantId);
    }
    return request;
}

} // namespace

QCoro::Task<FirebaseUser> RestFirebaseAuth::signInWithEmailLink(QString email, QString emailLink) {
    const QJsonObject request = emailLinkRequest(email, emailLink);
    co_return co_await signInWith(QStringLiteral("signInWithEmailLink"), request, false);
}

QCoro::Task<> RestFirebaseAuth::sendSignInLinkToEmail(QString email, QUrl continueUrl) {
    const QJsonObject request{{QStringLiteral("requestType"), QStringLiteral("EMAIL_SIGNIN")},
                              {QStringLiteral("email"), email},
                              {QStringLiteral("continueUrl"), continueUrl.toString(QUrl::FullyEncoded)},
                              {QStringLiteral("canHandleCodeInApp"), true}};
    co_await callAccounts(QStringLiteral("sendOobCode"), request);
}

// --- the current account ------------------------------------------------------------------

template <typename T> QCoro::Task<T> RestFirebaseAuth::guarded(quint64 generation, QCoro::Task<T> operation) {
    std::optional<FirebaseAuthException> failure;
    try {
        // Both void and value-returning tasks are handled; only FirebaseAuthException is caught,
        // and other exceptions pass straight through.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return;
        } else {
            co_return co_await std::move(operation);
        }
    } catch (const FirebaseAuthException &error) {
        // The error is stored and handled after the catch block, since co_await may not appear
        // inside an exception handler.
        failure = error;
    }
    // The account is gone or disabled, or its refresh token is refused: the session can never be
    // renewed, so it ends here and the next start signs in afresh.
    if (failure->code() == QLatin1String("user-disabled") ||
        failure->code() == QLatin1String("user-token-expired") ||
        failure->code() == QLatin1String("invalid-refresh-token")) {
        qCInfo(lcFirebaseAuth) << "Signing out:" << failure->code();
        // Only the session of the captured generation is cleared, never a newer one.
        co_await clearSession(generation);
    }
    // The error is rethrown in every case, including after the session has been cleared.
    throw *failure;
}

QCoro::Task<QString> RestFirebaseAuth::validIdToken(quint64 generation, bool forceRefresh) {
    if (!m_session || generation != m_generation) {
        throw accountChanged();
    }
    // The stored token is used only while more than the margin is left: expiring at 10:00:00 and
    // asked at 09:59:40, only 20 s remain, so it is renewed.
    if (!forceRefresh && m_session->expiresAt - TokenRefreshMargin > m_clock.now()) {
        co_return QString(m_session->idToken); // a copy: QCoro 0.8 moves from non-const lvalues
    }
    const Tokens tokens = co_await renewTokens(m_session->refreshToken);
    // adoptTokens checks the generation again, because renewTokens awaited the network in between.
    co_await adoptTokens(generation, tokens);
    co_return tokens.idToken;
}

QCoro::Task<> RestFirebaseAuth::adoptTokens(quint64 generation, Tokens tokens) {
    if (!m_session || generation != m_generation ||
        (!tokens.uid.isEmpty() && tokens.uid != m_session->user.uid)) {
        throw accountChanged();
    }
    m_session->idToken = tokens.idToken;
    m_session->refreshToken = tokens.refreshToken;
    m_session->expiresAt = tokens.expiresAt;
    co_await persist();
}

QCoro::Task<RestFirebaseAuth::Tokens> RestFirebaseAuth::renewTokens(QString refreshToken) {
    QUrl url = appendPath(m_config.secureTokenUrl, QStringLiteral("/v1/token"));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_config.apiKey}});
    // Form-encoded body; the token is percent-encoded so characters such as "+" or "&" survive.
    const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    const QJsonObject response =
        co_await post(url, form, QByteArrayLiteral("application/x-www-form-urlencoded"));
    Tokens tokens = tokensFrom(response, "access_token", "refresh_token", "expires_in", "user_id");
    // access_token serves as the ID token, and id_token replaces it when the answer also carries
    // one.
    if (!response.value(QStringLiteral("id_token")).toString().isEmpty()) {
        tokens.idToken = response.value(QStringLiteral("id_token")).toString();
    }
    co_return tokens;
}

QCoro::Task<QString> RestFirebaseAuth::idToken(bool forceRefresh) {
    const quint64 generation = requireSession();
    co_return co_await guarded(generation, validIdToken(generation, forceRefresh));
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::reloadSession(quint64 generation) {
    const QString token = co_await validIdToken(generation, false);
    QJsonObject account;
    bool tokenRefused = false;
    try {
        account = co_await lookupAccount(token);
    } catch (const FirebaseAuthException &error) {
        // Only invalid-user-token gets a retry; any other failure propagates at once. The retry
        // happens outside the handler because co_await may not appear inside one.
        if (error.code() != QLatin1String("invalid-user-token"))
            throw;
        tokenRefused = true;
    }
    if (tokenRefused) {
        // An ID token the service no longer accepts before it expires: renew it once; a refused
        // refresh token then ends the session (see guarded()).
        const QString renewed = co_await validIdToken(generation, true);
        account = co_await lookupAccount(renewed);
    }
    // localId is compared as a JSON value against the uid string; a lookup for another account, or
    // an account change during the awaits, is refused.
    if (!m_session || generation != m_generation ||
        account.value(QStringLiteral("localId")) != m_session->user.uid) {
        throw accountChanged();
    }
    // Tokens and expiry are kept, and only the user fields come from the lookup.
    Session session = *m_session;
    session.user = userFromAccount(session.user, account);
    setSession(std::move(session));
    const FirebaseUser user = m_session->user;
    co_await persist();
    co_return user;
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::reload() {
    const quint64 generation = requireSession();
    co_return co_await guarded(generation, reloadSession(generation));
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::linkWithEmailLink(QString email, QString emailLink) {
    // The link is checked before the session, so a bad link is reported even when no one is signed
    // in.
    QJsonObject request = emailLinkRequest(email, emailLink);
    const quint64 generation = requireSession();
    co_return co_await guarded(generation, linkSession(generation, request));
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::linkSession(quint64 generation, QJsonObject request) {
    // Reloads first, so the provider check sees the account as it is on the service.
    const FirebaseUser before = co_await reloadSession(generation);
    if (before.hasProvider(PasswordProvider)) {
        throw FirebaseAuthException(QStringLiteral("provider-already-linked"),
                                    QStringLiteral("The account already has an e-mail sign-in provider."));
    }
    // Sending the current ID token with the e-mail link makes this a link to the signed-in account
    // instead of a new sign-in; the tokens that come back replace the session's.
    request.insert(QStringLiteral("idToken"), co_await validIdToken(generation, false));
    request.insert(QStringLiteral("returnSecureToken"), true);
    const QJsonObject response = co_await callAccounts(QStringLiteral("signInWithEmailLink"), request);
    const Tokens tokens = tokensFrom(response, "idToken", "refreshToken", "expiresIn", "localId");
    co_await adoptTokens(generation, tokens);
    // Reloads again so the returned user lists the new provider.
    co_return co_await reloadSession(generation);
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::unlink(QString providerId) {
    const quint64 generation = requireSession();
    co_return co_await guarded(generation, unlinkSession(generation, providerId));
}

QCoro::Task<FirebaseUser> RestFirebaseAuth::unlinkSession(quint64 generation, QString providerId) {
    // Reloads first, so the check reads the provider list as it is on the service.
    const FirebaseUser before = co_await reloadSession(generation);
    if (!before.hasProvider(providerId)) {
        throw FirebaseAuthException(QStringLiteral("no-such-provider"),
                                    QStringLiteral("The account has no %1 provider.").arg(providerId));
    }
    const QString token = co_await validIdToken(generation, false);
    const QJsonObject request{{QStringLiteral("idToken"), token},
                              {QStringLiteral("deleteProvider"), QJsonArray{providerId}}};
    co_await callAccounts(QStringLiteral("update"), request);
    // Reloads so the returned user no longer lists the removed provider.
    co_return co_await reloadSession(generation);
}

QCoro::Task<> RestFirebaseAuth::deleteUser() {
    const quint64 generation = requireSession();
    co_await guarded(generation, deleteSession(generation));
}

QCoro::Task<> RestFirebaseAuth::deleteSession(quint64 generation) {
    const QString token = co_await validIdToken(generation, false);
    const QJsonObject request{{QStringLiteral("idToken"), token}};
    // The session ends only after the service has confirmed the deletion; if the call fails, the
    // session stays.
    co_await callAccounts(QStringLiteral("delete"), request);
    co_await clearSession(generation);
}

QCoro::Task<> RestFirebaseAuth::signOut() {
    if (m_session) {
        // Uses the current generation, so signing out always ends whatever session is present;
        // with no session nothing happens.
        co_await clearSession(m_generation);
    }
}

std::optional<HeldFirebaseSession> RestFirebaseAuth::holdCurrentSession() const {
    if (!m_session) {
        return std::nullopt;
    }
    // A snapshot taken by value; later changes to the session do not alter it.
    return HeldFirebaseSession{m_session->user, m_session->idToken, m_session->refreshToken,
                               m_session->expiresAt};
}

QCoro::Task<> RestFirebaseAuth::resumeSession(HeldFirebaseSession held) {
    // Makes the held session current: a different uid bumps the generation, and the session is
    // persisted afterwards.
    setSession(Session{held.user, held.idToken, held.refreshToken, held.expiresAt});
    co_await persist();
}

QCoro::Task<> RestFirebaseAuth::deleteHeldAccount(HeldFirebaseSession held) {
    QString token = held.idToken;
    // The held token is renewed only when within the margin of its expiry. The current session is
    // never read or changed here.
    if (held.expiresAt - TokenRefreshMargin <= m_clock.now()) {
        const Tokens tokens = co_await renewTokens(held.refreshToken);
        // A renewal for another account is refused before any delete request is sent.
        if (!tokens.uid.isEmpty() && tokens.uid != held.user.uid) {
            throw badResponse(QStringLiteral("the token service renewed another account"));
        }
        token = tokens.idToken;
    }
    const QJsonObject request{{QStringLiteral("idToken"), token}};
    co_await callAccounts(QStringLiteral("delete"), request);
}

} // namespace zelvora::platform
