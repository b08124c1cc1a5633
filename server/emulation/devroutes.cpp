/*
 * Serves two development-only endpoints: one lists the messages the emulated outbox holds, and the
 * other makes a password account through the identity service. Each handler first checks
 * allowsDevAccess. When that check fails, it answers with a plain 404, so the routes look absent
 * outside local development.
 */
#include "emulation/devroutes.h"

#include "emulation/identityservice.h"
#include "emulation/outbox.h"

#include "http/serversettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelvora::server::emulation {

namespace {
http::Response notFound() {
    return http::Response::json(QJsonObject{{"error", QJsonObject{{"code", 404}, {"message", "Not found."}}}},
                                404);
}
} // namespace

bool allowsDevAccess(const ServerSettings &settings, const http::Request &request) {
    // The call needs both the dev setting and a local development call, and either one alone is
    // refused.
    return settings.dev && request.isLocalDevelopmentCall();
}

DevRoutes::DevRoutes(const ServerSettings &settings, IdentityService &identity, const Outbox &outbox)
    : m_settings(settings)
    , m_identity(identity)
    , m_outbox(outbox) {}

void DevRoutes::registerRoutes(http::Router &router) {
    // The handlers capture this, so a DevRoutes object must outlive the router it registers with.
    router.route(http::Method::Get, QStringLiteral("/dev/outbox"),
                 [this](const http::Request &r) { return outbox(r); });
    router.route(http::Method::Post, QStringLiteral("/dev/users"),
                 [this](const http::Request &r) { return createUser(r); });
}

http::Response DevRoutes::outbox(const http::Request &request) const {
    if (!allowsDevAccess(m_settings, request))
        return notFound();
    QJsonArray messages;
    // The email query value is passed unchanged to the outbox as its filter.
    for (const OutboxMessage &message : m_outbox.messages(request.queryValue(QStringLiteral("email")))) {
        messages.append(QJsonObject{{"id", message.id},
                                    {"to", message.recipient},
                                    {"subject", message.subject},
                                    {"text", message.body},
                                    {"link", message.link},
                                    {"createdAtMs", message.createdAtMs}});
    }
    return http::Response::json(QJsonObject{{"messages", messages}});
}

http::Response DevRoutes::createUser(const http::Request &request) {
    if (!allowsDevAccess(m_settings, request))
        return notFound();
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    const QJsonObject body = document.object();
    // Only email and password must be strings. disabled is optional and reads as false when it is
    // missing or not a boolean.
    if (!document.isObject() || !body.value(QLatin1String("email")).isString() ||
        !body.value(QLatin1String("password")).isString())
        return http::Response::json(
            QJsonObject{
                {"error", QJsonObject{{"code", 400}, {"message", "Expected {\"email\", \"password\"}."}}}},
            400);
    try {
        const Account account = m_identity.ensurePasswordAccount(
            body.value(QLatin1String("email")).toString(), body.value(QLatin1String("password")).toString(),
            body.value(QLatin1String("disabled")).toBool());
        return http::Response::json(QJsonObject{{"localId", account.uid}, {"email", account.email}});
    } catch (const IdentityError &error) {
        // Identity failures are turned into a response by identityErrorResponse instead of
        // escaping the handler.
        return identityErrorResponse(error.message());
    }
}

} // namespace zelvora::server::emulation
