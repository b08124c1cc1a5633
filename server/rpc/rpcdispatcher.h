#pragma once
// The remote calls: one table entry per endpoint method, each decoding its argument object with
// the endpoint's own declaration, running the call in one transaction and encoding its result.
// The realtime announcements of a call go out only after its writes are committed.

#include "db/database.h"
#include "domain/changes.h"
#include "endpoints.h"
#include "protocol.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace zelvora::server {

class AuthService;

/// The HTTP answer to one call.
struct RpcReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType;
};

class RpcDispatcher {
public:
    /// A call body: decodes the arguments, runs the call, returns the encoded result.
    using Call = std::function<QByteArray(qint64 userId, QByteArrayView body, ChangeSet &changes)>;
    using Publish = std::function<void(const ChangeSet &changes)>;

    RpcDispatcher(db::Database &db, AuthService &auth, Publish publish);

    /// Whether a call only reads: it runs in a read transaction, beside other readers and a writer.
    enum class Access { Write, Read };

    /// Registers `EP` (an endpoints:: declaration); `fn(userId, args, changes)` returns EP::Result.
    template <class EP, class F> void add(F fn, Access access = Access::Write);
    /// Registers the sign-in call, the one call without a key.
    void addSignIn(std::function<QByteArray(QByteArrayView body, ChangeSet &changes, bool &refusedToken)> fn);

    /// Runs one call; `method` is what endpoints::methodOfArguments read from `body`, read once by
    /// the caller so that everything deciding about the call sees the same one. Its committed
    /// changes are announced through the publish function, or handed to `committed` when given (a
    /// call worker's changes are announced on the event-loop thread).
    RpcReply handle(const QString &endpointGroup, const std::optional<QString> &method,
                    QByteArrayView authorization, QByteArrayView body, ChangeSet *committed = nullptr);

    /// Names of the registered methods ("group.getGroup", …).
    QStringList methods() const { return m_calls.keys(); }
    static QString key(std::string_view group, std::string_view method);
    /// The answer of a business refusal, and whether an answer is one.
    static RpcReply refusal(const QString &message);
    static bool isRefusal(const RpcReply &reply);

private:
    struct Entry {
        Call call;
        Access access = Access::Write;
    };
    RpcReply run(const std::function<QByteArray(ChangeSet &)> &work, Access access, ChangeSet *committed);

    db::Database &m_db;
    AuthService &m_auth;
    Publish m_publish;
    QHash<QString, Entry> m_calls;
    std::function<QByteArray(QByteArrayView, ChangeSet &, bool &)> m_signIn;
};

template <class EP, class F> void RpcDispatcher::add(F fn, Access access) {
    m_calls.insert(key(EP::endpoint, EP::name),
                   Entry{[fn](qint64 userId, QByteArrayView body, ChangeSet &changes) {
                             const typename EP::Args args = EP::decodeArgs(body);
                             if constexpr (std::is_void_v<typename EP::Result>) {
                                 fn(userId, args, changes);
                                 return QByteArray();
                             } else {
                                 return Protocol::serialize<typename EP::Result>(fn(userId, args, changes));
                             }
                         },
                         access});
}

} // namespace zelvora::server
