/*
 * Routes one HTTP call by its "group.method" name and runs it inside a single database
 * transaction. The sign-in call skips the key check. Any other name must be registered in m_calls,
 * and AuthService must turn the authorization into a user id. run turns exceptions into answers: a
 * business refusal becomes a 400 JSON body, an argument mismatch a 400 plain-text body, and
 * anything else an empty 500. The changes collected during a call are published, or handed to the
 * caller, only once the transaction has committed.
 */
#include "rpc/rpcdispatcher.h"

#include "domain/authservice.h"
#include "jsonwriter.h"
#include "protocol.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRpc, "zelvora.rpc")

namespace zelvora::server {

namespace {

// Plain text, so isRefusal never mistakes this 400 for a business refusal.
RpcReply badRequest(const char *why) {
    return {400, QByteArray(why), "text/plain; charset=utf-8"};
}

} // namespace

// isRefusal matches the exact bytes that open this object, so "className" must stay the first key
// written.
RpcReply RpcDispatcher::refusal(const QString &message) {
    JsonWriter w;
    w.beginObject();
    w.key("className");
    w.stringValue(std::string_view("OperationNotAllowedException"));
    w.key("data");
    w.beginObject();
    w.key("message");
    w.stringValue(message);
    w.endObject();
    w.endObject();
    return {400, w.take(), "application/json; charset=utf-8"};
}

// Only 400 answers whose body starts with the refusal's first key count, so a badRequest answer
// does not.
bool RpcDispatcher::isRefusal(const RpcReply &reply) {
    return reply.status == 400 && reply.body.startsWith(R"({"className":"OperationNotAllowedException")");
}

RpcDispatcher::RpcDispatcher(db::Database &db, AuthService &auth, Publish publish)
    : m_db(db)
    , m_auth(auth)
    , m_publish(std::move(publish)) {}

// Builds the same form that handle builds: "group" and "getGroup" give "group.getGroup".
QString RpcDispatcher::key(std::string_view group, std::string_view method) {
    return QString::fromLatin1(group.data(), qsizetype(group.size())) + QLatin1Char('.') +
           QString::fromLatin1(method.data(), qsizetype(method.size()));
}

// A second call replaces the first. While m_signIn is empty, the sign-in name is looked up in
// m_calls like any other name.
void RpcDispatcher::addSignIn(std::function<QByteArray(QByteArrayView, ChangeSet &, bool &)> fn) {
    m_signIn = std::move(fn);
}

RpcReply RpcDispatcher::run(const std::function<QByteArray(ChangeSet &)> &work, Access access,
                            ChangeSet *committed) {
    // The changes stay local until after the commit, so a call that throws returns before anything
    // is published.
    ChangeSet changes;
    QByteArray body;
    try {
        db::Transaction tx(m_db, access == Access::Read ? db::Transaction::Mode::Read
                                                        : db::Transaction::Mode::Write);
        body = work(changes);
        // Commit sits inside the try, so a failing commit also ends as a 500 with nothing
        // published.
        tx.commit();
    } catch (const OperationNotAllowedException &e) {
        return refusal(e.message);
    } catch (const DecodingException &) {
        return badRequest("The arguments do not match the method.");
    } catch (const std::exception &e) {
        qCWarning(lcRpc).noquote() << "Call failed:" << e.what();
        // The error text goes only to the log; the client gets an empty body.
        return {500, {}, {}};
    }
    // With committed given, the caller announces the changes itself, for example on another
    // thread. Otherwise they are published here, on the calling thread.
    if (committed)
        *committed = std::move(changes);
    else
        m_publish(changes);
    // An empty body comes from a call with a void result, which gets a 200 with no content type.
    return {200, body, body.isEmpty() ? QByteArray() : QByteArray("application/json; charset=utf-8")};
}

RpcReply RpcDispatcher::handle(const QString &endpointGroup, const std::optional<QString> &method,
                               QByteArrayView authorization, QByteArrayView body, ChangeSet *committed) {
    if (!method)
        return badRequest("The body must be a JSON object with a \"method\" and no member named twice.");
    const QString name = endpointGroup + QLatin1Char('.') + *method;

    // Checked before both the table lookup and the key check, because sign-in runs without a key.
    if (name == QLatin1String("auth.signInWithFirebaseIdToken") && m_signIn) {
        bool refusedToken = false;
        RpcReply reply = run([&](ChangeSet &changes) { return m_signIn(body, changes, refusedToken); },
                             Access::Write, committed);
        // refusedToken overrides run's answer, even a 200 whose transaction already committed.
        if (refusedToken)
            return {401, {}, {}};
        return reply;
    }

    // The lookup comes before authentication, so an unknown name answers 400 even without a valid
    // key.
    const auto call = m_calls.constFind(name);
    if (call == m_calls.constEnd())
        return badRequest("Unknown method.");
    std::optional<qint64> userId;
    // A failing key check is a server error (500), while a missing user is 401.
    try {
        userId = m_auth.userForAuthorization(authorization);
    } catch (const std::exception &e) {
        qCWarning(lcRpc).noquote() << "Key check failed:" << e.what();
        return {500, {}, {}};
    }
    if (!userId)
        return {401, {}, {}};
    // The entry's access decides whether run opens a read or a write transaction.
    return run([&](ChangeSet &changes) { return call->call(*userId, body, changes); }, call->access,
               committed);
}

} // namespace zelvora::server
