#pragma once
// Fans realtime events out to the open `realtime.watch` streams of each user.

#include "domain/changes.h"
#include "records.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

namespace zelvora::server {

class Store;
class StreamSession;

class EventHub : public QObject {
    Q_OBJECT
public:
    explicit EventHub(QObject *parent = nullptr)
        : QObject(parent) {}

    /// Caps on what one user holds open: streams in all, and sockets carrying them.
    void setLimits(int maxStreamsPerUser, int maxSocketsPerUser);

    /// Adds the stream; false when the user is at one of the caps.
    bool subscribe(qint64 userId, StreamSession *session, const QString &cid);
    void unsubscribe(StreamSession *session, const QString &cid);
    void unsubscribeAll(StreamSession *session);
    /// Closes every socket that carries a stream of the user (whose sign-in was revoked).
    void disconnectUser(qint64 userId);

    /// Announces a committed change: groupInvalidated to the present members of each changed
    /// group, groupsInvalidated and userInvalidated to the users concerned.
    void publish(const ChangeSet &changes, const Store &store, Instant now);
    /// Delivers one event to every stream of the user.
    void send(qint64 userId, const RealtimeEvent &event);

    int streamCount() const;
    qint64 deliveredCount() const { return m_delivered; }
    /// Streams refused because their user was at a cap.
    qint64 refusedCount() const { return m_refused; }

private:
    struct Subscription {
        QPointer<StreamSession> session;
        QString cid;
    };
    QHash<qint64, QList<Subscription>> m_byUser;
    qint64 m_delivered = 0;
    qint64 m_refused = 0;
    int m_maxStreamsPerUser = 32;
    int m_maxSocketsPerUser = 8;
};

} // namespace zelvora::server
